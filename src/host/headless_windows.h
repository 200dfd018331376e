#pragma once
// The windows of a program without a display: one per window definition
// created at start-up, held in memory. Nothing is drawn, so there is no
// monitor and nowhere to move to; a window knows only whether it is the panel
// and whether it is shown. All calls run on the main thread.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/context.h"
#include "platform/panel_window.h"
#include "util/threads.h"

namespace velmoa::host {

class HeadlessPanelWindow : public platform::PanelWindow {
 public:
  std::optional<platform::Monitor> current_monitor() override { return std::nullopt; }
  void move_to(std::int32_t, std::int32_t) override {}
  void set_inner_size(double, double) override {}
  // Without a display the keyboard focus never leaves it.
  void become_panel(std::function<void()>) override {
    VELMOA_SAME_THREAD(thread_);
    panel_ = true;
  }
  bool is_panel() const override {
    VELMOA_SAME_THREAD(thread_);
    return panel_;
  }
  bool is_visible() const override {
    VELMOA_SAME_THREAD(thread_);
    return visible_;
  }
  void show_focused(std::uint32_t) override {
    VELMOA_SAME_THREAD(thread_);
    visible_ = true;
  }
  void hide() override {
    VELMOA_SAME_THREAD(thread_);
    visible_ = false;
  }

 private:
  bool panel_ = false, visible_ = false;
  [[no_unique_address]] ThreadChecker thread_;
};

class HeadlessWindows : public platform::Windows {
 public:
  explicit HeadlessWindows(const std::vector<host::WindowConfig>& defs) {
    for (const auto& d : defs)
      if (d.create) windows_[d.label] = std::make_shared<HeadlessPanelWindow>();
  }
  std::shared_ptr<platform::PanelWindow> find(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

 private:
  // Filled once when built, read only afterwards.
  std::map<std::string, std::shared_ptr<HeadlessPanelWindow>> windows_;
};

}  // namespace velmoa::host
