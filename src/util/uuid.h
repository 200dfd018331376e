#pragma once
// Random identifiers.
#include <string>

namespace velmoa::util::uuid {

// A random (version 4) UUID in lower-case text, 8-4-4-4-12 digits, from the
// secure random source; the program stops when there is none.
std::string new_v4();

}  // namespace velmoa::util::uuid
