/*
 * Reads the session's idle time from GNOME's compositor over D-Bus and reports the key count as
 * unavailable. Each read takes the mutex, gets a connection, and makes a blocking GetIdletime call
 * by well-known name. A failure at either step says its notice and returns none.
 */
#include "platform/linux/gnome/mutter_input_activity.h"

#include <gio/gio.h>


namespace velmoa::platform::linux_impl {
namespace {
constexpr int kCallTimeoutMs = 2000;
}

MutterInputActivity::MutterInputActivity(GDBusConnection* bus)
    : idle_gone_(
          "idle time unavailable: GNOME's idle monitor does not answer on the session bus; the time at the screen is "
          "unknown until it does"),
      no_keys_(
          "key counter unavailable: a Wayland compositor gives programs no key presses of other windows; typing is "
          "not counted") {
  // A bus that is passed in is referenced and kept even after it closes; own_bus_ is set only when
  // none is given.
  if (bus) bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  own_bus_ = !bus;
}

MutterInputActivity::~MutterInputActivity() {
  if (bus_) g_object_unref(bus_);
}

// Only the object's own bus is replaced once it has closed; g_bus_get_sync returns a new
// reference, released in the destructor.
GDBusConnection* MutterInputActivity::connection() {
  if (bus_ && own_bus_ && g_dbus_connection_is_closed(bus_)) {
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  if (!bus_ && own_bus_) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus_;
}

std::optional<double> MutterInputActivity::seconds_since_last_input() {
  std::lock_guard lock(mu_);
  GDBusConnection* bus = connection();
  if (!bus) {
    idle_gone_.say();
    return std::nullopt;
  }
  GError* error = nullptr;
  // NO_AUTO_START keeps the bus from launching a monitor that is not running; the call then fails
  // and the read returns none.
  GVariant* r = g_dbus_connection_call_sync(bus, kMutterIdleMonitorName, kMutterIdleMonitorPath,
                                            kMutterIdleMonitorName, "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"),
                                            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  if (!r) {
    idle_gone_.say();
    g_error_free(error);
    return std::nullopt;
  }
  guint64 ms = 0;
  g_variant_get(r, "(t)", &ms);
  g_variant_unref(r);
  // The reply is in milliseconds; for example, 1500 becomes 1.5 seconds.
  return static_cast<double>(ms) / 1000.0;
}

std::optional<std::uint32_t> MutterInputActivity::key_down_count() {
  no_keys_.say();
  return std::nullopt;
}

}  // namespace velmoa::platform::linux_impl
