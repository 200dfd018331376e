#!/usr/bin/python3
"""Does the web view's page process survive a page that animates?

    run.py [--policy default|never] [--seconds 60] [--runs 3] [URL]

Opens the page (by default page.html beside this script) in a transparent
460 x 640 WebKitGTK window like the panel's, once per run, and counts the runs
in which the page process ended. "default" keeps the web view's compositing
with OpenGL, "never" turns it off (what the program does where OpenGL is only
emulated). Run it on a desktop, e.g.
    bash scripts/with-virtual-desktop.sh /usr/bin/python3 bench/webview_crash/run.py --policy default
Prints one line per run and a summary; it never fails on a crash.
"""
import argparse
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, GLib, Gtk, WebKit2  # noqa: E402

ap = argparse.ArgumentParser()
ap.add_argument("--policy", choices=["default", "never"], default="default")
ap.add_argument("--seconds", type=float, default=60)
ap.add_argument("--runs", type=int, default=3)
ap.add_argument("url", nargs="?", default="file://" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "page.html"))
args = ap.parse_args()


def one_run():
    out = {"ended": None, "frames": None}
    win = Gtk.Window()
    win.set_default_size(460, 640)
    win.set_decorated(False)
    visual = win.get_screen().get_rgba_visual()
    if visual:
        win.set_visual(visual)
    win.set_app_paintable(True)
    settings = WebKit2.Settings()
    if args.policy == "never":
        settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
    view = WebKit2.WebView.new_with_settings(settings)
    view.set_background_color(Gdk.RGBA(0, 0, 0, 0))
    win.add(view)
    win.show_all()
    loop = GLib.MainLoop()

    def ended(_v, reason):
        out["ended"] = reason.value_nick
        loop.quit()

    def counted(v, res, _d):
        try:
            out["frames"] = int(v.evaluate_javascript_finish(res).to_int32())
        except GLib.Error:
            pass
        loop.quit()

    def time_up():
        view.evaluate_javascript("window.frames", -1, None, None, None, counted, None)
        return False

    view.connect("web-process-terminated", ended)
    view.load_uri(args.url)
    GLib.timeout_add(int(args.seconds * 1000), time_up)
    loop.run()
    win.destroy()
    return out


crashes = 0
for i in range(args.runs):
    r = one_run()
    if r["ended"]:
        crashes += 1
        print(f"run {i + 1}: the page process ended ({r['ended']})")
    else:
        fps = (r["frames"] or 0) / args.seconds
        print(f"run {i + 1}: alive after {args.seconds:g} s, {fps:.1f} frames/s")
print(f"policy {args.policy}: {crashes} of {args.runs} runs lost the page process")
