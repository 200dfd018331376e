#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
// Screen facts read from the X server: the pointer (not known under
// Xwayland, which sees it only over X windows), the work area's top
// (_NET_WORKAREA, which the window manager shrinks by the panels' struts) and
// the scale GDK uses (GDK_SCALE).
#include "platform/linux/status_notifier_item.h"

typedef struct _XDisplay Display;

namespace velmoa::platform::linux_impl {

class X11ScreenFacts : public ScreenFacts {
 public:
  // Opens a connection of its own to the display in DISPLAY; without one
  // every answer is "not known".
  X11ScreenFacts();
  ~X11ScreenFacts() override;

  std::optional<Point> pointer() override;
  int work_area_top() override;
  double scale() override;

  // True when an XEmbed tray manager owns _NET_SYSTEM_TRAY_S<screen>.
  bool xembed_tray_present();

 private:
  Display* display_ = nullptr;
  bool xwayland_ = false;  // the X server of a Wayland compositor
};

}  // namespace velmoa::platform::linux_impl
