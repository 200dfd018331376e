/*
 * Keeps each look passed to show, in call order, behind a mutex; shown copies the whole list, and
 * last gives the newest look or nothing before the first show.
 */
#pragma once
// Records every overlay look the tray was asked to show.
#include <mutex>
#include <optional>
#include <vector>

#include "platform/tray_overlay.h"

namespace velmoa::testing {

class RecordingTrayOverlay : public platform::TrayOverlay {
 public:
  void show(const platform::OverlayLook& look) override {
    std::lock_guard lock(mu_);
    shown_.push_back(look);
  }
  std::vector<platform::OverlayLook> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }
  std::optional<platform::OverlayLook> last() const {
    std::lock_guard lock(mu_);
    if (shown_.empty()) return std::nullopt;
    return shown_.back();
  }

 private:
  mutable std::mutex mu_;
  std::vector<platform::OverlayLook> shown_;
};

}  // namespace velmoa::testing
