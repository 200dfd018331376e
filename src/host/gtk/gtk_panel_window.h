#pragma once
// The panel operations on a GTK window (X11): keep-above, sticky, left out of
// taskbar and pager, focus loss from "focus-out-event", shown with
// gtk_window_present_with_time.
//
// A keyboard grab (a global shortcut's key, another program's menu) takes
// the focus from the panel only for as long as the grab lasts: the X focus
// events say so by their mode, which GDK's focus events do not carry. An
// event filter on the window reads it, so those changes are not reported
// as a loss of focus, while the focus really leaving (also during a grab)
// is.
#include <gtk/gtk.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/panel_window.h"

namespace velmoa::host::gtk {

class GtkPanelWindow : public platform::PanelWindow {
 public:
  // `window` is the toplevel, `content` the widget that takes the focus
  // (null: the window's child at each showing).
  // A window of `fixed_size` keeps its size against the user (the window
  // manager is told min = max), while set_inner_size still changes it.
  GtkPanelWindow(GtkWindow* window, GtkWidget* content, bool fixed_size);

  // Makes the window's size min = max = width x height for the window manager.
  static void fix_size(GtkWindow* window, int width, int height);
  ~GtkPanelWindow() override;

  std::optional<platform::Monitor> current_monitor() override;
  std::optional<platform::Monitor> monitor_at(double x, double y) override;
  void move_to(std::int32_t x, std::int32_t y) override;
  void set_inner_size(double width, double height) override;
  void become_panel(std::function<void()> on_focus_lost) override;
  bool is_panel() const override { return panel_; }
  bool is_visible() const override;
  void show_focused(std::uint32_t event_time) override;
  void hide() override;

  GtkWindow* window() const { return window_; }

 private:
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static void on_realize(GtkWidget*, gpointer self);
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
  static gboolean on_loss_during_grab(gpointer self);
  void watch_x_focus();
  void report_focus_loss();

  GtkWindow* window_;
  GtkWidget* content_;
  bool fixed_size_;
  bool panel_ = false;
  std::function<void()> on_focus_lost_;
  GdkWindow* filtered_ = nullptr;  // the window whose X events on_x_event reads
  int xi_opcode_ = -1;             // the X input extension's, -1 without it
  bool next_focus_out_by_grab_ = false;
  guint loss_idle_ = 0;
};

// The windows the GTK backend created, by label.
class GtkWindows : public platform::Windows {
 public:
  void add(const std::string& label, std::shared_ptr<GtkPanelWindow> w) {
    std::lock_guard lock(mu_);
    windows_[label] = std::move(w);
  }
  std::shared_ptr<platform::PanelWindow> find(std::string_view label) override {
    std::lock_guard lock(mu_);
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<GtkPanelWindow>> windows_;
};

}  // namespace velmoa::host::gtk
