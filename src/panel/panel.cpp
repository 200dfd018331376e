#include "panel/panel.h"

#include <asio/steady_timer.hpp>
#include <chrono>
#include <cmath>
#include <limits>

#include "host/app_clock.h"
#include "host/runtime.h"
#include "onboarding/onboarding.h"
#include "platform/panel_window.h"
#include "reminder/reminder_state.h"
#include "tray_look/tray_look.h"
#include "util/fatal.h"
#include "util/threads.h"

namespace velmoa::panel {
namespace {

constexpr const char* kMainWindow = "main";
constexpr double kPanelWidth = 460;  // the configured width, in points
constexpr double kMargin = 8;
constexpr double kGap = 4;
constexpr double kMenuBar = 24;
constexpr auto kShowPause = std::chrono::milliseconds(50);

// The showing that waits out the pause: its number, 0 when none waits.
// Read and written on the main thread only.
struct PendingShow {
  std::uint64_t waiting = 0;
  std::uint64_t last = 0;
};

PendingShow& pending_show(const host::App& app) {
  auto p = app.try_state<PendingShow>();
  if (!p) {
    app.manage(std::make_shared<PendingShow>());
    p = app.try_state<PendingShow>();
  }
  return *p;
}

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

// The end of the pause: the panel shows unless the showing was called off
// meanwhile (toggled again, hidden).
void finish_show(const host::App& app, std::uint64_t number, std::uint32_t event_time) {
  PendingShow& pending = pending_show(app);
  if (pending.waiting != number) return;
  pending.waiting = 0;
  the_panel(app)->show_focused(event_time);
  set_tray_state_hook(app, tray_look::TrayState::Normal);
  app.emit(kPanelDidShow, nullptr);
}

void on_resign_key(const host::App& app) {
  VELMOA_MAIN_THREAD_ONLY();
  // Before onboarding is finished the panel stays up.
  if (!onboarding::is_onboarded()) return;
  // So it does while a practice runs.
  if (auto active = app.try_state<SessionActive>(); active && active->get()) return;
  auto panel = the_panel(app);
  if (panel->is_visible()) panel->order_out();
}

}  // namespace

std::function<void(const host::App&, tray_look::TrayState)> set_tray_state_hook =
    [](const host::App& app, tray_look::TrayState state) { tray_look::set_tray_state(app, state); };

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
  VELMOA_MAIN_THREAD_ONLY();
  auto window = find_window(app);
  if (!window) fatal("no window labeled 'main'");
  // The focus-loss report: "panel_did_resign_key" with a null payload.
  app.manage(std::make_shared<PendingShow>());
  window->make_panel([app] { app.emit(kPanelDidResignKey, nullptr); });
  app.listen(kPanelDidResignKey, [app](const Json&) { on_resign_key(app); });
}

void toggle_panel(const host::App& app, std::uint32_t event_time) {
  VELMOA_MAIN_THREAD_ONLY();
  auto panel = the_panel(app);
  PendingShow& pending = pending_show(app);
  if (panel->is_visible() || pending.waiting) {
    pending.waiting = 0;
    panel->order_out();
    return;
  }
  if (auto monitor = panel->current_monitor()) {
    std::optional<Rect> icon;
    if (auto rect = app.try_state<TrayRect>()) icon = rect->get();
    Placement p = place(icon, monitor->scale_factor, monitor->width_px);
    panel->move_to(p.x, p.y);
  }
  // The pause runs on a timer of the runtime; the main loop goes on
  // meanwhile and the showing comes back to it as a main-thread task.
  const std::uint64_t number = ++pending.last;
  pending.waiting = number;
  auto timer = std::make_shared<asio::steady_timer>(app.runtime().executor(), kShowPause);
  std::weak_ptr<host::AppCore> weak = app.core();
  timer->async_wait([timer, weak, number, event_time](const std::error_code& error) {
    auto core = error ? nullptr : weak.lock();
    if (!core) return;
    (void)host::App(core).run_on_main_thread([weak, number, event_time] {
      if (auto core = weak.lock()) finish_show(host::App(core), number, event_time);
    });
  });
}

bool panel_shown(const host::App& app) { return the_panel(app)->is_visible() || pending_show(app).waiting != 0; }

void show_panel_if_hidden(const host::App& app) {
  VELMOA_MAIN_THREAD_ONLY();
  if (!panel_shown(app)) toggle_panel(app);
}

void listen_for_show_requests(const host::App& app) {
  app.listen(kRequestPanelShow, [app](const Json&) { (void)app.run_on_main_thread([app] { show_panel_if_hidden(app); }); });
}

void hide_panel(const host::App& app) {
  VELMOA_MAIN_THREAD_ONLY();
  if (auto last = app.try_state<reminder::LastSessionTime>()) last->set(host::clock_of(app)->monotonic());
  auto panel = the_panel(app);
  pending_show(app).waiting = 0;
  panel->order_out();
}

void resize_panel(const host::App& app, double width, double height) {
  VELMOA_MAIN_THREAD_ONLY();
  if (auto window = find_window(app)) window->set_inner_size(width, height);
}

void set_session_active(bool active, SessionActive& state) { state.set(active); }

}  // namespace velmoa::panel
