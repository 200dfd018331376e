#!/usr/bin/env python3
"""A bare GTK + WebKitGTK window with the panel's web view settings, showing
either a still page or a naive animated one, for the page-cost benchmark.

    bare_page.py bare|naive [--accel never|default|always]
    bare_page.py fresh [--rounds N] [--accel never|default|always]

bare: one still, dark page. naive: 70 circles on a full-window canvas, all
redrawn on every animation frame (the drawing anyone would write first).
SIGUSR1 hides the window, SIGUSR2 shows it again. fresh: what WebKit alone
takes to bring up a page in a new page process, the floor of a showing
after the program let its page go: N times a new web context with its own
data manager and a new web view load the still page from a scheme of the
window's own, and each round prints one line, the seconds from the view's
creation to the page's first request and to the page loaded, then the view
and the context go and the round waits for their processes to end. With
--accel never the view draws without OpenGL, as the program's does where
OpenGL is emulated. Run with Debian's python3 (it
has the GObject bindings) under a display.
"""
import argparse
import os
import signal
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, Gio, GLib, Gtk, WebKit2  # noqa: E402

BARE = """<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; width: 100%; height: 100%; overflow: hidden; background: rgb(27, 24, 32); }
</style></head><body></body></html>"""

NAIVE = """<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; width: 100%; height: 100%; overflow: hidden; background: transparent; }
canvas { display: block; width: 460px; height: 640px; }
</style></head><body><canvas id="c"></canvas><script>
const W = 460, H = 640, dpr = window.devicePixelRatio || 1;
const c = document.getElementById('c');
c.width = W * dpr; c.height = H * dpr;
const g = c.getContext('2d');
g.scale(dpr, dpr);
const dots = Array.from({ length: 70 }, (_, i) => ({ a: i * 2.4, r: 30 + (i * 37) % 120, s: 1.5 + (i % 4) }));
function frame(t) {
  g.fillStyle = 'rgb(27, 24, 32)';
  g.fillRect(0, 0, W, H);
  for (const d of dots) {
    const a = d.a + t / 3000;
    g.beginPath();
    g.arc(W / 2 + Math.cos(a) * d.r, H / 2 + Math.sin(a) * d.r, d.s * 2, 0, Math.PI * 2);
    g.fillStyle = 'rgba(200, 190, 255, 0.6)';
    g.fill();
  }
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
</script></body></html>"""

POLICIES = {
    "never": WebKit2.HardwareAccelerationPolicy.NEVER,
    "always": WebKit2.HardwareAccelerationPolicy.ALWAYS,
}


def children():
    """The pids of this process's children (its WebKit processes)."""
    me = str(os.getpid())
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[1] == me:
                    out.append(int(name))
        except OSError:
            pass
    return out


def fresh(win, settings, rounds):
    """The fresh mode's rounds, one line each on stdout."""
    state = {"round": 0}

    def answer(request):
        if "request" not in state:
            state["request"] = time.monotonic() - state["t0"]
        body = GLib.Bytes.new(BARE.encode())
        request.finish(Gio.MemoryInputStream.new_from_bytes(body), body.get_size(), "text/html")

    def loaded(view, event):
        if event != WebKit2.LoadEvent.FINISHED:
            return
        print(f"fresh {state['request']:.4f} {time.monotonic() - state['t0']:.4f}", flush=True)
        GLib.idle_add(drop)

    def drop():
        win.remove(state.pop("view"))
        state.pop("context")
        state["round"] += 1
        GLib.timeout_add(20, wait_gone)
        return False

    def wait_gone():
        if children():
            return True
        if state["round"] >= rounds:
            Gtk.main_quit()
        else:
            start()
        return False

    def start():
        state.pop("request", None)
        state["t0"] = time.monotonic()
        data = WebKit2.WebsiteDataManager.new_ephemeral()
        context = WebKit2.WebContext(website_data_manager=data)
        context.set_cache_model(WebKit2.CacheModel.DOCUMENT_VIEWER)
        context.register_uri_scheme("bench", answer)
        view = WebKit2.WebView(web_context=context, settings=settings)
        view.set_background_color(Gdk.RGBA(0, 0, 0, 0))
        view.connect("load-changed", loaded)
        state.update(view=view, context=context)
        win.add(view)
        view.show()
        view.load_uri("bench://page/index.html")

    win.show()
    start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("page", choices=["bare", "naive", "fresh"])
    ap.add_argument("--accel", choices=["never", "default", "always"], default="never")
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()

    # The panel's window: 460 x 640, frameless, transparent, always on top.
    win = Gtk.Window(title="Velmoa bench page")
    win.set_default_size(460, 640)
    win.set_resizable(False)
    win.set_decorated(False)
    win.set_keep_above(True)
    visual = win.get_screen().get_rgba_visual()
    if visual is not None:
        win.set_visual(visual)
    win.set_app_paintable(True)

    settings = WebKit2.Settings()
    settings.set_enable_javascript(True)
    settings.set_enable_developer_extras(False)
    settings.set_javascript_can_open_windows_automatically(False)
    if args.accel in POLICIES:
        settings.set_hardware_acceleration_policy(POLICIES[args.accel])
    win.connect("destroy", Gtk.main_quit)
    if args.page == "fresh":
        fresh(win, settings, args.rounds)
        Gtk.main()
        return 0

    context = WebKit2.WebContext.new()
    context.set_cache_model(WebKit2.CacheModel.DOCUMENT_VIEWER)
    view = WebKit2.WebView(web_context=context, settings=settings)
    view.set_background_color(Gdk.RGBA(0, 0, 0, 0))
    win.add(view)
    view.load_html(BARE if args.page == "bare" else NAIVE, "about:blank")
    win.show_all()

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, lambda: (win.hide(), True)[1])
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, lambda: (win.show(), True)[1])
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: (Gtk.main_quit(), False)[1])
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
