#pragma once
// Vocabulary the whole program uses, so it sits in namespace velmoa itself rather than velmoa::util.
// Plain detached worker threads.
#include <functional>

namespace velmoa {

// Starts fn on a new detached thread. A thread that cannot be started is a
// broken invariant: "failed to spawn thread". A fatal() inside fn ends only
// that thread.
void spawn_detached(std::function<void()> fn);

}  // namespace velmoa
