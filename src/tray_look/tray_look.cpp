/*
 * Moves requested tray looks onto the main thread and drives the attention animation.
 * set_tray_state records the state in the shared CurrentTrayState, then calls post_look, whose
 * posted task holds the look only weakly, so a task that runs after the look is gone does nothing.
 * apply_state does nothing until set_overlay has handed it an overlay. The animation is a
 * coroutine on the runtime that posts frame looks and then the normal look; an atomic flag lets
 * only one run at a time.
 */
#include "tray_look/tray_look.h"

namespace velmoa::tray_look {

platform::OverlayLook pick_look(TrayState state, std::optional<std::uint64_t> frame) {
  using Kind = platform::OverlayLook::Kind;
  if (state == TrayState::Attention) return {Kind::Attention, 0};
  // For example, frame 30 gives Frame look 6.
  if (frame) return {Kind::Frame, static_cast<unsigned>(*frame % 24)};
  return {Kind::Normal, 0};
}

TrayLook::TrayLook(std::shared_ptr<CurrentTrayState> current, std::weak_ptr<host::Backend> loop)
    : current_(std::move(current)), loop_(std::move(loop)) {}

void TrayLook::set_overlay(std::shared_ptr<platform::TrayOverlay> overlay) {
  VELMOA_MAIN_THREAD_ONLY();
  VELMOA_SAME_THREAD(overlay_thread_);
  overlay_ = std::move(overlay);
}

void TrayLook::set_tray_state(TrayState state) {
  if (current_) current_->set(state);
  post_look(state);
}

void TrayLook::post_look(TrayState state, std::optional<std::uint64_t> frame) {
  auto loop = loop_.lock();
  if (!loop) return;
  (void)loop->post_main([self = weak_from_this(), state, frame] {
    if (auto look = self.lock()) look->apply_state(state, frame);
  });
}

void TrayLook::apply_state(TrayState state, std::optional<std::uint64_t> frame) {
  VELMOA_MAIN_THREAD_ONLY();
  VELMOA_SAME_THREAD(overlay_thread_);
  if (overlay_) overlay_->show(pick_look(state, frame));
}

namespace {

asio::awaitable<void> animate(std::shared_ptr<TrayLook> look, std::atomic<bool>& running,
                              std::chrono::milliseconds step) {
  // Whatever ends the task, the flag goes back.
  struct Done {
    std::atomic<bool>& running;
    ~Done() { running.exchange(false); }
  } done{running};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kAnimationSteps; ++i) {
    look->post_look(TrayState::Normal, static_cast<std::uint64_t>(i));
    // Each deadline is the start plus step × (i + 1); with 80 ms steps the fifth wait ends 400 ms
    // after the start, so a late wake does not push the later frames back.
    co_await host::wait_until(start + step * (i + 1));
  }
  // The normal look, whatever state was asked for meanwhile.
  look->post_look(TrayState::Normal);
}

}  // namespace

void TrayLook::run_attention_animation(host::Runtime& runtime, std::chrono::milliseconds step) {
  // exchange returns the old flag: true means an animation already runs, so this call returns;
  // otherwise it has just set the flag that Done clears.
  if (attention_running_.exchange(true)) return;
  runtime.spawn([look = shared_from_this(), step] { return animate(look, look->attention_running_, step); });
}

TraySetter setter(const std::shared_ptr<TrayLook>& look) {
  return [weak = std::weak_ptr<TrayLook>(look)](TrayState state) {
    if (auto l = weak.lock()) l->set_tray_state(state);
  };
}

}  // namespace velmoa::tray_look
