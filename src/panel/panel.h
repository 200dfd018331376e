#pragma once
// The floating panel: window "main" turned into a panel that drops down under
// the tray icon, stays on every workspace, and hides when it loses the focus
// (except before onboarding is finished and while a practice runs).
// Everything here runs on the main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "config/config.h"
#include "host/app.h"
#include "platform/clock.h"
#include "platform/panel_window.h"
#include "panel/panel_state.h"
#include "reminder/reminder_state.h"
#include "tray_look/tray_look.h"

namespace velmoa::panel {

inline constexpr const char* kPanelDidShow = "panel_did_show";
inline constexpr const char* kPanelDidResignKey = "panel_did_resign_key";

// Where the panel's outer top-left corner goes, in physical pixels.
struct Placement {
  std::int32_t x = 0, y = 0;
  bool operator==(const Placement&) const = default;
};

// Centred under the icon rectangle (physical pixels) 4 points below the
// icon's height, kept 8 points inside the monitor's right edge and never left
// of 8 points; without an icon rectangle 8 points from the right edge and 28
// points from the top. `scale` is the monitor's scale factor, `monitor_width`
// its width in physical pixels.
Placement place(const std::optional<Rect>& icon, double scale, double monitor_width);

// The panel's outer frame in physical pixels: its top-left corner and its
// height.
struct Frame {
  std::int32_t x = 0, y = 0, height = 0;
  bool operator==(const Frame&) const = default;
};

// As place(), then kept inside the desktop's work area (physical pixels, the
// part of the monitor that the desktop's panels leave free): at least the
// margin inside its left and right edges, its top not above the area's top
// and its bottom not below the area's bottom. A work area shorter than the
// panel (640 points) gives the panel the area's height, from the area's top.
// Without a work area: place() and the full height.
Frame place_in(const std::optional<Rect>& icon, double scale, double monitor_width, const std::optional<Rect>& work_area);

// Nearest whole number, halves away from zero, saturated to 32 bits; NaN is 0.
std::int32_t round_saturating(double v);

// What the panel is handed when it is set up: the windows holding "main",
// what brings the tray back to its normal look when the panel shows (the
// program hands the setter of its tray look), the settings that say whether
// onboarding is finished, the clock that restarts the reminder (null: the
// system's), and the shared values it reads and writes: where the tray icon
// is (none: the panel goes to the corner), whether a practice runs (none:
// never), and when the panel was last closed (none: not recorded).
struct Wiring {
  std::shared_ptr<platform::Windows> windows;
  tray_look::TraySetter set_tray_state;
  config::Settings settings;
  std::shared_ptr<platform::Clock> clock;
  std::shared_ptr<const TrayRect> tray_rect;
  std::shared_ptr<const SessionActive> session_active;
  std::shared_ptr<reminder::LastSessionTime> last_session;
};

// Turns window "main" into the panel: its focus loss emits
// "panel_did_resign_key" for the page and hides the panel (see hide rules
// above). A missing window ends the program: "no window labeled 'main'".
void setup_panel(const host::App& app, Wiring wiring);

// Hides a visible panel; otherwise places it and, 50 ms later on the main
// loop (which runs on meanwhile), shows it with the focus, sets the tray look
// to normal and emits "panel_did_show". A panel waiting out those 50 ms
// counts as visible: toggling it again calls the showing off.
// event_time: the triggering input event's time (0: none).
void toggle_panel(const host::App& app, std::uint32_t event_time = 0);

// True when the panel is visible or about to show.
bool panel_shown(const host::App& app);

// Toggles the panel only when it is hidden: a visible one (or one about to
// show) is left alone.
void show_panel_if_hidden(const host::App& app);

// Restarts the reminder clock (LastSessionTime) and hides the panel (a
// showing under way is called off).
void hide_panel(const host::App& app);

// Sets window "main"'s inner size in points; nothing before setup_panel.
void resize_panel(const host::App& app, double width, double height);

void set_session_active(bool active, SessionActive& state);

}  // namespace velmoa::panel
