#include "platform/linux/x11/x11_screen_facts.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>

namespace velmoa::platform::linux_impl {

X11ScreenFacts::X11ScreenFacts() : display_(XOpenDisplay(nullptr)) {
  int opcode = 0, event = 0, error = 0;
  xwayland_ = display_ && XQueryExtension(display_, "XWAYLAND", &opcode, &event, &error);
}

X11ScreenFacts::~X11ScreenFacts() {
  if (display_) XCloseDisplay(display_);
}

std::optional<ScreenFacts::Point> X11ScreenFacts::pointer() {
  // Xwayland learns where the pointer is only while it is over an X window:
  // over the shell's top bar its answer is wherever the pointer last left one.
  if (!display_ || xwayland_) return std::nullopt;
  Window root_return, child;
  int rx, ry, wx, wy;
  unsigned mask;
  if (!XQueryPointer(display_, DefaultRootWindow(display_), &root_return, &child, &rx, &ry, &wx, &wy, &mask))
    return std::nullopt;
  return Point{rx, ry};
}

int X11ScreenFacts::work_area_top() {
  if (!display_) return 0;
  Window root = DefaultRootWindow(display_);
  auto cardinals = [&](const char* name) -> std::vector<long> {
    Atom atom = XInternAtom(display_, name, True);
    std::vector<long> out;
    if (atom == None) return out;
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, root, atom, 0, 1024, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
            Success &&
        data && format == 32) {
      auto* values = reinterpret_cast<long*>(data);  // format 32 comes as long
      out.assign(values, values + n);
    }
    if (data) XFree(data);
    return out;
  };
  std::vector<long> area = cardinals("_NET_WORKAREA");
  if (area.size() < 4) return 0;
  std::vector<long> desktop = cardinals("_NET_CURRENT_DESKTOP");
  std::size_t d = desktop.empty() ? 0 : static_cast<std::size_t>(desktop[0]);
  if ((d + 1) * 4 > area.size()) d = 0;
  return static_cast<int>(area[d * 4 + 1]);
}

double X11ScreenFacts::scale() {
  const char* s = std::getenv("GDK_SCALE");
  if (!s) return 1;
  int v = std::atoi(s);
  return v >= 1 ? v : 1;
}

bool X11ScreenFacts::xembed_tray_present() {
  if (!display_) return false;
  std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display_));
  Atom atom = XInternAtom(display_, name.c_str(), False);
  return XGetSelectionOwner(display_, atom) != None;
}

}  // namespace velmoa::platform::linux_impl
