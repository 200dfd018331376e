#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
// The seconds since the last input on a Wayland desktop, from the
// compositor's idle notifications: ext-idle-notify-v1 where it is offered,
// else KDE's older org_kde_kwin_idle (sway 1.7 has only that one). One
// notification with a one-second timeout: "idle" means no input for that
// second, so the idle time is the time since it came plus that second, and
// 0 until it comes. A compositor gives applications no global key events,
// so key presses are never counted. What is missing (no compositor, neither
// protocol, no seat, the compositor gone) is said once on standard error
// and the idle time is then unknown.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/input_activity.h"
#include "platform/null/say_once.h"

struct wl_seat;
struct ext_idle_notifier_v1;
struct ext_idle_notification_v1;
struct org_kde_kwin_idle;
struct org_kde_kwin_idle_timeout;

namespace velmoa::platform::linux_impl::wayland {

class Connection;

class WaylandInputActivity : public InputActivity {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kTimeout{1000};

  explicit WaylandInputActivity(std::optional<std::string> display = std::nullopt);
  ~WaylandInputActivity() override;
  WaylandInputActivity(const WaylandInputActivity&) = delete;
  WaylandInputActivity& operator=(const WaylandInputActivity&) = delete;

  std::optional<double> seconds_since_last_input() override;
  // Always none: the count of key presses is unknown on Wayland.
  std::optional<std::uint32_t> key_down_count() override;

  // The protocol read: "ext_idle_notifier_v1", "org_kde_kwin_idle", or empty.
  const std::string& protocol() const { return protocol_; }

  // The notifications' events; the compositor's thread calls them.
  void idled();
  void resumed();

 private:
  void report(const std::string& reason);

  std::mutex mu_;
  std::unique_ptr<Connection> conn_;
  std::string protocol_;
  wl_seat* seat_ = nullptr;
  ext_idle_notifier_v1* ext_notifier_ = nullptr;
  ext_idle_notification_v1* ext_notification_ = nullptr;
  org_kde_kwin_idle* kde_idle_ = nullptr;
  org_kde_kwin_idle_timeout* kde_timeout_ = nullptr;
  bool working_ = false;
  std::optional<Clock::time_point> idle_since_;  // when the timeout's "idle" came
  bool reported_ = false;
  null::SayOnce no_keys_{
      "key counter unavailable: a Wayland compositor gives programs no key presses of other windows; typing is not "
      "counted"};
};

}  // namespace velmoa::platform::linux_impl::wayland
