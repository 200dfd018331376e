#pragma once
// The tray icon's look: recording the state asked for and applying it on the
// main thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "host/app.h"
#include "platform/tray_overlay.h"
#include "tray_look/tray_state.h"

namespace velmoa::tray_look {

// Any thread. Stores the state in CurrentTrayState (when registered) and posts
// a main-thread task that applies it; a failure to post is ignored.
void set_tray_state(const host::App& app, TrayState state);

// Which overlay shows: the attention look wins over a frame; a frame counter
// is taken modulo 24; otherwise the normal look.
platform::OverlayLook pick_look(TrayState state, std::optional<std::uint64_t> frame);

// Main thread only. Hands the look to the tray's overlay; without a tray
// (no status item facility) nothing happens.
void apply_state(const host::App& app, TrayState state, std::optional<std::uint64_t> frame = std::nullopt);

// True while an attention animation runs.
extern std::atomic<bool> ATTENTION_RUNNING;

inline constexpr int kAnimationSteps = 75;
inline constexpr std::chrono::milliseconds kAnimationStep{80};

// Any thread. Unless one runs already, starts the attention animation as a
// task on the runtime's timers: frames 0 to 74 (shown modulo 24), each posted
// to the main thread `step` after the one before, counted from the start so
// the pace does not drift; then the normal look.
void run_attention_animation(const host::App& app, std::chrono::milliseconds step = kAnimationStep);

}  // namespace velmoa::tray_look
