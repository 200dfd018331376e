#include "host/gtk/gtk_panel_window.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "util/threads.h"

// X11 last: its macros (None, Status, ...) clash with names above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

namespace velmoa::host::gtk {
namespace {

// A focus change of the window as the X server reports it.
struct XFocusChange {
  bool in = false;
  int mode = NotifyNormal;
  int detail = NotifyNonlinear;
};

std::optional<XFocusChange> focus_change(const XEvent* xev, int xi_opcode) {
  if (xev->type == FocusIn || xev->type == FocusOut)
    return XFocusChange{xev->type == FocusIn, xev->xfocus.mode, xev->xfocus.detail};
  // GDK reads the cookie's data before it runs the filters.
  if (xev->type == GenericEvent && xi_opcode >= 0 && xev->xcookie.extension == xi_opcode && xev->xcookie.data &&
      (xev->xcookie.evtype == XI_FocusIn || xev->xcookie.evtype == XI_FocusOut)) {
    const auto* e = static_cast<const XIFocusOutEvent*>(xev->xcookie.data);
    return XFocusChange{xev->xcookie.evtype == XI_FocusIn, e->mode, e->detail};
  }
  return std::nullopt;
}

// The focus moves to a grab's window or back from it (active or passive
// grabs; the last two modes are the input extension's).
bool caused_by_grab(int mode) {
  return mode == NotifyGrab || mode == NotifyUngrab || mode == XINotifyPassiveGrab || mode == XINotifyPassiveUngrab;
}

// The window itself (or a window round it) gains or loses the focus, not
// one of its children nor the window under the pointer.
bool concerns_the_window(int detail) {
  return detail == NotifyAncestor || detail == NotifyVirtual || detail == NotifyNonlinear ||
         detail == NotifyNonlinearVirtual;
}

}  // namespace

GtkPanelWindow::GtkPanelWindow(GtkWindow* window, GtkWidget* content, bool fixed_size)
    : window_(window), content_(content), fixed_size_(fixed_size) {
  g_object_ref(window_);
}

GtkPanelWindow::~GtkPanelWindow() {
  if (loss_idle_) g_source_remove(loss_idle_);
  if (filtered_) {
    gdk_window_remove_filter(filtered_, on_x_event, this);
    g_object_unref(filtered_);
  }
  g_signal_handlers_disconnect_by_data(window_, this);
  g_object_unref(window_);
}

namespace {

// The monitor's scale, width and work area (GDK reads _NET_WORKAREA, which
// the window manager keeps without the panels' struts), in physical pixels.
platform::Monitor monitor_facts(GdkMonitor* m) {
  GdkRectangle geo, area;
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &area);
  int scale = gdk_monitor_get_scale_factor(m);
  if (scale < 1) scale = 1;
  platform::Monitor out{static_cast<double>(scale), static_cast<double>(geo.width) * scale, std::nullopt};
  if (area.width > 0 && area.height > 0)
    out.work_area = platform::Area{static_cast<double>(area.x) * scale, static_cast<double>(area.y) * scale,
                                   static_cast<double>(area.width) * scale, static_cast<double>(area.height) * scale};
  return out;
}

}  // namespace

std::optional<platform::Monitor> GtkPanelWindow::current_monitor() {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gw) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw);
  if (!m) return std::nullopt;
  return monitor_facts(m);
}

std::optional<platform::Monitor> GtkPanelWindow::monitor_at(double x, double y) {
  // GDK finds monitors by logical pixels: physical / scale.
  const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  GdkMonitor* m = gdk_display_get_monitor_at_point(gtk_widget_get_display(GTK_WIDGET(window_)),
                                                   static_cast<int>(x / scale), static_cast<int>(y / scale));
  if (!m) return current_monitor();
  return monitor_facts(m);
}

void GtkPanelWindow::move_to(std::int32_t x, std::int32_t y) {
  VELMOA_MAIN_THREAD_ONLY();
  // GTK places in logical pixels: physical / scale.
  int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  gtk_window_move(window_, x / scale, y / scale);
}

void GtkPanelWindow::set_inner_size(double width, double height) {
  VELMOA_MAIN_THREAD_ONLY();
  if (!(width >= 1) || !(height >= 1) || width > 1e5 || height > 1e5) return;
  int w = static_cast<int>(std::lround(width)), h = static_cast<int>(std::lround(height));
  if (fixed_size_) fix_size(window_, w, h);
  gtk_window_resize(window_, w, h);
}

void GtkPanelWindow::fix_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

void GtkPanelWindow::become_panel(std::function<void()> on_focus_lost) {
  VELMOA_MAIN_THREAD_ONLY();
  gtk_window_set_keep_above(window_, TRUE);
  gtk_window_stick(window_);
  gtk_window_set_skip_taskbar_hint(window_, TRUE);
  gtk_window_set_skip_pager_hint(window_, TRUE);
  gtk_window_set_accept_focus(window_, TRUE);
  on_focus_lost_ = std::move(on_focus_lost);
  if (!panel_) {
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "realize", G_CALLBACK(on_realize), this);
    watch_x_focus();
  }
  panel_ = true;
}

void GtkPanelWindow::on_realize(GtkWidget*, gpointer self) { static_cast<GtkPanelWindow*>(self)->watch_x_focus(); }

void GtkPanelWindow::watch_x_focus() {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gw || gw == filtered_ || !GDK_IS_X11_WINDOW(gw)) return;
  if (filtered_) {
    gdk_window_remove_filter(filtered_, on_x_event, this);
    g_object_unref(filtered_);
  }
  filtered_ = GDK_WINDOW(g_object_ref(gw));
  int event = 0, error = 0;
  ::Display* dpy = GDK_WINDOW_XDISPLAY(gw);
  if (!XQueryExtension(dpy, "XInputExtension", &xi_opcode_, &event, &error)) xi_opcode_ = -1;
  gdk_window_add_filter(gw, on_x_event, this);
}

GdkFilterReturn GtkPanelWindow::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* p = static_cast<GtkPanelWindow*>(self);
  auto change = focus_change(static_cast<XEvent*>(xevent), p->xi_opcode_);
  if (!change) return GDK_FILTER_CONTINUE;
  // GDK turns this very event into its focus event (if any) right after
  // the filters: say what caused it.
  p->next_focus_out_by_grab_ = !change->in && caused_by_grab(change->mode);
  // The focus leaves while a grab is on: GDK reports nothing now nor when
  // the grab ends (the focus went elsewhere), so this is the loss. Handled
  // from the main loop, not inside the event's translation.
  if (!change->in && change->mode == NotifyWhileGrabbed && concerns_the_window(change->detail) && !p->loss_idle_)
    p->loss_idle_ = g_idle_add(on_loss_during_grab, p);
  return GDK_FILTER_CONTINUE;
}

gboolean GtkPanelWindow::on_loss_during_grab(gpointer self) {
  auto* p = static_cast<GtkPanelWindow*>(self);
  p->loss_idle_ = 0;
  p->report_focus_loss();
  return G_SOURCE_REMOVE;
}

gboolean GtkPanelWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
  auto* p = static_cast<GtkPanelWindow*>(self);
  bool by_grab = p->next_focus_out_by_grab_;
  p->next_focus_out_by_grab_ = false;
  // Lent to a grab, the focus comes back when it ends.
  if (!by_grab) p->report_focus_loss();
  return FALSE;
}

void GtkPanelWindow::report_focus_loss() {
  if (on_focus_lost_) on_focus_lost_();
}

bool GtkPanelWindow::is_visible() const {
  VELMOA_MAIN_THREAD_ONLY();
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}

void GtkPanelWindow::show_focused(std::uint32_t event_time) {
  VELMOA_MAIN_THREAD_ONLY();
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
  if (GtkWidget* focus = content_ ? content_ : gtk_bin_get_child(GTK_BIN(window_))) gtk_widget_grab_focus(focus);
}

void GtkPanelWindow::hide() {
  VELMOA_MAIN_THREAD_ONLY();
  gtk_widget_hide(GTK_WIDGET(window_));
}

}  // namespace velmoa::host::gtk
