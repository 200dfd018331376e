#include "tray_look/tray_look.h"

#include "host/runtime.h"
#include "util/threads.h"

namespace velmoa::tray_look {

void set_tray_state(const host::App& app, TrayState state) {
  if (auto current = app.try_state<CurrentTrayState>()) current->set(state);
  (void)app.run_on_main_thread([app, state] { apply_state(app, state); });
}

platform::OverlayLook pick_look(TrayState state, std::optional<std::uint64_t> frame) {
  using Kind = platform::OverlayLook::Kind;
  if (state == TrayState::Attention) return {Kind::Attention, 0};
  if (frame) return {Kind::Frame, static_cast<unsigned>(*frame % 24)};
  return {Kind::Normal, 0};
}

void apply_state(const host::App& app, TrayState state, std::optional<std::uint64_t> frame) {
  VELMOA_MAIN_THREAD_ONLY();
  if (auto overlay = app.facility<platform::TrayOverlay>()) overlay->show(pick_look(state, frame));
}

}  // namespace velmoa::tray_look

namespace velmoa::tray_look {

std::atomic<bool> ATTENTION_RUNNING{false};

namespace {

asio::awaitable<void> animate(host::App app, std::chrono::milliseconds step) {
  // Whatever ends the task, the flag goes back.
  struct Done {
    ~Done() { ATTENTION_RUNNING.exchange(false); }
  } done;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kAnimationSteps; ++i) {
    (void)app.run_on_main_thread([app, i] { apply_state(app, TrayState::Normal, static_cast<std::uint64_t>(i)); });
    co_await host::wait_until(start + step * (i + 1));
  }
  // The normal look, whatever state was asked for meanwhile.
  (void)app.run_on_main_thread([app] { apply_state(app, TrayState::Normal); });
}

}  // namespace

void run_attention_animation(const host::App& app, std::chrono::milliseconds step) {
  if (ATTENTION_RUNNING.exchange(true)) return;
  app.runtime().spawn([app, step] { return animate(app, step); });
}

}  // namespace velmoa::tray_look
