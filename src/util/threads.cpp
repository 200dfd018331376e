/*
 * Keeps the main thread's id in one process-wide atomic, which mark_main_thread, MainThreadMark
 * and check_main_thread all share, so any thread can check it without a lock. A broken thread rule
 * is printed to standard error, and then the process aborts. spawn_detached runs fn on a detached
 * thread and swallows a ThreadAbort that escapes fn, so only that thread ends.
 */
#include "util/threads.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "util/fatal.h"

namespace velmoa {
namespace {

// The main thread's id; a default id (no thread) until the start records it.
std::atomic<std::thread::id> g_main_thread{};

// The flush comes before abort so that the message is out before the process ends.
[[noreturn]] void refuse(const char* where, const char* rule) {
  std::fprintf(stderr, "%s runs on %s, and was called on another thread\n", where, rule);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void mark_main_thread() { g_main_thread.store(std::this_thread::get_id()); }

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

// The exchange installs this thread and saves the earlier id in one atomic step, so nested marks
// each restore the id they replaced.
MainThreadMark::MainThreadMark() : before_(g_main_thread.exchange(std::this_thread::get_id())) {}

MainThreadMark::~MainThreadMark() { g_main_thread.store(before_); }

void check_main_thread(const char* where) {
  const std::thread::id main = g_main_thread.load();
  if (main == std::thread::id() || main == std::this_thread::get_id()) return;
  refuse(where, "the main thread only");
}

#if defined(VELMOA_THREAD_CHECKS) && VELMOA_THREAD_CHECKS
void ThreadChecker::check(const char* where) const {
  const std::thread::id self = std::this_thread::get_id();
  std::thread::id bound{};
  // The compare-exchange binds the first caller. On failure, bound holds the owner, so the owner
  // passes and every other thread is refused.
  if (bound_.compare_exchange_strong(bound, self) || bound == self) return;
  refuse(where, "one thread only");
}
#endif

void spawn_detached(std::function<void()> fn) {
  try {
    std::thread([fn = std::move(fn)] {
      try {
        fn();
      } catch (const ThreadAbort&) {
        // message already written
      }
    }).detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

}  // namespace velmoa
