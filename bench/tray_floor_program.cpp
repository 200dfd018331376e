// A minimal GTK program with one tray item: the floor that the start of
// Velmoa is measured against. It stays until it is stopped.
#include <gtk/gtk.h>

#include <cstdio>

#include "platform/linux/status_notifier_item.h"

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) return 1;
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
  gtk_main();
  return 0;
}
