#include "panel/panel.h"

#include <asio/steady_timer.hpp>
#include <chrono>
#include <cmath>
#include <limits>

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

// The panel as setup_panel made it: the window it was handed, the tray
// setter, and the showing that waits out the pause (its number, 0 when none
// waits). Read and written on the main thread only.
struct PanelState {
  std::shared_ptr<platform::PanelWindow> window;
  tray_look::TraySetter set_tray_state;
  config::Settings settings;
  std::shared_ptr<platform::Clock> clock;
  std::uint64_t waiting = 0;
  std::uint64_t last = 0;
};

// The panel's state; none before setup_panel.
std::shared_ptr<PanelState> state_of(const host::App& app) { return app.try_state<PanelState>(); }

// The panel of window "main"; there always is one after setup_panel.
PanelState& the_panel(const host::App& app) {
  auto s = state_of(app);
  if (!s || !s->window->is_panel()) fatal("no panel for window 'main'");
  return *s;
}

// The end of the pause: the panel shows unless the showing was called off
// meanwhile (toggled again, hidden).
void finish_show(const host::App& app, std::uint64_t number, std::uint32_t event_time) {
  PanelState& panel = the_panel(app);
  if (panel.waiting != number) return;
  panel.waiting = 0;
  panel.window->show_focused(event_time);
  if (panel.set_tray_state) panel.set_tray_state(tray_look::TrayState::Normal);
  app.emit(kPanelDidShow, nullptr);
}

void on_resign_key(const host::App& app) {
  VELMOA_MAIN_THREAD_ONLY();
  // Before onboarding is finished the panel stays up.
  if (!onboarding::is_onboarded(the_panel(app).settings)) return;
  // So it does while a practice runs.
  if (auto active = app.try_state<SessionActive>(); active && active->get()) return;
  auto& window = *the_panel(app).window;
  if (window.is_visible()) window.order_out();
}

}  // namespace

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

void setup_panel(const host::App& app, Wiring wiring) {
  VELMOA_MAIN_THREAD_ONLY();
  auto window = wiring.windows ? wiring.windows->find(kMainWindow) : nullptr;
  if (!window) fatal("no window labeled 'main'");
  auto state = std::make_shared<PanelState>(
      PanelState{window, std::move(wiring.set_tray_state), std::move(wiring.settings),
                 wiring.clock ? std::move(wiring.clock) : platform::system_clock()});
  if (!app.manage(state)) fatal("the panel is set up twice");
  // The focus loss: the page hears "panel_did_resign_key" (a null payload),
  // and the panel hides by the rules above.
  std::weak_ptr<host::AppCore> weak = app.core();
  window->make_panel([weak] {
    auto core = weak.lock();
    if (!core) return;
    host::App app(core);
    app.emit(kPanelDidResignKey, nullptr);
    on_resign_key(app);
  });
}

void toggle_panel(const host::App& app, std::uint32_t event_time) {
  VELMOA_MAIN_THREAD_ONLY();
  PanelState& pending = the_panel(app);
  auto panel = pending.window;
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

bool panel_shown(const host::App& app) {
  PanelState& panel = the_panel(app);
  return panel.window->is_visible() || panel.waiting != 0;
}

void show_panel_if_hidden(const host::App& app) {
  VELMOA_MAIN_THREAD_ONLY();
  if (!panel_shown(app)) toggle_panel(app);
}

void hide_panel(const host::App& app) {
  VELMOA_MAIN_THREAD_ONLY();
  PanelState& panel = the_panel(app);
  if (auto last = app.try_state<reminder::LastSessionTime>()) last->set(panel.clock->monotonic());
  panel.waiting = 0;
  panel.window->order_out();
}

void resize_panel(const host::App& app, double width, double height) {
  VELMOA_MAIN_THREAD_ONLY();
  if (auto panel = state_of(app)) panel->window->set_inner_size(width, height);
}

void set_session_active(bool active, SessionActive& state) { state.set(active); }

}  // namespace velmoa::panel
