#include "host/runtime.h"

#include <algorithm>
#include <cstdio>
#include <exception>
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

void Runtime::run_ordered(Uses uses, std::function<void()> work) {
  std::lock_guard lock(files_->mu);
  files_->ordered.push_back(Pool::Ordered{uses, std::move(work), false});
  files_->start_ready();
}

}  // namespace velmoa::host
