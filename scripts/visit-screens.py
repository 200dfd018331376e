#!/usr/bin/env python3
"""Walks the real program through every screen of its panel the way a user
reaches them, on the current X display, and saves a screenshot of the panel
on each one:

    visit-screens.py PATH/TO/velmoa OUT_DIR

One run on a fresh profile (a temporary XDG_DATA_HOME): onboarding, the
practice view, My Soul with its pairing modal, the check-in and its result,
a practice (the shortest) ending on the first-session screen and, with a
reading of that practice from a phone paired earlier, on the before-and-after
reveal and the heart-rate trend; then, after showing the panel again from the
tray, a second practice ending on the mood check and its thanks, which closes
the panel. The clicks are the pointer's, by xdotool; every wait polls what
the screen or the app data folder shows, up to a generous deadline.

It needs a tray, a notification server (dunst) and a DNS-SD responder for the
pairing code: scripts/visit-screens.sh gives it all three.
"""
import datetime
import functools
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "desktop"))
from panel_shots import Failure, Shot, panel_origin, panel_window, run  # noqa: E402
import panel_shots  # noqa: E402

DEADLINE = float(os.environ.get("VELMOA_SCREENS_DEADLINE", "90"))
eventually = functools.partial(panel_shots.eventually, deadline=DEADLINE)


def close_to(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


class Desktop:
    def __init__(self, out_dir):
        self.out_dir = out_dir
        self.origin = None
        self.saved = []

    # -- the panel window
    def wait_shown(self):
        win = eventually(panel_window, "the panel to show")
        self.origin = eventually(lambda: panel_origin(win), "the panel's 460 x 640 window")

    def wait_hidden(self, what):
        eventually(lambda: panel_window() is None, what)

    # -- looking
    def shoot(self, png):
        return Shot.grab_png(self.origin, png)

    def wait_screen(self, name, probes, save=True):
        """Waits until every probe (box, colour[, tolerance]) matches and the
        screen has stopped changing (the fade-ins are over), then keeps the
        shot as NAME.png."""
        png = os.path.join(self.out_dir, name + ".png")
        last = [None, None]

        def matches():
            shot = self.shoot(png)
            ok = all(close_to(shot.colour(p[0]), p[1], p[2] if len(p) > 2 else 28) for p in probes)
            last[0] = [shot.colour(p[0]) for p in probes]
            return shot if ok else None

        try:
            shot = eventually(matches, f"the screen '{name}'")
        except Failure:
            raise Failure(f"the screen '{name}' did not show: probes gave {last[0]}, expected "
                          f"{[p[1] for p in probes]} (last shot: {png})")

        # Settled: a few shots in a row change little (snow and breathing
        # orbs never stop, fade-ins do).
        def settled():
            nonlocal shot
            again = self.shoot(png)
            moved = again.changed(shot)
            shot = again
            last[1] = moved
            return moved < 0.02

        eventually(settled, f"the screen '{name}' to settle (last change {last[1]})")
        if not save:
            os.unlink(png)
        else:
            self.saved.append((name, png))
        return shot

    # -- acting
    def click(self, x, y):
        ox, oy = self.origin
        run("xdotool", "mousemove", "--sync", str(ox + x), str(oy + y))
        run("xdotool", "click", "1")
        self.park()

    def key(self, *keys):
        run("xdotool", "key", "--delay", "80", *keys)

    def wheel(self, x, y, down, times):
        ox, oy = self.origin
        run("xdotool", "mousemove", "--sync", str(ox + x), str(oy + y))
        run("xdotool", "click", "--repeat", str(times), "--delay", "40", "5" if down else "4")
        self.park()

    def park(self):
        """The pointer rests in the desktop's bottom-left corner, where
        nothing lights up under it."""
        height = int(run("xdotool", "getdisplaygeometry").split()[1])
        run("xdotool", "mousemove", "--sync", "1", str(height - 2))


# Colours the probes look for (means over small boxes of the panel).
VIOLET_PILL = (100, 52, 150)
WHITE_ORB = (238, 238, 242)
WHITE = (255, 255, 255)


def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def read_lines(path):
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        return []


def utc(delta_s):
    t = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=delta_s)
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def capture(rmssd, at):
    return {"rmssd_ms": rmssd, "sdnn_ms": None, "sample_count": 60, "snr_db": None, "status": "ok", "received_at": at}


def prepare_phone(data, session_id):
    """A phone paired a week ago that measured four earlier practices and the
    one just ended (before 40 ms, after 52 ms: 15% calmer)."""
    write_json(os.path.join(data, "companion_paired_devices.json"), {
        "version": 1,
        "devices": [{"client_id": "phone-1", "client_name": "Ada's iPhone", "paired_at": utc(-7 * 86400),
                     "last_seen": utc(-600), "last_window_sent_at": utc(-300)}],
    })
    readings = []
    for i, (pre, post) in enumerate([(45, 50), (50, 47), (38, 49), (52, 52)]):
        at = utc(-(8 - 2 * i) * 86400)
        readings.append({"session_id": f"earlier-{i}", "first_seen_at": at,
                         "pre": capture(pre, at), "post": capture(post, at)})
    now = utc(-2)
    readings.append({"session_id": session_id, "first_seen_at": now, "pre": capture(40, now), "post": capture(52, now)})
    write_json(os.path.join(data, "companion_hrv_history.json"), {"version": 2, "readings": readings})


def write_json(path, value):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=2)
    os.replace(tmp, path)


def visit(app, d, data):
    """The walk itself; data is the program's app data folder."""
    config = os.path.join(data, "velmoa_config.json")
    events = os.path.join(data, "events.jsonl")
    sessions = os.path.join(data, "sessions.jsonl")

    # A fresh profile: the panel opens by itself on onboarding.
    d.wait_shown()
    d.wait_screen("onboarding-1", [((100, 582, 20, 10), VIOLET_PILL)])
    # Continue, by the mouse: a panel the program shows by itself at the
    # first start need not have the keyboard yet (the pages' browser tests
    # walk the slides by keyboard).
    d.click(230, 587)
    consent_slide = [((100, 523, 20, 10), VIOLET_PILL, 40), ((100, 582, 20, 10), (28, 31, 45))]
    d.wait_screen("onboarding-2", consent_slide)
    # An Enter on the consent slide as it comes up chooses nothing.
    d.key("Return")
    d.wait_screen("onboarding-2-after-enter", consent_slide, save=False)
    if (cfg := read_json(config)) and (cfg.get("analytics_consent") is not None or cfg.get("onboarded")):
        raise Failure(f"an Enter carried over from the first slide chose the consent: {cfg}")
    d.click(230, 528)  # Share anonymous analytics
    # The first notification is on screen; the user closes it.
    eventually(lambda: int(run("dunstctl", "count", "displayed") or b"0") >= 1, "the first notification")
    run("dunstctl", "close-all")
    cfg = eventually(lambda: (c := read_json(config)) and c.get("onboarded") and c, "onboarding to be stored")
    if cfg.get("analytics_consent") is not True or not cfg.get("analytics_id"):
        raise Failure(f"the consent was not stored as given: {cfg}")
    d.wait_screen("practice", [((180, 455, 20, 10), VIOLET_PILL)], save=False)

    # My Soul, from its button; its bottom half with the companion card.
    d.click(20, 21)
    soul = d.wait_screen("soul", [((215, 130, 10, 10), WHITE_ORB), ((185, 504, 20, 8), VIOLET_PILL, 40)])
    d.wheel(230, 400, True, 20)
    d.wait_screen("soul-companion", [((170, 495, 20, 8), (146, 114, 179), 40)])
    d.click(226, 499)  # Pair your iPhone
    pairing = [((120, 220, 10, 10), WHITE, 8), ((335, 430, 10, 10), WHITE, 8)]
    d.wait_screen("pairing", pairing)
    # The keyboard stays in the modal: Tab reaches Cancel, and Enter there
    # cancels. Opened again, Escape cancels it too.
    d.key("Tab", "Return")
    d.wait_screen("soul-companion-again", [((170, 495, 20, 8), (146, 114, 179), 40)], save=False)
    d.click(226, 499)  # Pair your iPhone
    d.wait_screen("pairing-again", pairing, save=False)
    d.key("Escape")
    d.wait_screen("soul-companion-escaped", [((170, 495, 20, 8), (146, 114, 179), 40)], save=False)

    # The check-in from its card: "Sometimes" four times is 2 + 2 + 2 + 2
    # with the middle two reversed, 8.
    d.wheel(230, 300, False, 20)
    again = d.wait_screen("soul-top-again", [((215, 130, 10, 10), WHITE_ORB), ((185, 504, 20, 8), VIOLET_PILL, 40)],
                          save=False)
    # Scrolled down and back, the cards look as they did: nothing of the
    # practice view before them, nor of the rows scrolled past, shows
    # through. (Above them the planet follows the load score, which may
    # change meanwhile.)
    if (diff := again.mean_difference(soul, top=270)) > 0.3:
        raise Failure(f"My Soul scrolled back differs from its first look by {diff:.2f} on average: "
                      "earlier drawings show through")
    d.click(226, 509)  # Begin
    d.wait_screen("checkin-question", [((40, 300, 6, 6), (36, 27, 58), 16)])
    for n in range(4):
        if n:
            d.wait_screen(f"checkin-question-{n + 1}", [((40, 300, 6, 6), (36, 27, 58), 16)], save=False)
        d.click(230, 307)  # Sometimes, wherever the question's length puts it
    entry = eventually(lambda: next((e for e in read_lines(events) if e.get("type") == "pss4"), None), "the check-in")
    if entry["meta"] != {"answers": [2, 2, 2, 2], "score": 8}:
        raise Failure(f"the check-in was stored as {entry['meta']}")
    d.wait_screen("checkin-result", [((180, 443, 20, 10), (78, 78, 97), 30)])
    d.click(230, 448)  # See history
    d.wait_screen("soul-history", [((215, 130, 10, 10), WHITE_ORB), ((185, 562, 20, 8), (132, 96, 167), 30)])
    d.click(20, 21)  # Back

    # The shortest practice, picked from the list.
    d.wait_screen("practice-again", [((180, 455, 20, 10), VIOLET_PILL)], save=False)
    d.click(230, 513)  # Try a different one
    picker = [((30, 112, 30, 20), (82, 66, 100), 20)]
    d.wait_screen("picker", picker)
    d.key("Escape")  # closes it
    d.wait_screen("practice-unpicked", [((180, 455, 20, 10), VIOLET_PILL)], save=False)
    d.click(230, 513)  # Try a different one
    d.wait_screen("picker-again", picker, save=False)
    d.wheel(230, 400, True, 20)
    d.wait_screen("picker-end", [], save=False)  # scrolled to its end
    d.click(230, 138)  # Be Kind to Yourself
    d.wait_screen("practice-picked", [((180, 455, 20, 10), VIOLET_PILL)], save=False)
    d.click(230, 460)  # Begin
    record = eventually(lambda: next(iter(read_lines(sessions)), None), "the practice to end", deadline=DEADLINE + 60)
    if record.get("technique_name") != "Be Kind to Yourself" or record.get("completed") is not True:
        raise Failure(f"the practice was recorded as {record}")
    d.wait_screen("first-session", [((180, 375, 20, 8), VIOLET_PILL, 40)])

    # The phone's reading of this practice is there before the mood check
    # opens: the reveal takes its place.
    prepare_phone(data, record["session_id"])
    d.click(230, 379)  # Continue
    d.wait_screen("reveal", [((150, 130, 10, 10), (120, 71, 156), 30), ((300, 130, 10, 10), (177, 112, 214), 30)])
    d.click(230, 360)  # the trend: See your soul
    d.wait_screen("soul-from-reveal", [((215, 130, 10, 10), WHITE_ORB)], save=False)
    d.wheel(230, 400, True, 30)
    d.wait_screen("soul-trend", [((170, 287, 20, 8), (151, 118, 181), 30), ((53, 229, 6, 6), (58, 195, 106), 30)])
    d.wheel(230, 300, False, 30)
    d.wait_screen("soul-top-after-reveal", [((215, 130, 10, 10), WHITE_ORB)], save=False)
    d.click(20, 21)  # Back
    d.wait_screen("practice-after-reveal", [((180, 455, 20, 10), VIOLET_PILL)], save=False)
    d.click(439, 21)  # Close
    d.wait_hidden("the panel to close")

    # Shown again from the tray: a new practice, with no reading for it.
    tray_click()
    d.wait_shown()
    d.wait_screen("practice-shown-again", [((180, 455, 20, 10), VIOLET_PILL)], save=False)
    d.click(230, 460)  # Begin
    eventually(lambda: len(read_lines(sessions)) >= 2, "the second practice to end", deadline=DEADLINE + 120)
    d.wait_screen("mood-ask", [((120, 387, 10, 10), (166, 113, 74), 30), ((325, 387, 10, 10), (144, 138, 171), 30)])
    d.click(126, 392)  # Tense
    d.wait_screen("mood-thanks", [((215, 270, 10, 10), WHITE_ORB)])
    d.wait_hidden("the panel to close after the thanks")
    completed = [e for e in read_lines(events) if e.get("type") == "session_completed"]
    if len(completed) != 2:
        raise Failure(f"{len(completed)} practices logged as completed, not 2")


def tray_click():
    """A left click on our icon in the panel's tray (the first one)."""
    run("xdotool", "mousemove", "--sync", "16", "16")
    run("xdotool", "click", "1")


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    app, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    home = tempfile.mkdtemp(prefix="velmoa-screens.")
    env = dict(os.environ, XDG_DATA_HOME=os.path.join(home, "data"), XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"))
    data = os.path.join(home, "data", "com.velmoa.breathing")
    log_path = os.path.join(out_dir, "velmoa.log")
    d = Desktop(out_dir)
    status = 1
    with open(log_path, "w") as log:
        proc = subprocess.Popen([app], env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            d.park()
            visit(app, d, data)
            if proc.poll() is not None:
                raise Failure(f"velmoa ended with status {proc.returncode}")
            status = 0
        except Failure as e:
            print(f"FAIL: {e}", file=sys.stderr)
            if proc.poll() is not None:
                print(f"velmoa ended with status {proc.returncode}; its output is in {log_path}", file=sys.stderr)
        finally:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            shutil.rmtree(home, ignore_errors=True)
    for name, png in d.saved:
        print(f"{name}: {png}")
    return status


if __name__ == "__main__":
    sys.exit(main())
