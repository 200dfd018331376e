#include "host/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <system_error>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "util/fatal.h"

namespace velmoa::host {

// One io_context and its threads. The threads share its ownership: should
// the last handle of the application go on one of them, the runtime ends
// there without joining itself, and the pool lives on until that thread has
// left it.
struct Runtime::Pool {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard{asio::make_work_guard(io)};
  std::vector<std::thread> threads;

  // Ordered file work handed over and not yet finished, in order.
  struct Ordered {
    Uses uses;
    std::function<void()> work;
    bool started = false;
  };
  std::mutex mu;
  std::list<Ordered> ordered;

  static void start(const std::shared_ptr<Pool>& pool, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
      pool->threads.emplace_back([pool] {
        for (;;) {
          try {
            pool->io.run();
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

  void stop() {
    guard.reset();
    io.stop();
    for (auto& t : threads) {
      if (!t.joinable()) continue;
      if (t.get_id() == std::this_thread::get_id())
        t.detach();
      else
        t.join();
    }
  }

  // Starts every piece that no earlier piece holds back (mu held). The
  // handlers need no share of the pool: the thread that runs one holds it.
  void start_ready() {
    std::uint32_t earlier_reads = 0, earlier_writes = 0;
    for (auto it = ordered.begin(); it != ordered.end(); ++it) {
      const Uses u = it->uses;
      bool held = (u.writes & (earlier_reads | earlier_writes)) != 0 || (u.reads & earlier_writes) != 0;
      if (!it->started && !held) {
        it->started = true;
        asio::post(io, [this, it] { run_one(it); });
      }
      earlier_reads |= u.reads;
      earlier_writes |= u.writes;
    }
  }

  void run_one(std::list<Ordered>::iterator it) {
    std::function<void()> work;
    {
      std::lock_guard lock(mu);
      work = std::move(it->work);
    }
    try {
      work();
    } catch (const ThreadAbort&) {
    } catch (const std::exception& e) {
      std::fprintf(stderr, "file work failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "file work failed\n");
    }
    {
      std::lock_guard lock(mu);
      ordered.erase(it);
      start_ready();
    }
    // What the work held goes last, outside the lock.
    work = nullptr;
  }
};

Runtime::Runtime(unsigned workers) : tasks_(std::make_shared<Pool>()), files_(std::make_shared<Pool>()) {
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  Pool::start(tasks_, workers);
  Pool::start(files_, kFileWorkers);
}

Runtime::~Runtime() {
  files_->stop();
  tasks_->stop();
}

asio::io_context& Runtime::context() { return tasks_->io; }
asio::any_io_executor Runtime::executor() { return tasks_->io.get_executor(); }

void Runtime::spawn(std::function<asio::awaitable<void>()> make) {
  asio::co_spawn(tasks_->io, [make = std::move(make)]() -> asio::awaitable<void> {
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

void Runtime::post(std::function<void()> fn) { asio::post(tasks_->io, std::move(fn)); }

void Runtime::after(std::chrono::nanoseconds delay, std::function<void()> fn) {
  auto timer = std::make_shared<asio::steady_timer>(tasks_->io);
  timer->expires_after(std::chrono::duration_cast<asio::steady_timer::duration>(delay));
  timer->async_wait([timer, fn = std::move(fn)](const std::error_code& ec) {
    if (ec) return;  // the runtime is ending
    try {
      fn();
    } catch (const ThreadAbort&) {
    } catch (const std::exception& e) {
      std::fprintf(stderr, "async task failed: %s\n", e.what());
    }
  });
}

namespace {

// A timer parked until a clock of its own (a test's) rings it. The parked
// wait belongs to the io_context, so a bell that never rings ends with it.
struct Bell {
  std::mutex mu;
  bool rung = false;
  asio::steady_timer timer;
  explicit Bell(const asio::any_io_executor& ex) : timer(ex, asio::steady_timer::time_point::max()) {}

  void ring() {
    std::lock_guard lock(mu);
    rung = true;
    timer.cancel();
  }
  // Starts the parked wait, or completes at once when the bell rang first.
  template <class Handler>
  void start(Handler handler) {
    std::lock_guard lock(mu);
    if (rung) {
      asio::post(timer.get_executor(), [h = std::move(handler)]() mutable { std::move(h)(std::error_code{}); });
      return;
    }
    timer.async_wait(std::move(handler));
  }
};

}  // namespace

asio::awaitable<void> wait_for(platform::Clock& clock, std::chrono::nanoseconds d) {
  auto ex = co_await asio::this_coro::executor;
  auto bell = std::make_shared<Bell>(ex);
  std::weak_ptr<Bell> weak = bell;
  if (!clock.call_after(d, [weak] {
        if (auto b = weak.lock()) b->ring();
      })) {
    // The system's clock: a plain timer on steady_clock.
    auto timed = wait_until(std::chrono::steady_clock::now() + d);
    co_await std::move(timed);
    co_return;
  }
  // Awaiting named values: g++ 12 destroys temporaries inside a co_await
  // expression twice.
  std::error_code ec;  // the ring cancels the parked wait: that is the wake
  auto init = [bell](auto handler) { bell->start(std::move(handler)); };
  auto token = asio::redirect_error(asio::use_awaitable, ec);
  auto rung = asio::async_initiate<decltype(token), void(std::error_code)>(std::move(init), token);
  co_await std::move(rung);
}

asio::awaitable<void> wait_until(std::chrono::steady_clock::time_point t) {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex, t);
  std::error_code ec;
  auto waited = timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  co_await std::move(waited);
  if (ec) throw std::system_error(ec);  // the runtime is ending
}

void Runtime::run_ordered(Uses uses, std::function<void()> work) {
  std::lock_guard lock(files_->mu);
  files_->ordered.push_back(Pool::Ordered{uses, std::move(work), false});
  files_->start_ready();
}

}  // namespace velmoa::host
