/*
 * Runs a loop without a display on the thread that calls run. The queue's wake callback sets
 * woken_ under the mutex and notifies; run waits for a wake or an exit status, runs what is
 * queued, and stops once exit has been called. Only the first exit status is kept.
 */
#include "host/headless_backend.h"

#include "util/threads.h"

namespace velmoa::host {

HeadlessBackend::HeadlessBackend()
    : tasks_([this] {
        {
          std::lock_guard lock(mu_);
          woken_ = true;
        }
        cv_.notify_all();
      }) {}

bool HeadlessBackend::post_main(std::function<void()> task) { return tasks_.post(std::move(task)); }

void HeadlessBackend::deliver_to_page(const std::string&, const std::string&) {}

int HeadlessBackend::run(std::function<void(RunEvent)> on_event) {
  VELMOA_MAIN_THREAD_ONLY();
  if (on_event) on_event(RunEvent::Ready);
  auto exiting = [this] {
    std::lock_guard lock(mu_);
    return exit_status_.has_value();
  };
  for (;;) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return woken_ || exit_status_.has_value(); });
      // A pending wake is served before an exit: the loop leaves here only when exit came with no
      // wake waiting.
      if (!woken_ && exit_status_) break;
      woken_ = false;
    }
    tasks_.run(exiting);
    if (exiting()) break;
  }
  if (on_event) on_event(RunEvent::Exit);
  tasks_.close();
  std::lock_guard lock(mu_);
  // Both ways out of the loop follow a set exit status, so this always has a value.
  return *exit_status_;
}

void HeadlessBackend::exit(int status) {
  {
    std::lock_guard lock(mu_);
    if (!exit_status_) exit_status_ = status;
  }
  cv_.notify_all();
}

std::size_t HeadlessBackend::run_queued() {
  std::size_t n = 0;
  while (std::size_t ran = tasks_.run()) n += ran;
  return n;
}

}  // namespace velmoa::host
