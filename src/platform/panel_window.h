#pragma once
// The application's windows as the floating panel drives them. All calls run
// on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace velmoa::platform {

// A rectangle in physical desktop pixels.
struct Area {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Area&) const = default;
};

struct Monitor {
  double scale_factor = 1;  // physical pixels per logical point
  double width_px = 0;      // the monitor's width in physical pixels
  // What of the monitor the desktop's panels and docks leave to
  // windows; none when the system cannot tell.
  std::optional<Area> work_area;
};

class PanelWindow {
 public:
  virtual ~PanelWindow() = default;

  // The monitor the window is on, when the system can tell.
  virtual std::optional<Monitor> current_monitor() = 0;
  // The monitor holding a physical desktop point (the tray icon's), when the
  // system can tell; by default the window's own.
  virtual std::optional<Monitor> monitor_at(double x, double y) {
    (void)x, (void)y;
    return current_monitor();
  }
  // Moves the window's outer top-left corner to a physical desktop position.
  virtual void move_to(std::int32_t x, std::int32_t y) = 0;
  // Sets the inner size in logical points; the position stays.
  virtual void set_inner_size(double width, double height) = 0;

  // Turns the window into the floating panel: above all other windows, on
  // every workspace, left out of the taskbar and pager. on_focus_lost runs on
  // the main thread each time the panel loses the keyboard focus.
  virtual void become_panel(std::function<void()> on_focus_lost) = 0;
  virtual bool is_panel() const = 0;

  virtual bool is_visible() const = 0;
  // Shows the panel in front and gives its page the keyboard focus.
  // event_time is the time of the user's event that asked for it (0 when the
  // request came from no input event: the display's current time is used).
  virtual void show_focused(std::uint32_t event_time) = 0;
  // Hides the panel (nothing happens when it is hidden).
  virtual void hide() = 0;
};

// The windows the host created from the window definitions, by label.
class Windows {
 public:
  virtual ~Windows() = default;
  virtual std::shared_ptr<PanelWindow> find(std::string_view label) = 0;
};

}  // namespace velmoa::platform
