#include "panel/panel.h"

#include <asio/steady_timer.hpp>
#include <algorithm>
#include <utility>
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
constexpr double kPanelWidth = 460;   // the configured width, in points
constexpr double kPanelHeight = 640;  // the configured height, in points
constexpr double kMargin = 8;
constexpr double kGap = 4;
constexpr double kTopBar = 24;  // the desktop's bar along the top edge, which a panel without an icon keeps below
constexpr auto kShowPause = std::chrono::milliseconds(50);

// The panel as setup_panel made it: the window and what else it was handed,
// and the showing that waits out the pause (its number, 0 when none waits).
// Read and written on the main thread only.
struct PanelState {
  std::shared_ptr<platform::PanelWindow> window;
  Wiring wiring;
  std::uint64_t waiting = 0;
  std::uint64_t last = 0;
  [[no_unique_address]] ThreadChecker thread;
};

// While a showing waits out the pause the backend hears that one is likely:
// a page it let go while the panel was hidden starts loading then, its page
// process starting meanwhile, rather than at the showing. Each pause holds
// once, until it ends (shown or called off).
void hold_showing(const host::App& app, PanelState& panel) {
  if (!panel.waiting) app.backend().showing_likely(kMainWindow, true);
}

void end_hold(const host::App& app, PanelState& panel) {
  if (!panel.waiting) return;
  panel.waiting = 0;
  app.backend().showing_likely(kMainWindow, false);
}

// The panel's state; none before setup_panel.
std::shared_ptr<PanelState> state_of(const host::App& app) {
  auto s = app.try_state<PanelState>();
  if (s) VELMOA_SAME_THREAD(s->thread);
  return s;
}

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
  // The pause's hold ends once the window is up.
  app.backend().showing_likely(kMainWindow, false);
  if (panel.wiring.set_tray_state) panel.wiring.set_tray_state(tray_look::TrayState::Normal);
  app.emit(kPanelDidShow, nullptr);
}

void on_focus_lost(const host::App& app) {
  VELMOA_MAIN_THREAD_ONLY();
  // Before onboarding is finished the panel stays up.
  if (!onboarding::is_onboarded(the_panel(app).wiring.settings)) return;
  // So it does while a practice runs.
  PanelState& panel = the_panel(app);
  if (panel.wiring.session_active && panel.wiring.session_active->get()) return;
  auto& window = *panel.window;
  if (window.is_visible()) window.hide();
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

namespace {

// Centred under the icon (without one: at the right edge, below the top bar),
// kept between `left` and `right` with the margin.
std::pair<double, double> spot(const std::optional<Rect>& icon, double scale, double left, double right) {
  const double pw = kPanelWidth * scale;
  const double m = kMargin * scale;
  double x, y;
  if (icon) {
    x = (0.5 * icon->width + icon->x) - 0.5 * pw;
    y = icon->height + kGap * scale;
  } else {
    x = right - pw - m;
    y = kGap * scale + kTopBar * scale;
  }
  if (right < pw + x + m) x = right - pw - m;
  x = std::max(left + m, x);
  return {x, y};
}

}  // namespace

Placement place(const std::optional<Rect>& icon, double scale, double monitor_width) {
  auto [x, y] = spot(icon, scale, 0, monitor_width);
  return Placement{round_saturating(x), round_saturating(y)};
}

Frame place_in(const std::optional<Rect>& icon, double scale, double monitor_width, const std::optional<Rect>& area) {
  const double ph = kPanelHeight * scale;
  if (!area) {
    Placement p = place(icon, scale, monitor_width);
    return Frame{p.x, p.y, round_saturating(ph)};
  }
  auto [x, y] = spot(icon, scale, area->x, area->x + area->width);
  const double height = std::min(ph, std::max(0.0, area->height));
  y = std::min(y, area->y + area->height - height);
  y = std::max(area->y, y);
  return Frame{round_saturating(x), round_saturating(y), round_saturating(height)};
}

void setup_panel(const host::App& app, Wiring wiring) {
  VELMOA_MAIN_THREAD_ONLY();
  auto window = wiring.windows ? wiring.windows->find(kMainWindow) : nullptr;
  if (!window) fatal("no window labeled 'main'");
  if (!wiring.clock) wiring.clock = platform::system_clock();
  wiring.windows.reset();  // the window is all the panel keeps of them
  auto state = std::make_shared<PanelState>(window, std::move(wiring));
  if (!app.manage(state)) fatal("the panel is set up twice");
  // The focus loss: the page hears "panel_did_resign_key" (a null payload),
  // and the panel hides by the rules above.
  std::weak_ptr<host::AppCore> weak = app.core();
  window->become_panel([weak] {
    auto core = weak.lock();
    if (!core) return;
    host::App app(core);
    app.emit(kPanelDidResignKey, nullptr);
    on_focus_lost(app);
  });
}

void toggle_panel(const host::App& app, std::uint32_t event_time) {
  VELMOA_MAIN_THREAD_ONLY();
  PanelState& pending = the_panel(app);
  auto panel = pending.window;
  if (panel->is_visible() || pending.waiting) {
    end_hold(app, pending);
    panel->hide();
    return;
  }
  std::optional<Rect> icon;
  if (pending.wiring.tray_rect) icon = pending.wiring.tray_rect->get();
  // The monitor under the icon, where there is one.
  auto monitor = icon ? panel->monitor_at(icon->x + 0.5 * icon->width, icon->y + 0.5 * icon->height)
                      : panel->current_monitor();
  if (monitor) {
    std::optional<Rect> area;
    if (const auto& a = monitor->work_area) area = Rect{a->x, a->y, a->width, a->height};
    Frame f = place_in(icon, monitor->scale_factor, monitor->width_px, area);
    // Only a known work area can make the panel shorter (or give it back its
    // height on a larger screen).
    if (area && monitor->scale_factor > 0) panel->set_inner_size(kPanelWidth, f.height / monitor->scale_factor);
    panel->move_to(f.x, f.y);
  }
  // The pause runs on a timer of the runtime; the main loop goes on
  // meanwhile and the showing comes back to it as a main-thread task.
  const std::uint64_t number = ++pending.last;
  hold_showing(app, pending);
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
  if (panel.wiring.last_session) panel.wiring.last_session->set(panel.wiring.clock->monotonic());
  end_hold(app, panel);
  panel.window->hide();
}

void resize_panel(const host::App& app, double width, double height) {
  VELMOA_MAIN_THREAD_ONLY();
  if (auto panel = state_of(app)) panel->window->set_inner_size(width, height);
}

void set_session_active(bool active, SessionActive& state) { state.set(active); }

}  // namespace velmoa::panel
