#include "host/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "util/fatal.h"

namespace velmoa::host {

Runtime::Runtime(unsigned workers) : guard_(asio::make_work_guard(io_)) {
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  for (unsigned i = 0; i < workers; ++i) {
    threads_.emplace_back([this] {
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const ThreadAbort&) {
          // the task that aborted is gone; keep serving the others
        } catch (const std::exception& e) {
          std::fprintf(stderr, "async task failed: %s\n", e.what());
        }
      }
    });
  }
}

Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  // The last handle may be dropped by a task on one of our own workers: that
  // thread cannot join itself, it ends by itself once the context stops.
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
}

void Runtime::spawn(std::function<asio::awaitable<void>()> make) {
  asio::co_spawn(io_, [make = std::move(make)]() -> asio::awaitable<void> {
    // Awaiting a named task: g++ 12 destroys temporaries inside a co_await
    // expression twice.
    asio::awaitable<void> task = make();
    co_await std::move(task);
  },
                 [](std::exception_ptr ep) {
                   if (!ep) return;
                   try {
                     std::rethrow_exception(ep);
                   } catch (const ThreadAbort&) {
                   } catch (const std::exception& e) {
                     std::fprintf(stderr, "async task failed: %s\n", e.what());
                   }
                 });
}

void Runtime::post(std::function<void()> fn) { asio::post(io_, std::move(fn)); }

}  // namespace velmoa::host
