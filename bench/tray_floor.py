#!/usr/bin/env python3
"""A small Python + GTK 3 tray program, the memory floor of a hidden panel
for bench/page_cost.py: a tray icon with a menu, a settings window built
and kept hidden, and the X server's idle time read once a second, as a
break reminder written in Python watches for breaks.

    tray_floor.py

Run with Debian's python3 (it has the GObject bindings) under a display;
it stays until it is stopped (SIGTERM).
"""
import ctypes
import ctypes.util
import signal
import sys
import warnings

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


class XScreenSaverInfo(ctypes.Structure):
    _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong), ("event_mask", ctypes.c_ulong)]


def idle_reader():
    """A function reading the idle time in ms, or None without the X extension."""
    try:
        x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        xss = ctypes.CDLL(ctypes.util.find_library("Xss") or "libXss.so.1")
    except OSError:
        return None
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xss.XScreenSaverAllocInfo.restype = ctypes.POINTER(XScreenSaverInfo)
    xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(XScreenSaverInfo)]
    display = x.XOpenDisplay(None)
    if not display:
        return None
    root = x.XDefaultRootWindow(display)
    info = xss.XScreenSaverAllocInfo()

    def read():
        return info.contents.idle if xss.XScreenSaverQueryInfo(display, root, info) else None
    return read


def main():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # Gtk.StatusIcon: still what many trays take
        icon = Gtk.StatusIcon.new_from_icon_name("dialog-information")
    icon.set_tooltip_text("floor")
    menu = Gtk.Menu()
    for label in ("Take a break", "Settings", "Quit"):
        item = Gtk.MenuItem(label=label)
        if label == "Quit":
            item.connect("activate", lambda *_: Gtk.main_quit())
        menu.append(item)
    menu.show_all()
    icon.connect("popup-menu", lambda i, button, time: menu.popup(None, None, None, None, button, time))

    settings = Gtk.Window(title="floor settings")
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
    box.pack_start(Gtk.Label(label="Break every"), False, False, 0)
    box.pack_start(Gtk.SpinButton.new_with_range(5, 120, 5), False, False, 0)
    box.pack_start(Gtk.CheckButton(label="Strict breaks"), False, False, 0)
    settings.add(box)
    box.show_all()  # built, never shown

    read = idle_reader()
    state = {"idle": 0}
    if read:
        def tick():
            state["idle"] = read() or 0
            return True
        GLib.timeout_add_seconds(1, tick)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: (Gtk.main_quit(), False)[1])
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
