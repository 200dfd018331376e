/*
 * Carries closures from any thread to the main thread. post() appends a task under the mutex and
 * calls the wake function only when no run is pending. run(), on the main thread, takes at most
 * the tasks counted at its start, one at a time, and runs each outside the lock. It then either
 * clears the pending flag or wakes again for the tasks left over.
 */
#include "host/main_thread_queue.h"

#include <utility>

namespace velmoa::host {

MainThreadQueue::MainThreadQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

bool MainThreadQueue::post(std::function<void()> task) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    // Only the post that sets pending_ wakes the main thread; later posts join the run already
    // asked for.
    if (!pending_) wake = pending_ = true;
  }
  if (wake) wake_();
  return true;
}

std::size_t MainThreadQueue::run(const std::function<bool()>& stop) {
  std::size_t n;
  {
    std::lock_guard lock(mu_);
    // Counting first bounds this run: tasks posted while it runs raise tasks_.size() but not n.
    n = tasks_.size();
  }
  std::size_t ran = 0;
  while (ran < n) {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      if (tasks_.empty()) break;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
    if (stop && stop()) break;
  }
  bool again = false;
  {
    std::lock_guard lock(mu_);
    // A closed queue clears pending_ even if tasks remain, so no further wake is asked for.
    if (tasks_.empty() || closed_)
      pending_ = false;
    else
      again = true;
  }
  if (again) wake_();
  return ran;
}

bool MainThreadQueue::empty() const {
  std::lock_guard lock(mu_);
  return tasks_.empty();
}

void MainThreadQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // The dropped tasks are destroyed when `dropped` leaves scope, after the lock is released, so
    // their destructors never run under mu_.
    dropped.swap(tasks_);
  }
}

}  // namespace velmoa::host
