#!/usr/bin/env python3
"""The desktop's "reduce animation" setting in the real program's web view.

    reduced_motion.py PATH/TO/velmoa

On the current X display (a bare virtual desktop), the program starts twice
with a fresh profile of its own that asks it to show its panel: once with
gtk-enable-animations=false in its GTK settings (what GNOME's "Reduce
animation" and KDE's animation speed write), once with it true. Each time
it counts the panel's pixels that change over one second on the start
screen, then in a running practice (Box Breath, after its intro), and
prints the figures. With the setting the start screen holds still and the
practice changes only where its ring, words and colour guide it; without it
both move. Every wait polls the screen, up to a deadline.
"""
import functools
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "scripts", "desktop"))
from panel_shots import PANEL_W, Failure, Shot, run, shown_panel_origin  # noqa: E402
import panel_shots  # noqa: E402

DEADLINE = float(os.environ.get("VELMOA_MOTION_DEADLINE", "120"))
eventually = functools.partial(panel_shots.eventually, deadline=DEADLINE)
# the Begin button's violet, a box in the middle of it
BEGIN = (180, 455, 20, 10)
VIOLET = (100, 52, 150)


def a_second_apart(origin):
    before = Shot.grab(origin)
    time.sleep(1.0)  # the interval measured, not a wait for anything
    return before, Shot.grab(origin)


# In a practice: the field above the words, where only the particles move
# (the background's colour moves there too, by less than the tolerance in a
# second), and the top edge, where the progress ring runs.
FIELD = (4, 20, PANEL_W - 8, 350)
# Held still, at most one in this many of the pixels that move with the
# animations may change.
STILL_SHARE = 50
RING = (0, 0, PANEL_W, 4)


def profile(root, animations):
    home = os.path.join(root, "animations-" + animations)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"))
    gtk = os.path.join(home, "config", "gtk-3.0")
    os.makedirs(gtk)
    with open(os.path.join(gtk, "settings.ini"), "w") as f:
        f.write(f"[Settings]\ngtk-enable-animations={animations}\n")
    data = os.path.join(home, "data", "com.velmoa.breathing")
    os.makedirs(data)
    with open(os.path.join(data, ".show_panel_on_next_launch"), "w") as f:
        f.write("1")
    with open(os.path.join(data, "velmoa_config.json"), "w") as f:
        json.dump({"onboarded": True}, f)
    return env


def measure(app, env, log):
    proc = subprocess.Popen([app], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        origin = eventually(shown_panel_origin, "the panel's 460 x 640 window")

        def begin_shown():
            m = Shot.grab(origin).mean(BEGIN)
            return all(abs(p - q) <= 20 for p, q in zip(m, VIOLET))

        eventually(begin_shown, "the start screen's Begin button")
        a, b = a_second_apart(origin)
        start = a.changed_pixels(b, 0)

        run("xdotool", "mousemove", "--sync", str(origin[0] + 230), str(origin[1] + 460), "click", "1")
        # the practice runs once its ring has set out along the top edge (it
        # comes to the edge's right end some 10 s later)
        def ring_set_out():
            shot = Shot.grab(origin)
            return sum(shot.mean((24, 0, 24, 3))) > sum(shot.mean((400, 0, 24, 3))) + 30

        eventually(ring_set_out, "the practice's ring")
        run("xdotool", "mousemove", "--sync", "1", "1")
        a, b = a_second_apart(origin)
        return start, a.changed_pixels(b, 24, FIELD), a.changed_pixels(b, 4, RING)
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    app = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix="velmoa-motion.")
    figures = {}
    try:
        for animations in ("false", "true"):
            with open(os.path.join(root, f"velmoa-{animations}.log"), "w") as log:
                figures[animations] = measure(app, profile(root, animations), log)
            print(f"gtk-enable-animations={animations}: pixels changed in one second: start screen "
                  f"{figures[animations][0]}; running practice: its field {figures[animations][1]}, "
                  f"its ring {figures[animations][2]}", flush=True)
        still_start, still_field, still_ring = figures["false"]
        start, field, _ = figures["true"]
        failures = []
        # Held still, a screen may still change a few pixels in a second (a
        # colour's step, a glyph's edge drawn again): far fewer than one in
        # fifty of those that change with the animations, which moves
        # thousands.
        if still_start * STILL_SHARE > start:
            failures.append(f"the start screen moved with reduced animation ({still_start} pixels of {start})")
        if still_field * STILL_SHARE > field:
            failures.append(f"the particles moved with reduced animation ({still_field} pixels of {field})")
        if still_ring == 0:
            failures.append("the ring stood still with reduced animation")
        if start < 1000 or field < 100:
            failures.append(f"without the setting the screens hardly moved ({start}, {field} pixels): nothing measured")
        for f in failures:
            print("FAIL: " + f, file=sys.stderr)
        return 1 if failures else 0
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        for name in sorted(os.listdir(root)):
            if name.endswith(".log"):
                with open(os.path.join(root, name), errors="replace") as f:
                    print(f"--- {name}\n{f.read()[-3000:]}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
