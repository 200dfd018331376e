#!/usr/bin/env python3
"""Opens a page in WebKitGTK and prints the JSON answer of one async call.

    webkit_eval.py URL 'return await someFunction();'

Run under a display (for example xvfb-run). Used by the page benchmarks to
measure in the desktop's own web view, with hardware acceleration off as the
program chooses it where OpenGL is emulated (VELMOA_WEBKIT_ACCEL=default
leaves WebKit's own choice).
"""
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

url, body = sys.argv[1], sys.argv[2]
win = Gtk.Window()
win.set_default_size(460, 640)
settings = WebKit2.Settings()
if os.environ.get("VELMOA_WEBKIT_ACCEL", "never") == "never":
    settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
view = WebKit2.WebView(settings=settings)
win.add(view)
win.show_all()
result = {"code": 1}


def done(v, res, _data):
    try:
        value = v.call_async_javascript_function_finish(res)
        print(value.to_json(0))
        result["code"] = 0
    except GLib.Error as e:
        print(f"webkit: {e.message}", file=sys.stderr)
    Gtk.main_quit()


def start():
    view.call_async_javascript_function(body, -1, None, None, None, None, done, None)
    return False


def on_load(v, event):
    if event == WebKit2.LoadEvent.FINISHED:
        GLib.timeout_add(300, start)


view.connect("load-changed", on_load)
view.load_uri(url)
GLib.timeout_add_seconds(900, lambda: (print("webkit: timed out", file=sys.stderr), Gtk.main_quit()))
Gtk.main()
sys.exit(result["code"])
