#pragma once
// Namespace linux_impl, not linux: GNU C++ predefines `linux` as a macro.
// The kind of desktop session the program runs in, decided once at start
// from what the environment says (XDG_SESSION_TYPE, XDG_CURRENT_DESKTOP,
// WAYLAND_DISPLAY, DISPLAY) and from which compositor answers: GNOME's
// services on the session bus, the globals a Wayland compositor offers.
// The decision itself is pure; probe() gathers the facts.
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmoa::platform::linux_impl {

enum class SessionKind {
  X11,             // an X server with its window manager
  GnomeWayland,    // GNOME Shell or mutter as the Wayland compositor
  KdeWayland,      // KWin as the Wayland compositor
  WlrootsWayland,  // sway and the other wlroots compositors
  OtherWayland,    // a Wayland compositor of another kind
  NoDisplay,       // neither: a server, a container
};

std::string_view session_kind_name(SessionKind kind);

// What the session shows of itself.
struct SessionFacts {
  std::string session_type;     // XDG_SESSION_TYPE ("x11", "wayland", "tty" or empty)
  std::string current_desktop;  // XDG_CURRENT_DESKTOP, a colon-separated list
  std::string wayland_display;  // WAYLAND_DISPLAY
  std::string display;          // DISPLAY
  bool mutter_idle_monitor = false;  // org.gnome.Mutter.IdleMonitor has an owner
  bool gnome_shell = false;          // org.gnome.Shell has an owner
  bool kwin = false;                 // org.kde.KWin has an owner
  // The interface names of the compositor's globals, when they were read.
  std::optional<std::set<std::string>> wayland_globals;
};

struct Session {
  SessionKind kind = SessionKind::NoDisplay;
  // A Wayland session whose compositor also runs an X server for X clients
  // (Xwayland): DISPLAY is set beside WAYLAND_DISPLAY.
  bool xwayland = false;
  bool wayland() const {
    return kind == SessionKind::GnomeWayland || kind == SessionKind::KdeWayland ||
           kind == SessionKind::WlrootsWayland || kind == SessionKind::OtherWayland;
  }
  bool operator==(const Session&) const = default;
};

// The session for these facts. A Wayland display wins over DISPLAY (under
// Wayland, DISPLAY is Xwayland's), unless XDG_SESSION_TYPE says x11; the
// compositor is named by its services or globals first, then by
// XDG_CURRENT_DESKTOP.
Session decide_session(const SessionFacts& facts);

// The environment's facts and, when a Wayland display is named, which of
// GNOME's and KDE's services own their names on the session bus (a failed
// bus connection answers no for each). Wayland globals are not read here.
SessionFacts probe_session_facts();

}  // namespace velmoa::platform::linux_impl
