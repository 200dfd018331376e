// A plain window of the desktop's own kind (run with GDK_BACKEND=wayland: a
// native Wayland window), maximized and filled with one colour. Prints
// "focused" on standard output each time it gets the
// keyboard focus.
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <cstdio>

namespace {

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  std::puts("focused");
  std::fflush(stdout);
  return FALSE;
}

gboolean on_draw(GtkWidget* w, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, 1.0, 0.0, 1.0);
  cairo_paint(cr);
  (void)w;
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "native window");
  gtk_window_set_default_size(GTK_WINDOW(win), 1280, 768);
  gtk_window_maximize(GTK_WINDOW(win));
  g_signal_connect(win, "draw", G_CALLBACK(on_draw), nullptr);
  g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(win);
  std::printf("backend %s\n", GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) ? "wayland" : "other");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
