// A minimal GTK program with one tray item: the floor that the start of
// Velmoa is measured against. It stays until it is stopped.
//
// With --read-idle it also reads the X server's idle time once a second, as
// a break-reminder peer watches for breaks: the floor of the hidden panel's
// idle cost (bench/page_cost.py).
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

#include "platform/linux/status_notifier_item.h"

// X11 last: its macros clash with names above.
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>

namespace {

struct IdleWatch {
  Display* display = nullptr;
  XScreenSaverInfo* info = nullptr;
  unsigned long idle_ms = 0;
};

gboolean read_idle(gpointer data) {
  auto* w = static_cast<IdleWatch*>(data);
  if (XScreenSaverQueryInfo(w->display, DefaultRootWindow(w->display), w->info)) w->idle_ms = w->info->idle;
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
  bool watch_idle = argc > 1 && std::strcmp(argv[1], "--read-idle") == 0;
  velmoa::platform::linux_impl::SniTray tray(nullptr);
  velmoa::platform::TrayIconDefinition definition;
  definition.id = "floor";
  definition.tooltip = "floor";
  velmoa::platform::IconPixmap img{22, 22, std::vector<std::uint8_t>(22 * 22 * 4, 255)};
  definition.image = {img};
  auto built = tray.build(definition);
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  IdleWatch watch;
  if (watch_idle) {
    GdkDisplay* gdk = gdk_display_get_default();
    if (!GDK_IS_X11_DISPLAY(gdk)) return 1;
    watch.display = GDK_DISPLAY_XDISPLAY(gdk);
    watch.info = XScreenSaverAllocInfo();
    g_timeout_add_seconds(1, read_idle, &watch);
  }
  gtk_main();
  if (watch.info) XFree(watch.info);
  return 0;
}
