#pragma once
// Vocabulary the whole program uses, so it sits in namespace velmoa itself rather than velmoa::util.
// The main thread (the one that runs the event loop) and the checks of
// "main thread only"; threads for waits that must block (a child process, a
// notification's answer, a blocking request).
#include <atomic>
#include <functional>
#include <thread>

namespace velmoa {

// Records the calling thread as the main thread. The start does it once,
// first thing, on the thread that goes on to run the event loop.
void mark_main_thread();
// True on the recorded main thread only (on none before one is recorded).
bool on_main_thread();

// For a test that stands in for the start: the thread that makes the mark is
// the main thread while the mark lives; at its end the record goes back to
// what it was (another mark's thread, or none).
class MainThreadMark {
 public:
  MainThreadMark();
  ~MainThreadMark();
  MainThreadMark(const MainThreadMark&) = delete;
  MainThreadMark& operator=(const MainThreadMark&) = delete;

 private:
  std::thread::id before_;
};

// Writes "<where> runs on the main thread only, ..." to standard error and
// aborts when called on any thread but the recorded main thread. Before a
// main thread is recorded (only a test runs code then) there is none to
// compare with and it passes. Use it through VELMOA_MAIN_THREAD_ONLY().
void check_main_thread(const char* where);

// Starts fn on a new detached thread. A thread that cannot be started is a
// broken invariant: "failed to spawn thread". A fatal() inside fn ends only
// that thread. Timed and periodic work runs as timers on the runtime
// instead; this is for a wait that holds its thread.
void spawn_detached(std::function<void()> fn);

#if defined(VELMOA_THREAD_CHECKS) && VELMOA_THREAD_CHECKS
// What an object keeps for the members it uses on one thread only: the first
// thread that checks it is the one; a check on any other thread writes
// "<where> runs on one thread only, ..." to standard error and aborts. Use
// it through VELMOA_SAME_THREAD(checker), and declare it
// [[no_unique_address]]: without thread checks it is empty.
class ThreadChecker {
 public:
  ThreadChecker() = default;
  ThreadChecker(const ThreadChecker&) = delete;
  ThreadChecker& operator=(const ThreadChecker&) = delete;
  void check(const char* where) const;

 private:
  mutable std::atomic<std::thread::id> bound_{};
};
#else
class ThreadChecker {
 public:
  ThreadChecker() = default;
  ThreadChecker(const ThreadChecker&) = delete;
  ThreadChecker& operator=(const ThreadChecker&) = delete;
  void check(const char*) const {}
};
#endif

}  // namespace velmoa

// "Main thread only" checked where it is stated: compiled in unless the build
// turns VELMOA_THREAD_CHECKS off (release builds do); one atomic read.
#if defined(VELMOA_THREAD_CHECKS) && VELMOA_THREAD_CHECKS
#define VELMOA_MAIN_THREAD_ONLY() ::velmoa::check_main_thread(__func__)
#define VELMOA_SAME_THREAD(checker) (checker).check(__func__)
#else
#define VELMOA_MAIN_THREAD_ONLY() ((void)0)
#define VELMOA_SAME_THREAD(checker) ((void)0)
#endif
