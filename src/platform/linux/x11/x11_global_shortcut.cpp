#include "platform/linux/x11/x11_global_shortcut.h"

#include <gdk/gdk.h>

#include <array>
#include <string>

#include "util/threads.h"

// X11 last: its macros (None, Status, ...) clash with names above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef Status

namespace velmoa::platform::linux_impl {

struct X11GlobalShortcuts::Grab {
  Shortcut shortcut;
  Handler handler;
  ::Display* display = nullptr;
  ::Window root = 0;
  KeyCode keycode = 0;
  unsigned modifiers = 0;
  unsigned ignored = 0;  // the lock keys' modifier bits
  bool down = false;
};

namespace {

// The modifier bit that a key symbol sits on, 0 when it sits on none.
unsigned modifier_of(::Display* dpy, KeySym sym) {
  KeyCode code = XKeysymToKeycode(dpy, sym);
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return 0;
  unsigned mask = 0;
  for (int mod = 0; mod < 8 && !mask; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[mod * map->max_keypermod + k] == code) {
        mask = 1u << mod;
        break;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

std::string error_text(::Display* dpy, int code) {
  std::array<char, 256> buf{};
  XGetErrorText(dpy, code, buf.data(), static_cast<int>(buf.size()));
  return buf.data();
}

// The four variants of a grab: with and without each lock key.
std::vector<unsigned> lock_variants(unsigned ignored_caps, unsigned ignored_num) {
  std::vector<unsigned> v{0u, ignored_caps};
  if (ignored_num && ignored_num != ignored_caps) {
    v.push_back(ignored_num);
    v.push_back(ignored_caps | ignored_num);
  }
  return v;
}

GdkFilterReturn on_root_event(GdkXEvent* gdk_xevent, GdkEvent*, gpointer data) {
  auto* grabs = static_cast<std::vector<std::unique_ptr<X11GlobalShortcuts::Grab>>*>(data);
  auto* xev = static_cast<XEvent*>(gdk_xevent);
  if (xev->type != KeyPress && xev->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = xev->xkey;
  for (auto& g : *grabs) {
    if (key.keycode != g->keycode) continue;
    if (xev->type == KeyPress) {
      unsigned state = key.state & 0xFFu & ~g->ignored;  // modifier bits only, locks aside
      if (state != g->modifiers) continue;
      if (g->down) return GDK_FILTER_REMOVE;  // the key repeats while held
      g->down = true;
      if (g->handler) g->handler(g->shortcut, ShortcutState::Pressed, static_cast<std::uint32_t>(key.time));
    } else {
      // The modifiers may already be up when the key comes up.
      if (!g->down) continue;
      g->down = false;
      if (g->handler) g->handler(g->shortcut, ShortcutState::Released, static_cast<std::uint32_t>(key.time));
    }
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

X11GlobalShortcuts::X11GlobalShortcuts() = default;

X11GlobalShortcuts::~X11GlobalShortcuts() {
  if (filtering_) {
    if (GdkDisplay* gd = gdk_display_get_default())
      gdk_window_remove_filter(gdk_screen_get_root_window(gdk_display_get_default_screen(gd)), on_root_event, &grabs_);
  }
  for (auto& g : grabs_) {
    for (unsigned v : lock_variants(LockMask, g->ignored & ~LockMask))
      XUngrabKey(g->display, g->keycode, g->modifiers | v, g->root);
    XFlush(g->display);
  }
}

Status X11GlobalShortcuts::register_shortcut(const Shortcut& shortcut, Handler handler) {
  VELMOA_MAIN_THREAD_ONLY();
  GdkDisplay* gd = gdk_display_get_default();
  if (!gd || !GDK_IS_X11_DISPLAY(gd)) return err("no X11 display");
  if (shortcut.key < 'A' || shortcut.key > 'Z') return err("unsupported key");
  ::Display* dpy = GDK_DISPLAY_XDISPLAY(gd);

  auto g = std::make_unique<Grab>();
  g->shortcut = shortcut;
  g->handler = std::move(handler);
  g->display = dpy;
  g->root = DefaultRootWindow(dpy);
  g->keycode = XKeysymToKeycode(dpy, XK_a + (shortcut.key - 'A'));
  if (g->keycode == 0) return err(std::string("no key for ") + shortcut.key);

  unsigned super = modifier_of(dpy, XK_Super_L);
  unsigned alt = modifier_of(dpy, XK_Alt_L);
  if (shortcut.super) g->modifiers |= super ? super : Mod4Mask;
  if (shortcut.alt) g->modifiers |= alt ? alt : Mod1Mask;
  if (shortcut.shift) g->modifiers |= ShiftMask;
  if (shortcut.control) g->modifiers |= ControlMask;
  unsigned num = modifier_of(dpy, XK_Num_Lock) & ~g->modifiers;
  g->ignored = LockMask | num;

  // A held key then arrives as presses without releases in between.
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(dpy, True, &detectable);

  const auto variants = lock_variants(LockMask, num);
  gdk_x11_display_error_trap_push(gd);
  for (unsigned v : variants) XGrabKey(dpy, g->keycode, g->modifiers | v, g->root, False, GrabModeAsync, GrabModeAsync);
  int code = gdk_x11_display_error_trap_pop(gd);
  if (code != 0) {
    // Release whatever part was had: a shortcut that works only with Caps Lock on helps nobody.
    gdk_x11_display_error_trap_push(gd);
    for (unsigned v : variants) XUngrabKey(dpy, g->keycode, g->modifiers | v, g->root);
    gdk_x11_display_error_trap_pop_ignored(gd);
    XFlush(dpy);
    return err(error_text(dpy, code));
  }

  grabs_.push_back(std::move(g));
  if (!filtering_) {
    gdk_window_add_filter(gdk_screen_get_root_window(gdk_display_get_default_screen(gd)), on_root_event, &grabs_);
    filtering_ = true;
  }
  return {};
}

}  // namespace velmoa::platform::linux_impl
