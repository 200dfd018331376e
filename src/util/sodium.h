#pragma once
// Starting libsodium, which every use of its random source and primitives
// needs first.
namespace velmoa::util::sodium {

// Starts the library once for the process (later calls are cheap); false when
// it cannot start, so that no secure random source is there.
bool start();

}  // namespace velmoa::util::sodium
