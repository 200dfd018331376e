#!/usr/bin/env python3
"""How much of a window each presented frame repaints, from X damage events.

    bash scripts/with-virtual-desktop.sh python3 bench/damage_probe.py --html PAGE.html [--seconds 10]
    bash scripts/with-virtual-desktop.sh python3 bench/damage_probe.py --practice [build/velmoa]

--html shows PAGE in a bare GTK + WebKitGTK window with the panel's web view
settings (460 x 640, acceleration never) and measures it once it has run for
two seconds. --practice starts the program with a fresh profile, presses
Begin, waits for the intro to pass and measures the running practice.
Either prints the frames per second, the mean area repainted per frame (in
pixels and as a share of the window), the share of frames that repaint more
than half the window, the bounding box of all damage, and the CPU of the
process tree beside it. The damage is read as raw rectangles: what WebKit
hands GTK to draw again, as the compositor sees it.
"""
import argparse
import ctypes
import os
import select
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import page_cost as pc  # noqa: E402  (the same drivers of the panel)

GI_PYTHON = "/usr/bin/python3"

SHOW = r"""
import sys, signal, gi
gi.require_version("Gdk", "3.0"); gi.require_version("Gtk", "3.0"); gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, GLib, Gtk, WebKit2
win = Gtk.Window(title="Velmoa damage probe")
win.set_default_size(460, 640); win.set_resizable(False); win.set_decorated(False); win.set_keep_above(True)
v = win.get_screen().get_rgba_visual()
if v is not None: win.set_visual(v)
win.set_app_paintable(True)
s = WebKit2.Settings(); s.set_enable_javascript(True)
s.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
view = WebKit2.WebView(settings=s); view.set_background_color(Gdk.RGBA(0, 0, 0, 0))
win.add(view); win.connect("destroy", Gtk.main_quit)
view.load_uri("file://" + sys.argv[1]); win.show_all()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: (Gtk.main_quit(), False)[1])
Gtk.main()
"""


class Damage(pc.Display):
    def frames(self, window, seconds):
        """Per frame (a burst of damage at least 4 ms after the last), the
        rectangles damaged."""
        damage = self.xd.XDamageCreate(self.dpy, window, 0)  # raw rectangles
        self.x.XFlush(self.dpy)
        event = ctypes.create_string_buffer(192)
        out = []
        last = 0.0
        end = time.monotonic() + seconds
        fd = self.x.XConnectionNumber(self.dpy)
        while time.monotonic() < end:
            select.select([fd], [], [], 0.05)
            while self.x.XPending(self.dpy):
                self.x.XNextEvent(self.dpy, event)
                kind = ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0]
                if kind != self.damage_notify:
                    continue
                now = time.monotonic()
                if now - last > 0.004:
                    out.append([])
                last = now
                x, y, w, h = ctypes.cast(ctypes.addressof(event) + 64, ctypes.POINTER(ctypes.c_short * 4))[0]
                out[-1].append((x, y, w & 0xFFFF, h & 0xFFFF))
        self.xd.XDamageDestroy(self.dpy, damage)
        self.x.XFlush(self.dpy)
        return out


def area(rects):
    """Pixels covered by the rectangles (overlaps counted once)."""
    cells = set()
    for x, y, w, h in rects:
        for yy in range(y, y + h, 4):
            for xx in range(x, x + w, 4):
                cells.add((xx // 4, yy // 4))
    return 16 * len(cells)


def report(frames, seconds, cpu, full):
    areas = [area(f) for f in frames]
    n = len(frames)
    mean = sum(areas) / n if n else 0
    big = sum(1 for a in areas if a > full / 2)
    xs = [r for f in frames for r in f]
    box = (min(r[0] for r in xs), min(r[1] for r in xs), max(r[0] + r[2] for r in xs),
           max(r[1] + r[3] for r in xs)) if xs else None
    print(f"frames {n / seconds:.1f}/s, repainted per frame {mean:.0f} px ({100 * mean / full:.1f} % of the window),"
          f" frames over half the window {100 * big / max(n, 1):.0f} %, all damage within {box},"
          f" CPU {100 * cpu / seconds:.1f} % of a core (load {os.getloadavg()[0]:.2f})")
    sizes = {}
    for f in frames:
        for r in f:
            sizes[(r[2], r[3])] = sizes.get((r[2], r[3]), 0) + 1
    common = sorted(sizes.items(), key=lambda kv: -kv[1])[:8]
    print("  commonest rectangles (w x h: count): " + ", ".join(f"{w}x{h}: {c}" for (w, h), c in common))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("app", nargs="?", default=os.path.join(pc.ROOT, "build", "velmoa"))
    ap.add_argument("--html")
    ap.add_argument("--practice", action="store_true")
    ap.add_argument("--seconds", type=float, default=10.0)
    args = ap.parse_args()
    disp = Damage()
    if args.html:
        proc = subprocess.Popen([GI_PYTHON, "-c", SHOW, os.path.abspath(args.html)])
        try:
            win = pc.find_window("Velmoa damage probe", proc)
            time.sleep(2)
            c0 = pc.tree_cpu(proc.pid)
            frames = disp.frames(win, args.seconds)
            report(frames, args.seconds, pc.tree_cpu(proc.pid) - c0, 460 * 640)
        finally:
            pc.stop(proc)
        return 0
    home, env = pc.fresh_profile()
    proc = subprocess.Popen([args.app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        win = pc.find_window("Velmoa", proc)
        pc.wait_painted(disp, win, time.monotonic())
        time.sleep(2.5)
        c0 = pc.tree_cpu(proc.pid)
        frames = disp.frames(win, args.seconds)
        print("start screen:")
        report(frames, args.seconds, pc.tree_cpu(proc.pid) - c0, 460 * 640)
        if args.practice:
            begin = pc.find_begin(disp, win)
            pc.click(win, *begin)
            disp.wait_frames(win, 1.3 * 20 + 3 * 20 + 20, 1.3 + 3 + 1)
            c0 = pc.tree_cpu(proc.pid)
            frames = disp.frames(win, args.seconds)
            print("running practice:")
            report(frames, args.seconds, pc.tree_cpu(proc.pid) - c0, 460 * 640)
    finally:
        pc.stop(proc)
    return 0


if __name__ == "__main__":
    sys.exit(main())
