#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
// The input signals of a GNOME session on Wayland, from the compositor:
// the seconds since the last input are mutter's idle monitor
// (org.gnome.Mutter.IdleMonitor, GetIdletime on its Core object), asked
// on every read by its well-known name, so a compositor that restarted is
// read again as soon as its name is back. Key presses are not counted: a
// Wayland compositor gives no program the keys typed into other windows.
// Each gap is said once on standard error.
#include <mutex>
#include <optional>
#include <string>

#include "platform/input_activity.h"
#include "platform/null/say_once.h"

typedef struct _GDBusConnection GDBusConnection;

namespace velmoa::platform::linux_impl {

inline constexpr const char* kMutterIdleMonitorName = "org.gnome.Mutter.IdleMonitor";
inline constexpr const char* kMutterIdleMonitorPath = "/org/gnome/Mutter/IdleMonitor/Core";

class MutterInputActivity : public InputActivity {
 public:
  // bus: the session bus to ask (a reference is taken); null: the default
  // one, connected on first use and again after it closed.
  explicit MutterInputActivity(GDBusConnection* bus = nullptr);
  ~MutterInputActivity() override;
  MutterInputActivity(const MutterInputActivity&) = delete;
  MutterInputActivity& operator=(const MutterInputActivity&) = delete;

  // Blocks for at most 2 s while the monitor does not answer.
  std::optional<double> seconds_since_last_input() override;
  std::optional<std::uint32_t> key_down_count() override;

 private:
  GDBusConnection* connection();

  std::mutex mu_;
  GDBusConnection* bus_ = nullptr;
  bool own_bus_ = false;
  null::SayOnce idle_gone_;
  null::SayOnce no_keys_;
};

}  // namespace velmoa::platform::linux_impl
