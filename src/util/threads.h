#pragma once
// Vocabulary the whole program uses, so it sits in namespace velmoa itself rather than velmoa::util.
// Threads for waits that must block (a child process, a notification's
// answer, a blocking request), and the check of "main thread only".
#include <functional>

namespace velmoa {

// Starts fn on a new detached thread. A thread that cannot be started is a
// broken invariant: "failed to spawn thread". A fatal() inside fn ends only
// that thread. Timed and periodic work runs as timers on the runtime
// instead; this is for a wait that holds its thread.
void spawn_detached(std::function<void()> fn);

// Marks the calling thread as one that runs work beside the main thread (the
// runtime's workers, detached threads); main-thread-only code refuses to run
// on it.
void mark_worker_thread();
bool on_worker_thread();

// Writes "<where> runs on the main thread only" to standard error and aborts
// when called on a worker thread. Use it through VELMOA_MAIN_THREAD_ONLY().
void check_main_thread(const char* where);

}  // namespace velmoa

// "Main thread only" checked where it is stated: compiled in unless the build
// turns VELMOA_THREAD_CHECKS off (release builds do); one thread-local read.
#if defined(VELMOA_THREAD_CHECKS) && VELMOA_THREAD_CHECKS
#define VELMOA_MAIN_THREAD_ONLY() ::velmoa::check_main_thread(__func__)
#else
#define VELMOA_MAIN_THREAD_ONLY() ((void)0)
#endif
