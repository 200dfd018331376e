#pragma once
// A notifier that shows nothing: every notification answers None, as one
// that could not be shown.
#include "platform/notifications.h"

namespace velmoa::platform::null {

class NullNotifier : public Notifier {
 public:
  void set_sender(const std::string&) override {}
  NotificationAnswer show(const Notification&) override { return NotificationAnswer::None; }
};

}  // namespace velmoa::platform::null
