#include "panel/panel.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

#include "onboarding/onboarding.h"
#include "platform/panel_window.h"
#include "reminder/state.h"
#include "tray_mac/tray_mac.h"
#include "util/fatal.h"

namespace velmoa::panel {
namespace {

constexpr const char* kMainWindow = "main";
constexpr double kPanelWidth = 460;  // the configured width, in points
constexpr double kMargin = 8;
constexpr double kGap = 4;
constexpr double kMenuBar = 24;
constexpr auto kShowPause = std::chrono::milliseconds(50);

std::shared_ptr<platform::PanelWindow> find_window(const host::App& app) {
  auto windows = app.facility<platform::Windows>();
  return windows ? windows->find(kMainWindow) : nullptr;
}

// The panel of window "main"; there always is one after setup_panel.
std::shared_ptr<platform::PanelWindow> the_panel(const host::App& app) {
  auto w = find_window(app);
  if (!w || !w->is_panel()) fatal("no panel for window 'main'");
  return w;
}

void on_resign_key(const host::App& app) {
  // Before onboarding is finished the panel stays up.
  if (!onboarding::is_onboarded()) return;
  // So it does while a practice runs.
  if (auto active = app.try_state<SessionActive>(); active && active->get()) return;
  auto panel = the_panel(app);
  if (panel->is_visible()) panel->order_out();
}

}  // namespace

std::function<void(const host::App&, tray_mac::TrayState)> set_tray_state_hook =
    [](const host::App& app, tray_mac::TrayState state) { tray_mac::set_tray_state(app, state); };

std::int32_t round_saturating(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

Placement place(const std::optional<Rect>& icon, double scale, double monitor_width) {
  const double pw = kPanelWidth * scale;
  const double m = kMargin * scale;
  double x, y;
  if (icon) {
    x = (0.5 * icon->width + icon->x) - 0.5 * pw;
    y = icon->height + kGap * scale;
  } else {
    x = monitor_width - pw - m;
    y = kGap * scale + kMenuBar * scale;
  }
  if (monitor_width < pw + x + m) x = monitor_width - pw - m;
  x = std::max(m, x);
  return Placement{round_saturating(x), round_saturating(y)};
}

void setup_panel(const host::App& app) {
  auto window = find_window(app);
  if (!window) fatal("no window labeled 'main'");
  // The focus-loss report: "panel_did_resign_key" with a null payload.
  window->make_panel([app] { app.emit(kPanelDidResignKey, nullptr); });
  app.listen(kPanelDidResignKey, [app](const Json&) { on_resign_key(app); });
}

void toggle_panel(const host::App& app, std::uint32_t event_time) {
  auto panel = the_panel(app);
  if (panel->is_visible()) {
    panel->order_out();
    return;
  }
  if (auto monitor = panel->current_monitor()) {
    std::optional<Rect> icon;
    if (auto rect = app.try_state<TrayRect>()) icon = rect->get();
    Placement p = place(icon, monitor->scale_factor, monitor->width_px);
    panel->move_to(p.x, p.y);
  }
  std::this_thread::sleep_for(kShowPause);
  panel->show_focused(event_time);
  set_tray_state_hook(app, tray_mac::TrayState::Normal);
  app.emit(kPanelDidShow, nullptr);
}

void listen_for_show_requests(const host::App& app) {
  app.listen(kRequestPanelShow, [app](const Json&) {
    (void)app.run_on_main_thread([app] {
      if (!the_panel(app)->is_visible()) toggle_panel(app);
    });
  });
}

void hide_panel(const host::App& app) {
  if (auto last = app.try_state<reminder::LastSessionTime>()) last->set(reminder::MonoClock::now());
  the_panel(app)->order_out();
}

void resize_panel(const host::App& app, double width, double height) {
  if (auto window = find_window(app)) window->set_inner_size(width, height);
}

void set_session_active(bool active, SessionActive& state) { state.set(active); }

}  // namespace velmoa::panel
