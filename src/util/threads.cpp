#include "util/threads.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "util/fatal.h"

namespace velmoa {
namespace {
thread_local bool t_worker = false;
}  // namespace

void spawn_detached(std::function<void()> fn) {
  try {
    std::thread([fn = std::move(fn)] {
      mark_worker_thread();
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

void mark_worker_thread() { t_worker = true; }
bool on_worker_thread() { return t_worker; }

void check_main_thread(const char* where) {
  if (!t_worker) return;
  std::fprintf(stderr, "%s runs on the main thread only\n", where);
  std::fflush(stderr);
  std::abort();
}

}  // namespace velmoa
