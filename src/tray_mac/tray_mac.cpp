/*
 * Records the requested tray state and shows its look on the main thread. set_tray_state stores
 * the state only when the app holds a CurrentTrayState, then schedules apply_state on the main
 * thread, ignoring whether scheduling succeeded. apply_state shows nothing when no overlay
 * facility exists.
 */
#include "tray_mac/tray_mac.h"

namespace velmoa {

void set_tray_state(const host::App& app, tray_mac::TrayState state) {
  if (auto current = app.try_state<CurrentTrayState>()) current->set(state);
  (void)app.run_on_main_thread([app, state] { tray_mac::apply_state(app, state); });
}

}  // namespace velmoa

namespace velmoa::tray_mac {

platform::OverlayLook pick_look(TrayState state, std::optional<std::uint64_t> frame) {
  using Kind = platform::OverlayLook::Kind;
  if (state == TrayState::Attention) return {Kind::Attention, 0};
  if (frame) return {Kind::Frame, static_cast<unsigned>(*frame % 24)};
  return {Kind::Normal, 0};
}

void apply_state(const host::App& app, TrayState state, std::optional<std::uint64_t> frame) {
  if (auto overlay = app.facility<platform::TrayOverlay>()) overlay->show(pick_look(state, frame));
}

}  // namespace velmoa::tray_mac
