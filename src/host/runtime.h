#pragma once
// The asynchronous runtime: an Asio io_context driven by a small pool of
// worker threads, with C++20 coroutines; beside it a pool for blocking file
// work, kept apart so that a long read holds up neither the main thread nor
// a task that waits on the network. Timed and periodic work waits on timers
// here rather than on threads of its own.
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/clock.h"

namespace velmoa::host {

// What a piece of file work touches: bit sets of the resources (files,
// shared values) it reads and writes. The caller numbers its resources.
struct Uses {
  std::uint32_t reads = 0;
  std::uint32_t writes = 0;
};

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0);  // 0: hardware threads, at least 2, at most 4
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context();
  asio::any_io_executor executor();

  // Starts a coroutine as a detached task. An exception that escapes it is
  // written to standard error and ends only that task.
  void spawn(std::function<asio::awaitable<void>()> make);

  // Runs a plain function on a worker.
  void post(std::function<void()> fn);

  // Runs a plain function on a worker once `delay` has passed on
  // steady_clock. An exception that escapes it is written to standard error.
  void after(std::chrono::nanoseconds delay, std::function<void()> fn);

  // Runs blocking work on the file workers. Work that writes a resource
  // starts only after every earlier piece that reads or writes it has
  // finished, and work that reads one only after every earlier writer of it:
  // each resource sees the work in the order it was handed over; the rest
  // runs alongside. An exception that escapes `work` is written to standard
  // error.
  void run_ordered(Uses uses, std::function<void()> work);

  // File workers; work waits for a free one only when more than this many
  // pieces that share nothing are under way at once.
  static constexpr unsigned kFileWorkers = 6;

  struct Pool;

 private:
  std::shared_ptr<Pool> tasks_;
  std::shared_ptr<Pool> files_;
};

// In a task on the runtime: waits until `d` has passed on the clock's
// monotonic time (a test's clock moves only when the test advances it),
// holding no thread meanwhile.
asio::awaitable<void> wait_for(platform::Clock& clock, std::chrono::nanoseconds d);

// In a task on the runtime: waits until steady_clock reaches `t`.
asio::awaitable<void> wait_until(std::chrono::steady_clock::time_point t);

}  // namespace velmoa::host
