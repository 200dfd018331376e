#pragma once
// The asynchronous runtime: an Asio io_context driven by a small pool of
// worker threads, with C++20 coroutines.
#include <asio.hpp>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace velmoa::host {

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0);  // 0: hardware threads, at least 2, at most 4
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }

  // Starts a coroutine as a detached task. An exception that escapes it is
  // written to standard error and ends only that task.
  void spawn(std::function<asio::awaitable<void>()> make);

  // Runs a plain function on a worker.
  void post(std::function<void()> fn);

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

}  // namespace velmoa::host
