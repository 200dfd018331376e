#pragma once
// The backend of a program without a display: the event loop is a task queue
// run by the thread that calls run(). There is no page, so events for the
// page reach nobody and nothing is queued or kept for them.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

#include "host/backend.h"
#include "host/main_thread_queue.h"

namespace velmoa::host {

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();

  bool post_main(std::function<void()> task) override;
  void deliver_to_page(const std::string& event, const std::string& payload_json) override;
  int run(std::function<void(RunEvent)> on_event) override;
  void exit(int status) override;

 protected:
  // Runs the tasks queued now on the calling thread and returns how many ran,
  // for a backend built on this one that runs the queue outside the loop.
  std::size_t run_queued();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool woken_ = false;  // the queue has asked for a run
  std::optional<int> exit_status_;
  MainThreadQueue tasks_;  // last: its wake reaches the members above
};

}  // namespace velmoa::host
