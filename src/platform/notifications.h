#pragma once
// User notifications with an optional action button and a second button that
// puts the matter off.
#include <optional>
#include <string>

namespace velmoa::platform {

struct Notification {
  std::string title;
  std::string message;                      // may be empty
  std::optional<std::string> action_button;  // e.g. "Breathe now"
  std::optional<std::string> later_button;   // e.g. "Snooze 30 min", "Later"
};

enum class NotificationAnswer {
  Action,  // the action button
  Later,   // the second button
  Click,   // the notification itself
  None,    // dismissed, expired, or could not be shown
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // The identity notifications are sent under; failures are ignored.
  virtual void set_sender(const std::string& identifier) = 0;
  // Shows the notification (never with a sound). With buttons it blocks until
  // the user answers; without, it returns None once sent.
  virtual NotificationAnswer show(const Notification& n) = 0;
};

}  // namespace velmoa::platform
