#pragma once
// A notifier that shows nothing: every notification answers None, as one
// that could not be shown. Says once why, when it is given a reason.
#include "platform/notifications.h"
#include "platform/null/say_once.h"

namespace velmoa::platform::null {

class NullNotifier : public Notifier {
 public:
  explicit NullNotifier(std::string reason = {}) : say_(std::move(reason)) {}
  void set_sender(const std::string&) override {}
  NotificationAnswer show(const Notification&) override {
    say_.say();
    return NotificationAnswer::None;
  }

 private:
  SayOnce say_;
};

}  // namespace velmoa::platform::null
