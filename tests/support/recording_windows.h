/*
 * Gives the code under test in-memory panel windows, found by label in a registry, while the test
 * keeps its own handle to each. Every RecordingPanelWindow guards its records with its own mutex.
 * It keeps the focus-lost callback from become_panel so that lose_focus can fire it as a real
 * focus change would.
 */
#pragma once
// Windows for tests: held in memory, they remember what was asked of them (the
// moves, the showings with their event times, the hidings), report the
// monitor the test sets (by default one 1440 physical pixels wide at scale 1),
// and a test can take the focus away.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/panel_window.h"

namespace velmoa::testing {

class RecordingPanelWindow : public platform::PanelWindow {
 public:
  RecordingPanelWindow(double width, double height) : width_(width), height_(height) {}

  std::optional<platform::Monitor> current_monitor() override {
    std::lock_guard lock(mu_);
    return monitor_;
  }
  void move_to(std::int32_t x, std::int32_t y) override {
    std::lock_guard lock(mu_);
    moves_.push_back({x, y});
  }
  // Only the stored size changes; nothing is added to moves or shows, and inner_size reads back
  // the latest pair.
  void set_inner_size(double w, double h) override {
    std::lock_guard lock(mu_);
    width_ = w, height_ = h;
  }
  void become_panel(std::function<void()> on_focus_lost) override {
    std::lock_guard lock(mu_);
    panel_ = true;
    on_focus_lost_ = std::move(on_focus_lost);
  }
  bool is_panel() const override {
    std::lock_guard lock(mu_);
    return panel_;
  }
  bool is_visible() const override {
    std::lock_guard lock(mu_);
    return visible_;
  }
  // Each call appends its event time, even when the window is already visible or never became a
  // panel.
  void show_focused(std::uint32_t event_time) override {
    std::lock_guard lock(mu_);
    visible_ = true;
    shows_.push_back(event_time);
  }
  // hides counts every call, including calls on a window that is already hidden.
  void hide() override {
    std::lock_guard lock(mu_);
    visible_ = false;
    ++hides_;
  }

  // Passing std::nullopt makes current_monitor report no monitor at all.
  void set_monitor(std::optional<platform::Monitor> m) {
    std::lock_guard lock(mu_);
    monitor_ = m;
  }
  // The panel loses the keyboard focus (as another window takes it).
  void lose_focus() {
    // The callback is copied out and run after the lock is released, so it can call back into this
    // window (is_visible, hide) without blocking on mu_, which is not recursive.
    std::function<void()> cb;
    {
      std::lock_guard lock(mu_);
      cb = on_focus_lost_;
    }
    // Before become_panel, or with an empty callback, losing focus does nothing.
    if (cb) cb();
  }
  struct Position {
    std::int32_t x, y;
    bool operator==(const Position&) const = default;
  };
  std::vector<Position> moves() const {
    std::lock_guard lock(mu_);
    return moves_;
  }
  std::vector<std::uint32_t> shows() const {
    std::lock_guard lock(mu_);
    return shows_;
  }
  int hides() const {
    std::lock_guard lock(mu_);
    return hides_;
  }
  std::pair<double, double> inner_size() const {
    std::lock_guard lock(mu_);
    return {width_, height_};
  }

 private:
  mutable std::mutex mu_;
  double width_, height_;
  std::optional<platform::Monitor> monitor_ = platform::Monitor{1, 1440};
  bool panel_ = false, visible_ = false;
  std::function<void()> on_focus_lost_;
  std::vector<Position> moves_;
  std::vector<std::uint32_t> shows_;
  int hides_ = 0;
};

class RecordingWindows : public platform::Windows {
 public:
  void add(const std::string& label, std::shared_ptr<RecordingPanelWindow> w) {
    std::lock_guard lock(mu_);
    // Adding an existing label replaces the window stored under it.
    windows_[label] = std::move(w);
  }
  // find returns the very object the test holds through window(), so whatever the code under test
  // does to it shows up in the test's records; an unknown label gives nullptr.
  std::shared_ptr<platform::PanelWindow> find(std::string_view label) override { return window(label); }
  std::shared_ptr<RecordingPanelWindow> window(std::string_view label) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<RecordingPanelWindow>> windows_;
};

}  // namespace velmoa::testing
