#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
// Desktop notifications over D-Bus (org.freedesktop.Notifications on the
// session bus). The action button and the second button become the
// notification's actions, and a click on its body the "default" action.
// A notification with buttons stays until it is answered; closing it or
// letting it expire is no answer.
//
// The notifier runs its own GLib main loop on a thread of its own with its
// own bus connection; a caller of show() waits until that loop has the
// answer. No server, or one that cannot show actions, never leaves a caller
// waiting: the notification goes out without buttons (when it can) and the
// answer is None.
#include <memory>
#include <string>

#include "platform/notifications.h"

namespace velmoa::platform::linux_impl {

class FdoNotifier : public Notifier {
 public:
  // `app_id`: the application's identifier (the first sender and the icon's
  // name); `bus_address`: a D-Bus address, empty means the session bus.
  explicit FdoNotifier(std::string app_id, std::string bus_address = {});
  ~FdoNotifier() override;
  FdoNotifier(const FdoNotifier&) = delete;
  FdoNotifier& operator=(const FdoNotifier&) = delete;

  void set_sender(const std::string& identifier) override;
  NotificationAnswer show(const Notification& n) override;

  struct Loop;

 private:
  std::unique_ptr<Loop> loop_;
};

}  // namespace velmoa::platform::linux_impl
