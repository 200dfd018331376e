#pragma once
// Vocabulary the whole program uses, so it sits in namespace velmoa itself rather than velmoa::util.
// Broken internal invariants. On the main thread they end the program; on any
// other thread started through spawn_detached they end only that thread.
#include <string_view>

namespace velmoa {

// Writes the message as one line to standard error, then ends the program
// (on the main thread, as util/threads.h records it) or the calling thread
// (threads started by spawn_detached).
[[noreturn]] void fatal(std::string_view message);

// Thrown by fatal() off the main thread; spawn_detached's wrapper swallows it.
struct ThreadAbort {};

}  // namespace velmoa
