#pragma once
// The tray icon's look: recording the state asked for and applying it on the
// main thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "host/backend.h"
#include "host/runtime.h"
#include "platform/tray_overlay.h"
#include "tray_look/tray_state.h"
#include "util/threads.h"

namespace velmoa::tray_look {

// Which overlay shows: the attention look wins over a frame; a frame counter
// is taken modulo 24; otherwise the normal look.
platform::OverlayLook pick_look(TrayState state, std::optional<std::uint64_t> frame);

inline constexpr int kAnimationSteps = 75;
inline constexpr std::chrono::milliseconds kAnimationStep{80};

// The tray icon's look, built at start over the state asked for last and the
// main loop; the tray's overlay is handed to it once the tray icon exists.
class TrayLook : public std::enable_shared_from_this<TrayLook> {
 public:
  TrayLook(std::shared_ptr<CurrentTrayState> current, std::weak_ptr<host::Backend> loop);

  // Main thread only. The overlay the looks go to; until then (or without a
  // tray) applying a look does nothing.
  void set_overlay(std::shared_ptr<platform::TrayOverlay> overlay);

  // Any thread. Stores the state in CurrentTrayState and posts a main-thread
  // task that applies it; a failure to post is ignored.
  void set_tray_state(TrayState state);

  // Any thread. Posts a main-thread task that applies the look, without
  // recording it.
  void post_look(TrayState state, std::optional<std::uint64_t> frame = std::nullopt);

  // Main thread only. Hands the look to the tray's overlay.
  void apply_state(TrayState state, std::optional<std::uint64_t> frame = std::nullopt);

  // Any thread. Unless one runs already, starts the attention animation as a
  // task on the runtime's timers: frames 0 to 74 (shown modulo 24), each
  // posted to the main thread `step` after the one before, counted from the
  // start so the pace does not drift; then the normal look.
  void run_attention_animation(host::Runtime& runtime, std::chrono::milliseconds step = kAnimationStep);

  // Any thread. True while an attention animation runs.
  bool attention_running() const { return attention_running_.load(); }

 private:
  std::shared_ptr<CurrentTrayState> current_;
  std::weak_ptr<host::Backend> loop_;
  std::shared_ptr<platform::TrayOverlay> overlay_;  // main thread only
  [[no_unique_address]] ThreadChecker overlay_thread_;
  std::atomic<bool> attention_running_{false};
};

// How features ask for a look: records and applies it, from any thread.
using TraySetter = std::function<void(TrayState)>;

// A setter over the look, which it holds weakly: once the look is gone,
// asking does nothing. A null look gives a setter that does nothing.
TraySetter setter(const std::shared_ptr<TrayLook>& look);

}  // namespace velmoa::tray_look
