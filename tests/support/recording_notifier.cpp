/*
 * Records each shown notification and answers it from a queue the test fills, in the order queued,
 * and wakes any thread waiting in wait_for_count on each show.
 */
#include "support/recording_notifier.h"

#include <chrono>

namespace velmoa::testing {

void RecordingNotifier::set_sender(const std::string& identifier) {
  std::lock_guard lock(mu_);
  sender_ = identifier;
}

platform::NotificationAnswer RecordingNotifier::show(const platform::Notification& n) {
  std::lock_guard lock(mu_);
  shown_.push_back(n);
  // Waiters re-check shown_.size() under this same lock once it is released, so the notification
  // just recorded is already counted for them.
  cv_.notify_all();
  if (answers_.empty()) return platform::NotificationAnswer::None;
  auto a = answers_.front();
  answers_.pop_front();
  return a;
}

void RecordingNotifier::queue_answer(platform::NotificationAnswer a) {
  std::lock_guard lock(mu_);
  answers_.push_back(a);
}

std::vector<platform::Notification> RecordingNotifier::shown() const {
  std::lock_guard lock(mu_);
  return shown_;
}

std::string RecordingNotifier::sender() const {
  std::lock_guard lock(mu_);
  return sender_;
}

bool RecordingNotifier::wait_for_count(std::size_t n, int timeout_ms) const {
  std::unique_lock lock(mu_);
  // The predicate is checked before waiting, so a count already reached returns true at once;
  // false means the count was still short at the timeout.
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return shown_.size() >= n; });
}

}  // namespace velmoa::testing
