#pragma once
// Records every notification; answers from a script (None when empty).
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/notifications.h"

namespace velmoa::testing {

class RecordingNotifier : public platform::Notifier {
 public:
  void set_sender(const std::string& identifier) override;
  platform::NotificationAnswer show(const platform::Notification& n) override;

  // The next show() answers this (in order queued).
  void queue_answer(platform::NotificationAnswer a);
  std::vector<platform::Notification> shown() const;
  std::string sender() const;
  // Waits up to timeout_ms until at least n notifications were shown.
  bool wait_for_count(std::size_t n, int timeout_ms = 5000) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::deque<platform::NotificationAnswer> answers_;
  std::vector<platform::Notification> shown_;
  std::string sender_;
};

}  // namespace velmoa::testing
