#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
// The tray icon as a StatusNotifierItem on the session bus, with its menu
// exported over D-Bus (libdbusmenu-glib). GLib and GDBus only: its calls
// arrive on the default main context, which the desktop's main loop runs.
//
// The item owns the bus name org.kde.StatusNotifierItem-PID-N, serves
// /StatusNotifierItem and registers that path with
// org.kde.StatusNotifierWatcher whenever a watcher appears (panels restart
// their tray).
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/tray.h"

typedef struct _GDBusConnection GDBusConnection;

namespace velmoa::platform::linux_impl {

// What icon rectangles are made of: the pointer's place, where the panel at
// the top of the screen ends, the scale (physical pixels per point).
class ScreenFacts {
 public:
  virtual ~ScreenFacts() = default;
  struct Point {
    int x = 0, y = 0;
  };
  virtual std::optional<Point> pointer() = 0;
  // The top of the work area in physical pixels (0 when nothing reserves
  // room at the top, or when it cannot be told).
  virtual int work_area_top() = 0;
  virtual double scale() = 0;
};

// The icon's rectangle for an event at the point (physical pixels): centred
// on it, the icon's size wide, from the top of the screen to the top
// panel's lower edge, so the panel placed under it starts just below that
// edge. Without a reserved top area the edge is taken 24 points down.
IconRect icon_rect_at(ScreenFacts::Point at, int work_area_top, double scale);

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";

// True when a StatusNotifierWatcher owns its name on the bus now.
bool watcher_present(GDBusConnection* bus);

class StatusNotifierItem;

class SniTray : public TrayIcons {
 public:
  // bus: the session bus (a reference is taken); null means the default one.
  SniTray(std::shared_ptr<ScreenFacts> screen, GDBusConnection* bus = nullptr);
  ~SniTray() override;

  Result<std::shared_ptr<TrayIcon>> build(TrayIconDefinition definition) override;
  std::shared_ptr<TrayIcon> find(std::string_view id) const override;

  GDBusConnection* bus() const { return bus_; }

 private:
  std::shared_ptr<ScreenFacts> screen_;
  GDBusConnection* bus_ = nullptr;
  std::map<std::string, std::shared_ptr<StatusNotifierItem>, std::less<>> icons_;
  int next_ = 1;
};

}  // namespace velmoa::platform::linux_impl
