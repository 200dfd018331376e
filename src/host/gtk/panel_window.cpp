/*
 * Wraps a GTK window as the platform's panel window. It holds its own reference to the window,
 * turns physical pixel positions into GTK's logical ones, and pins the size through geometry hints
 * when the size is fixed. make_panel makes the window always on top, sticky and kept off taskbar
 * and pager, and hooks focus loss to the given callback. show_focused repeats those stacking
 * requests on every showing and presents the window with a timestamp the window manager will
 * accept.
 */
#include "host/gtk/panel_window.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>

namespace velmoa::host::gtk {

GtkPanelWindow::GtkPanelWindow(GtkWindow* window, GtkWidget* content, bool fixed_size)
    : window_(window), content_(content), fixed_size_(fixed_size) {
  // Paired with the unref in the destructor, so the window outlives every call made through this
  // object.
  g_object_ref(window_);
}

GtkPanelWindow::~GtkPanelWindow() {
  // Disconnect before the unref: the focus-out handler carries this object as its data and must
  // not fire once it is gone.
  g_signal_handlers_disconnect_by_data(window_, this);
  g_object_unref(window_);
}

std::optional<platform::Monitor> GtkPanelWindow::current_monitor() {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gw) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
  if (!m) return std::nullopt;
  GdkRectangle geo;
  gdk_monitor_get_geometry(m, &geo);
  int scale = gdk_monitor_get_scale_factor(m);
  // A reported scale below 1 counts as 1, so the width below is never zeroed or negated.
  if (scale < 1) scale = 1;
  // Width in physical pixels, logical geometry times scale: 1920 at scale 2 gives 3840.
  return platform::Monitor{static_cast<double>(scale), static_cast<double>(geo.width) * scale};
}

void GtkPanelWindow::move_to(std::int32_t x, std::int32_t y) {
  // GTK places in logical pixels: physical / scale.
  int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  // Integer division truncates: x = 1001 at scale 2 places the window at logical 500.
  gtk_window_move(window_, x / scale, y / scale);
}

void GtkPanelWindow::set_inner_size(double width, double height) {
  // The negated comparisons also reject NaN, which fails every comparison; sizes outside 1 to
  // 100000 are ignored rather than handed to GTK.
  if (!(width >= 1) || !(height >= 1) || width > 1e5 || height > 1e5) return;
  int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
  // For a fixed-size window the min = max hints move first, or the resize would be held to the old
  // size.
  if (fixed_size_) fix_size(window_, w, h);
  gtk_window_resize(window_, w, h);
}

void GtkPanelWindow::fix_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  // Equal min and max leave the user no way to resize, while the program can still change both
  // through this call.
  gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void GtkPanelWindow::make_panel(std::function<void()> on_resign_key) {
  gtk_window_set_keep_above(window_, TRUE);
  gtk_window_stick(window_);
  gtk_window_set_skip_taskbar_hint(window_, TRUE);
  gtk_window_set_skip_pager_hint(window_, TRUE);
  gtk_window_set_accept_focus(window_, TRUE);
  on_resign_key_ = std::move(on_resign_key);
  // Connects only on the first call: a repeated make_panel replaces the callback without adding a
  // second handler.
  if (!panel_) g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  panel_ = true;
}

gboolean GtkPanelWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* p = static_cast<GtkPanelWindow*>(self);
  if (p->on_resign_key_) p->on_resign_key_();
  // FALSE lets GTK's own focus-out handling run as well.
  return FALSE;
}

bool GtkPanelWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

void GtkPanelWindow::show_focused(std::uint32_t event_time) {
  if (panel_) {
    // While hidden the window manager forgets the workspace and stacking
    // state (and GTK with it): ask again on every showing.
    gtk_window_set_keep_above(window_, TRUE);
    gtk_window_stick(window_);
  }
  gtk_widget_show(GTK_WIDGET(window_));
  guint32 t = event_time;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  // Without an input event, the display's current time: window managers
  // refuse the focus to a window that brings an older (or no) time.
  if (t == 0 && gw && GDK_IS_X11_WINDOW(gw)) t = gdk_x11_get_server_time(gw);
  gtk_window_present_with_time(window_, t);
  gtk_widget_grab_focus(content_);
}

// Hiding keeps the window and its widgets; show_focused brings it back.
void GtkPanelWindow::order_out() { gtk_widget_hide(GTK_WIDGET(window_)); }

}  // namespace velmoa::host::gtk
