// Input for KWin from outside: moves the pointer by one pixel through
// org_kde_kwin_fake_input, which KWin offers only to programs that a desktop
// entry with X-KDE-Wayland-Interfaces allows. Exits 0 once KWin has taken
// the motion, 1 when it offers no fake input.
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fake-input-client.h"

namespace {

org_kde_kwin_fake_input* fake_input = nullptr;

void on_global(void*, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0)
    fake_input = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, version < 4 ? version : 4));
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {on_global, on_global_remove};

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "no Wayland compositor answers\n");
    return 1;
  }
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, nullptr);
  wl_display_roundtrip(display);
  if (!fake_input) {
    std::fprintf(stderr, "the compositor offers this program no org_kde_kwin_fake_input\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(fake_input, "Velmoa tests", "input for the idle test");
  org_kde_kwin_fake_input_pointer_motion(fake_input, wl_fixed_from_int(1), wl_fixed_from_int(0));
  int ok = wl_display_roundtrip(display) >= 0;
  org_kde_kwin_fake_input_destroy(fake_input);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return ok ? 0 : 1;
}
