/*
 * Decides the kind of desktop session from gathered facts. probe_session_facts reads four
 * environment variables and, only when a Wayland display is named, asks the session bus whether
 * GNOME's and KDE's service names have owners. decide_session first picks no display, X11 or
 * Wayland; wayland_kind then narrows Wayland by bus owners first, Wayland globals next and
 * XDG_CURRENT_DESKTOP last. The decision reads nothing but its argument, so it can be given any
 * facts.
 */
#include "platform/linux/session.h"

#include <gio/gio.h>

#include <cstdlib>
#include <initializer_list>

namespace velmoa::platform::linux_impl {
namespace {

// An unset variable comes back empty, so callers cannot tell it from one set to an empty string.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// XDG_CURRENT_DESKTOP is a list ("ubuntu:GNOME"); a name matches one entry
// whole, ignoring case.
bool desktop_named(std::string_view list, std::initializer_list<std::string_view> names) {
  // Takes one entry at a time. For "sway:wlroots" and {"wlroots"}, "sway" fails on length, the
  // prefix through the colon is dropped, and the last entry matches. An empty list, or the empty
  // entry in "a::b", matches no non-empty name.
  while (!list.empty()) {
    auto colon = list.find(':');
    std::string_view entry = list.substr(0, colon);
    for (std::string_view n : names)
      if (entry.size() == n.size() && g_ascii_strncasecmp(entry.data(), n.data(), n.size()) == 0) return true;
    // The last entry has no colon after it, so find gave npos and the loop ends here.
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return false;
}

bool has_global(const SessionFacts& f, std::string_view name) {
  // False when the globals were never read, which is how probe_session_facts leaves them, as well
  // as when the name is absent.
  return f.wayland_globals && f.wayland_globals->count(std::string(name));
}

bool has_wlroots_global(const SessionFacts& f) {
  if (!f.wayland_globals) return false;
  for (const auto& g : *f.wayland_globals)
    if (g.starts_with("zwlr_")) return true;
  return false;
}

SessionKind wayland_kind(const SessionFacts& f) {
  if (f.mutter_idle_monitor || f.gnome_shell) return SessionKind::GnomeWayland;
  // KWin offers some wlroots protocols too: it is told apart first.
  if (f.kwin || has_global(f, "org_kde_plasma_shell")) return SessionKind::KdeWayland;
  if (has_wlroots_global(f)) return SessionKind::WlrootsWayland;
  const std::string& d = f.current_desktop;
  if (desktop_named(d, {"GNOME", "GNOME-Classic"})) return SessionKind::GnomeWayland;
  if (desktop_named(d, {"KDE"})) return SessionKind::KdeWayland;
  if (desktop_named(d, {"sway", "Hyprland", "river", "Wayfire", "labwc", "wlroots"})) return SessionKind::WlrootsWayland;
  return SessionKind::OtherWayland;
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
  // Asks the bus daemon with a 2000 ms timeout. A failed or timed-out call returns null and counts
  // as no owner.
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (!r) return false;
  gboolean owned = FALSE;
  g_variant_get(r, "(b)", &owned);
  g_variant_unref(r);
  return owned;
}

}  // namespace

std::string_view session_kind_name(SessionKind kind) {
  switch (kind) {
    case SessionKind::X11: return "X11";
    case SessionKind::GnomeWayland: return "GNOME on Wayland";
    case SessionKind::KdeWayland: return "KDE Plasma on Wayland";
    case SessionKind::WlrootsWayland: return "a wlroots compositor on Wayland";
    case SessionKind::OtherWayland: return "Wayland";
    case SessionKind::NoDisplay: return "no display";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "no display";
}

Session decide_session(const SessionFacts& f) {
  // Only DISPLAY set gives X11 without Xwayland. Both set with XDG_SESSION_TYPE "wayland" goes to
  // wayland_kind with xwayland true. Both set with "x11" gives plain X11.
  const bool wayland = !f.wayland_display.empty();
  const bool x = !f.display.empty();
  if (!wayland && !x) return {SessionKind::NoDisplay, false};
  if (!wayland || (x && f.session_type == "x11")) return {SessionKind::X11, false};
  return {wayland_kind(f), x};
}

SessionFacts probe_session_facts() {
  SessionFacts f;
  f.session_type = env("XDG_SESSION_TYPE");
  f.current_desktop = env("XDG_CURRENT_DESKTOP");
  f.wayland_display = env("WAYLAND_DISPLAY");
  f.display = env("DISPLAY");
  // Without a Wayland display the bus owners decide nothing, so the bus is not contacted and the
  // three flags stay false.
  if (f.wayland_display.empty()) return f;
  // A session bus that cannot be reached also leaves all three flags false.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    f.mutter_idle_monitor = name_has_owner(bus, "org.gnome.Mutter.IdleMonitor");
    f.gnome_shell = name_has_owner(bus, "org.gnome.Shell");
    f.kwin = name_has_owner(bus, "org.kde.KWin");
    g_object_unref(bus);
  }
  return f;
}

}  // namespace velmoa::platform::linux_impl
