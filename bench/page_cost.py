#!/usr/bin/env python3
"""What the panel's page costs the machine, against pages measured in the same run.

    bash scripts/with-virtual-desktop.sh python3 bench/page_cost.py [build/velmoa]
    ... bench/page_cost.py --survive 5 --minutes 10 [build/velmoa]

Starts the real program with a fresh profile, lets it show its panel and
drives it with the pointer (xdotool): the start screen, a running practice and
a paused practice, each measured over a window of --seconds (30): CPU seconds
of the whole process tree (the program, its web and network processes), the
frames per second its window presents (X damage events) and the PSS of the
tree. Beside it, in the same run: a naive page of 70 canvas circles at 60 fps
and a bare still page, both in a bare GTK + WebKitGTK window with the panel's
web view settings (bench/bare_page.py), and a native tray peer that reads the
idle time once a second (bench/tray_floor_program --read-idle, built with the
benchmarks).
Each figure of these states is the median of --runs (3) runs.

Then one program for the hidden rows (--no-memory leaves it out): hidden and
idle when fresh, within the while the program keeps a hidden page
(--release-after, 120 s: PSS 55 s after hiding, CPU over the 50 s before);
after the while, once the page and network processes have gone (PSS, and
the CPU over --hidden-seconds, 120); shown again (show -> painted after the
while); --practices (3) practices run back to back to their end, each
followed by hiding and showing the panel as a user does; PSS --settle (60) s
after the last hiding and the CPU over the 50 s before; shown again (show ->
painted within the while); and the CPU of a panel hidden from the tray in the
middle of a practice. Each hidden PSS comes with its anonymous part and the
number of other WebKit processes on the machine (PSS shares pages with
them: compare only readings with the same neighbours), beside a small Python
+ GTK tray program (bench/tray_floor.py), the native tray peer and the bare
WebKit window hidden, all measured in the same run. Exec -> page painted is timed for the program and the
bare page, and, once at the end, a fresh clone of this checkout -> its panel
shown by scripts/run.sh (--no-clone leaves that out).

Then --showings (3) rounds of showings timed step by step in a program
whose while is --showings-while (8) s: after the while and within it, asked
by a click on the tray icon and by a later start; the program notes each of
its steps through bench/show_probe.so (built with the benchmarks), preloaded
into it, and the report gives the seconds from the request to each, to the
page and network processes started and to the page painted over the desktop.
Pin the whole run to two cores on a shared machine (taskset -c A,B ...).

The report prints each state beside its floor with their ratio and goal, and
the machine's load beside each figure: the machine may be shared, so read
figures measured under load as such. Figures only: the exit status is 0
whenever the measuring worked. A quick run: --runs 1 --no-clone.

Every practice plays one ambient track, --track (serene.mp3 unless "random",
the program's own pick; the program takes it from VELMOA_AMBIENT_TRACK): the
tracks cost tens of MB apart, so runs compare only with the same track.
--smaps DIR writes each measured state's PSS by process and mapping, to tell
what grew between two states.

--survive N runs N loops of --minutes of practices instead (one start of the
program per loop; each practice runs to its end, then a click on the desktop
hides the panel and a second start shows it again) and counts the page
processes that ended.
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import shutil
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CLK = os.sysconf("SC_CLK_TCK")
GI_PYTHON = "/usr/bin/python3"  # Debian's, with the GObject bindings


# ---------------------------------------------------------------- processes


def _stat(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            s = f.read().decode("latin-1")
    except OSError:
        return None
    rest = s[s.rindex(")") + 2:].split()
    # "ended": the CPU of its children that have ended and been waited for
    # (a page process replaced while hidden, say): gone from /proc, their
    # time moves to their parent's record.
    return {"ppid": int(rest[1]), "cpu": (int(rest[11]) + int(rest[12])) / CLK,
            "ended": (int(rest[13]) + int(rest[14])) / CLK, "comm": s[s.index("(") + 1:s.rindex(")")]}


def tree(root):
    """The pid and its descendants, with their stat records."""
    stats = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            st = _stat(int(name))
            if st:
                stats[int(name)] = st
    out = {}
    todo = [root]
    while todo:
        p = todo.pop()
        if p in stats and p not in out:
            out[p] = stats[p]
            todo.extend(c for c, st in stats.items() if st["ppid"] == p)
    return out


def tree_cpu(root):
    return sum(st["cpu"] + st["ended"] for st in tree(root).values())


def tree_pss_mb(root):
    total = 0
    for pid in tree(root):
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024


def web_processes(root):
    return sorted(p for p, st in tree(root).items() if st["comm"].startswith("WebKitWebProces"))


# Libraries of the graphics stack a hidden tray program need not map: Mesa's
# drivers and libLLVM (loaded by OpenGL, never unloaded), and the speech
# voices WebKit links.
GRAPHICS_LIBRARIES = ("libLLVM", "_dri.so", "libGLX_mesa", "libEGL_mesa", "libflite.so")


def mapped_libraries(pid):
    """Which of GRAPHICS_LIBRARIES the process maps."""
    try:
        with open(f"/proc/{pid}/maps") as f:
            text = f.read()
    except OSError:
        return []
    return [name for name in GRAPHICS_LIBRARIES if name in text]


def other_webkit_processes(root):
    """WebKit's processes on the machine outside the tree of root: PSS
    shares their pages with them, so readings compare only with the same
    neighbours."""
    ours = set(tree(root))
    count = 0
    for name in os.listdir("/proc"):
        if name.isdigit() and int(name) not in ours:
            st = _stat(int(name))
            if st and st["comm"].startswith("WebKit"):
                count += 1
    return count


# ---------------------------------------------------------------- the display


class Display:
    """Pixels of the screen and damage of one window, through Xlib."""

    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.xd = ctypes.CDLL(ctypes.util.find_library("Xdamage") or "libXdamage.so.1")
        x = self.x
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.c_void_p
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        self.xd.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                  ctypes.POINTER(ctypes.c_int)]
        self.xd.XDamageCreate.restype = ctypes.c_ulong
        self.xd.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        self.xd.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        self.xd.XDamageDestroy.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.dpy = x.XOpenDisplay(None)
        if not self.dpy:
            raise SystemExit("page_cost: no display (run it under scripts/with-virtual-desktop.sh)")
        self.root = x.XDefaultRootWindow(self.dpy)
        ev, er = ctypes.c_int(), ctypes.c_int()
        if not self.xd.XDamageQueryExtension(self.dpy, ctypes.byref(ev), ctypes.byref(er)):
            raise SystemExit("page_cost: the display has no DAMAGE extension")
        self.damage_notify = ev.value  # XDamageNotify is event 0 of the extension

    def viewable(self, window):
        """Whether the window is mapped and shown (what `xdotool search
        --onlyvisible` tells), asked on this connection: a showing's timing
        polls it every few milliseconds, and a new xdotool each time would
        take a good part of two cores from the program it times."""
        attrs = ctypes.create_string_buffer(136)  # XWindowAttributes
        if not self.x.XGetWindowAttributes(self.dpy, window, attrs):
            return False
        return ctypes.cast(ctypes.addressof(attrs) + 92, ctypes.POINTER(ctypes.c_int))[0] == 2  # IsViewable

    def pixel(self, px, py):
        img = self.x.XGetImage(self.dpy, self.root, px, py, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not img:
            return None
        data = ctypes.cast(img + 16, ctypes.POINTER(ctypes.c_void_p))[0]  # XImage.data
        value = ctypes.cast(data, ctypes.POINTER(ctypes.c_uint32))[0] & 0xFFFFFF
        self.x.XFree(data)
        self.x.XFree(img)
        return value

    def wait_frames(self, window, frames, seconds, quiet=None, deadline=300.0):
        """Waits until the window has presented `frames` frames and `seconds`
        have passed, or (with `quiet`) until it has presented none for that
        long. A loaded machine draws fewer frames, and the page's clocks move
        at most 50 ms a frame, so a fixed wait would land in another state."""
        start = time.monotonic()
        seen = 0
        quiet_for = 0.0
        while time.monotonic() - start < deadline:
            n = round(self.count_frames(window, 0.5) * 0.5)
            seen += n
            quiet_for = 0.0 if n else quiet_for + 0.5
            waited = time.monotonic() - start
            if seen >= frames and waited >= seconds:
                return
            if quiet is not None and quiet_for >= quiet and waited >= seconds:
                return
        if quiet is not None:
            return  # it never came to rest: measure it as it is
        raise RuntimeError(f"no {frames} frames within {deadline:.0f} s")

    def count_frames(self, window, seconds):
        """Frames the window presented: bursts of damage at least 4 ms apart."""
        damage = self.xd.XDamageCreate(self.dpy, window, 3)  # report non-empty
        self.x.XFlush(self.dpy)
        event = ctypes.create_string_buffer(192)
        frames = 0
        last = 0.0
        end = time.monotonic() + seconds
        fd = self.x.XConnectionNumber(self.dpy)
        while True:
            left = end - time.monotonic()
            if left <= 0:
                break
            select.select([fd], [], [], min(left, 0.1))
            while self.x.XPending(self.dpy):
                self.x.XNextEvent(self.dpy, event)
                kind = ctypes.cast(event, ctypes.POINTER(ctypes.c_int))[0]
                if kind == self.damage_notify:
                    now = time.monotonic()
                    if now - last > 0.004:
                        frames += 1
                    last = now
                    self.xd.XDamageSubtract(self.dpy, damage, 0, 0)
                    self.x.XFlush(self.dpy)
        self.xd.XDamageDestroy(self.dpy, damage)
        self.x.XFlush(self.dpy)
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, event)
        return frames / seconds


def find_window(name, pid=None, timeout=300.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                           capture_output=True, text=True)
        ids = [int(w) for w in r.stdout.split()]
        if ids:
            return ids[-1]
        if pid is not None and pid.poll() is not None:
            raise RuntimeError(f"{name}: the process ended early")
        time.sleep(0.05)
    raise RuntimeError(f"{name}: no window after {timeout:.0f} s")


def geometry(window):
    r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)], capture_output=True, text=True)
    g = dict(line.split("=", 1) for line in r.stdout.split() if "=" in line)
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def wait_painted(disp, window, t0, timeout=300.0, page=False):
    """Seconds from t0 until the window's middle shows something of its own.
    With `page`: something of the panel's page. The panel is see-through
    until its page's first frame (a fresh web view, after the while, shows
    the desktop for a while), so then the pixel is compared with the
    desktop's own background, not with the screen's corner (the top panel's
    colour, which a mapped panel differs from at once)."""
    end = time.monotonic() + timeout
    # the desktop beside the window: the screen's corner, or (page) its
    # bottom-left corner, the bare desktop that a click hides the panel on
    desktop = disp.pixel(5, 790) if page else disp.pixel(1, 1)
    placed = 0.0
    while time.monotonic() < end:
        if time.monotonic() - placed > 0.5:  # the window may still move into place
            x, y, w, h = geometry(window)
            px, py = x + w // 2, y + h // 2
            placed = time.monotonic()
        p = disp.pixel(px, py)
        if p is not None and p != desktop:
            return time.monotonic() - t0
        time.sleep(0.01)
    raise RuntimeError("the window was never painted")


def click(window, x, y):
    subprocess.run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", "1"], check=True)


def find_begin(disp, window, timeout=120.0):
    """The Begin button: the violet band down the middle of the panel, once
    the overlay's entrance has brought it in."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        at = _begin_at(disp, window)
        if at is not None:
            return at
        time.sleep(0.25)
    return None


def _begin_at(disp, window):
    x, y, w, h = geometry(window)
    for dy in range(h // 2, h - 40, 2):
        p = disp.pixel(x + w // 2 - 40, y + dy)
        if p is None:
            continue
        r, g, b = (p >> 16) & 255, (p >> 8) & 255, p & 255
        if r > 60 and b > 90 and g < 0.75 * r:
            return w // 2, dy + 10
    return None


# ---------------------------------------------------------------- runs


def fresh_profile():
    home = tempfile.mkdtemp(prefix="velmoa-bench-home.")
    env = dict(os.environ)
    env.update(HOME=home, XDG_DATA_HOME=f"{home}/.local/share", XDG_CONFIG_HOME=f"{home}/.config",
               XDG_CACHE_HOME=f"{home}/.cache", XDG_STATE_HOME=f"{home}/.local/state")
    data = f"{home}/.local/share/com.velmoa.breathing"
    os.makedirs(data)
    with open(f"{data}/.show_panel_on_next_launch", "w") as f:
        f.write("1")
    with open(f"{data}/velmoa_config.json", "w") as f:
        json.dump({"onboarded": True}, f)
    if TRACK != "random":
        env["VELMOA_AMBIENT_TRACK"] = TRACK
    return home, env


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def end_program(proc, err, home, out):
    """Stops a measured program, keeps whether it was still alive and what it
    wrote on standard error, and removes its home."""
    out["alive"] = proc.poll() is None
    stop(proc)
    err.seek(0)
    out["stderr"] = err.read()
    err.close()
    shutil.rmtree(home, ignore_errors=True)


def cpu_by_process(b0, b1):
    """CPU seconds between two tree() snapshots, by process name. A process
    that ended in between counts under its own name too: its time from the
    first snapshot to its end is what its parent's "ended" record gained,
    less what it had at the first snapshot."""
    out = {}
    for pid, st in b1.items():
        before = b0.get(pid)
        out[st["comm"]] = out.get(st["comm"], 0) + st["cpu"] - (before["cpu"] if before else 0)
        gained = st["ended"] - (before["ended"] if before else 0)
        if not gained:
            continue
        gone = [b for c, b in b0.items() if b["ppid"] == pid and c not in b1]
        names = {b["comm"] for b in gone}
        # one kind of child ended (a page process replaced, say): its name; else the parent's
        key = names.pop() if len(names) == 1 else f"{st['comm']}'s ended children"
        out[key] = out.get(key, 0) + gained - sum(b["cpu"] for b in gone)
    return out


def pss_by_process(root, field="Pss:"):
    """PSS in MB of each process of the tree, by its name (`field` "Pss_Anon:":
    its anonymous part, the heaps and the like, not file or shared pages)."""
    out = {}
    for pid, st in tree(root).items():
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith(field):
                        out[st["comm"]] = out.get(st["comm"], 0) + int(line.split()[1]) / 1024
        except OSError:
            pass
    return out


# --track: the ambient track every practice plays (the program picks one at
# random otherwise, and tracks differ by tens of MB: runs would not compare)
TRACK = "serene.mp3"
SMAPS_DIR = None  # --smaps: where each measured state's mappings are written


def write_mappings(root, label):
    """With --smaps: the PSS of each process of the tree by mapping (file
    mappings by their file, anonymous ones together, the heap apart), largest
    first, in SMAPS_DIR/label.txt, to compare two states mapping by mapping."""
    if not SMAPS_DIR:
        return
    lines = []
    for pid, st in sorted(tree(root).items()):
        by_name = {}
        try:
            with open(f"/proc/{pid}/smaps") as f:
                name = None
                for line in f:
                    head = line.split()
                    if not head:
                        continue
                    if not head[0].endswith(":") or "-" in head[0]:
                        name = head[5] if len(head) > 5 else "[anon]"
                    elif head[0] == "Pss:":
                        by_name[name] = by_name.get(name, 0) + int(head[1])
        except OSError:
            continue
        total = sum(by_name.values())
        lines.append(f"{st['comm']} {pid}: {total / 1024:.1f} MB")
        for name, kb in sorted(by_name.items(), key=lambda kv: -kv[1]):
            if kb >= 256:
                lines.append(f"  {kb / 1024:8.1f}  {name}")
    os.makedirs(SMAPS_DIR, exist_ok=True)
    with open(os.path.join(SMAPS_DIR, f"{label}.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def measure(root, seconds, disp=None, window=None, label=None):
    """CPU and frames over `seconds`; PSS at its end ("pss", by process in
    "pss_parts") and sampled every PSS_SAMPLE_SECONDS meanwhile ("pss_mean",
    "pss_max"): a page's collector lets its heap grow and gives it back in
    rounds, so one reading alone lands anywhere in that saw."""
    load = os.getloadavg()[0]
    samples = []
    done = threading.Event()

    def sample():
        while not done.wait(PSS_SAMPLE_SECONDS):
            samples.append(sum(pss_by_process(root).values()))

    sampler = threading.Thread(target=sample, daemon=True)
    b0 = tree(root)
    sampler.start()
    fps = disp.count_frames(window, seconds) if disp else (time.sleep(seconds) or None)
    done.set()
    sampler.join()
    b1 = tree(root)
    parts = cpu_by_process(b0, b1)
    pss = pss_by_process(root)
    samples.append(sum(pss.values()))
    if label:
        write_mappings(root, label)
    return {"cpu": sum(parts.values()), "seconds": seconds, "fps": fps, "pss": sum(pss.values()), "pss_parts": pss,
            "pss_mean": statistics.mean(samples), "pss_max": max(samples),
            "pss_anon": pss_by_process(root, "Pss_Anon:"), "parts": parts, "load": (load + os.getloadavg()[0]) / 2,
            "others": other_webkit_processes(root), "maps": mapped_libraries(root)}


PSS_SAMPLE_SECONDS = 2.0


def dir_size_mb(path):
    total = 0
    for base, _, files in os.walk(path):
        for f in files:
            try:
                total += os.path.getsize(os.path.join(base, f))
            except OSError:
                pass
    return total / 1e6


def run_program(app, disp, seconds, log, label="run"):
    home, env = fresh_profile()
    err = open(os.path.join(home, "stderr.txt"), "w+")
    t0 = time.monotonic()
    proc = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=err)
    out = {}
    try:
        win = find_window("Velmoa", proc)
        out["painted"] = wait_painted(disp, win, t0)
        time.sleep(2.5)  # the overlay's entrance
        out["start"] = measure(proc.pid, seconds, disp, win, f"{label}-start")
        begin = find_begin(disp, win)
        if begin is None:
            raise RuntimeError("no Begin button on the panel")
        click(win, *begin)
        # the overlay leaves (1.3 s), the intro plays (3 s, at least 60 frames)
        disp.wait_frames(win, 1.3 * 20 + 3 * 20 + 20, 1.3 + 3 + 1)
        out["running"] = measure(proc.pid, seconds, disp, win, f"{label}-running")
        click(win, 230, 320)  # the canvas: pause
        # the label fades out and the colour settles, then frames stop
        disp.wait_frames(win, 10**9, 8, quiet=2, deadline=90)
        out["paused"] = measure(proc.pid, seconds, disp, win, f"{label}-paused")
        click(win, 460 - 8 - 13, 8 + 13)  # Close
        time.sleep(2)
        out["hidden"] = measure(proc.pid, seconds, label=f"{label}-hidden")
        out["webs"] = web_processes(proc.pid)
        out["alive"] = proc.poll() is None
    finally:
        stop(proc)
        err.seek(0)
        out["stderr"] = err.read()
        err.close()
        out["cache_mb"] = dir_size_mb(os.path.join(home, ".cache"))
        out["cache_dirs"] = sorted(os.listdir(os.path.join(home, ".cache"))) if os.path.isdir(
            os.path.join(home, ".cache")) else []
        shutil.rmtree(home, ignore_errors=True)
    log(f"  program: painted {out['painted']:.2f} s, " + ", ".join(
        f"{k} {out[k]['cpu']:.2f} s CPU" for k in ("start", "running", "paused", "hidden")))
    for k in ("start", "running", "paused", "hidden"):
        log(f"    {k}: " + ", ".join(f"{name} {cpu:.2f}" for name, cpu in
                                     sorted(out[k]["parts"].items(), key=lambda kv: -kv[1]) if cpu > 0))
    return out


def run_page(kind, accel, disp, seconds, log, hidden_seconds=None):
    hidden_seconds = hidden_seconds or seconds
    t0 = time.monotonic()
    proc = subprocess.Popen([GI_PYTHON, os.path.join(HERE, "bare_page.py"), kind, "--accel", accel],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = {}
    try:
        win = find_window("Velmoa bench page", proc)
        out["painted"] = wait_painted(disp, win, t0)
        time.sleep(2)
        if kind == "naive":
            out["shown"] = measure(proc.pid, seconds, disp, win)
        else:
            proc.send_signal(signal.SIGUSR1)  # hide
            time.sleep(2)
            out["hidden"] = measure(proc.pid, hidden_seconds)
    finally:
        stop(proc)
    log(f"  {kind} page: painted {out['painted']:.2f} s")
    return out


def run_peer(command, seconds, log, name="tray peer"):
    """A tray peer idle with nothing shown: the native one (bench/tray_floor_program
    --read-idle) or the Python + GTK one (bench/tray_floor.py)."""
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(3)  # started and registered with the tray
        if proc.poll() is not None:
            raise RuntimeError(f"{command[0]} ended at once (status {proc.returncode})")
        out = measure(proc.pid, seconds)
    finally:
        stop(proc)
    log(f"  {name}: {out['cpu']:.2f} s CPU in {seconds:.0f} s, PSS {out['pss']:.1f} MB "
        f"({sum(out['pss_anon'].values()):.1f} anonymous)")
    return out


def tray_activate(pid):
    """A left click on the program's tray item, as the panel's tray sends it
    (no pointer grab, so no focus change on the way): it toggles the panel."""
    subprocess.run(["gdbus", "call", "--session", "--dest", f"org.kde.StatusNotifierItem-{pid}-1", "--object-path",
                    "/StatusNotifierItem", "--method", "org.kde.StatusNotifierItem.Activate", "0", "0"],
                   check=True, capture_output=True, timeout=30)


def wait_hidden(window, timeout=30.0):
    end = time.monotonic() + timeout
    while visible(window):
        if time.monotonic() > end:
            raise RuntimeError("the panel did not hide")
        time.sleep(0.05)


def show_and_time(app, env, disp, window):
    """Shows the hidden panel by a second start of the program. Seconds from
    the request until the panel's middle shows the page, and until its start
    screen shows the Begin button (which enters 1 s after the showing)."""
    t0 = time.monotonic()
    subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    end = t0 + 120
    while not disp.viewable(window):
        if time.monotonic() > end:
            raise RuntimeError("a second start did not show the panel")
        time.sleep(0.01)
    painted = wait_painted(disp, window, t0, page=True)
    while _begin_at(disp, window) is None:
        if time.monotonic() > end:
            raise RuntimeError("the shown panel never drew its start screen")
        time.sleep(0.02)
    return {"painted": painted, "begin": time.monotonic() - t0}


def end_practice(disp, window, proc):
    """Begin, then the practice runs to its end: the panel hides at a click on
    the desktop once it is over (during a practice it stays up)."""
    begin = find_begin(disp, window)
    if begin is None:
        raise RuntimeError("no Begin button on the panel")
    click(window, *begin)
    started = last_try = time.monotonic()
    while proc.poll() is None:
        time.sleep(1)
        waited = time.monotonic() - started
        if waited > 600:
            raise RuntimeError("the practice did not end within 10 minutes")
        if waited > 35 and time.monotonic() - last_try >= 5:
            if try_hide(window):
                return
            last_try = time.monotonic()
    raise RuntimeError(f"the program ended (status {proc.returncode})")


def wait_released(root, timeout):
    """Seconds until the tree holds no WebKit process (the program lets its
    hidden page go, and the network process with it), or None."""
    t0 = time.monotonic()
    while time.monotonic() - t0 < timeout:
        if not any(st["comm"].startswith("WebKit") for st in tree(root).values()):
            return time.monotonic() - t0
        time.sleep(0.5)
    return None


def memory_run(app, disp, practices, settle, hidden_seconds, release_after, log):
    """One program: hidden and idle when fresh, within the while the program
    keeps a hidden page (`release_after` s: PSS at 60 s, CPU over the 50 s
    before); then after the while, once the page and network processes have
    gone (PSS, and the CPU over `hidden_seconds`); shown again (show ->
    painted after the while); `practices` practices back to back, each run
    to its end and followed by hiding and showing as a user does; hidden for
    `settle` s (PSS then, and the CPU over the last 50 s of it); shown again
    (show -> painted within the while); hidden by the tray in the middle of a
    practice (CPU while hidden)."""
    home, env = fresh_profile()
    err = open(os.path.join(home, "stderr.txt"), "w+")
    proc = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=err)
    out = {}
    try:
        win = find_window("Velmoa", proc)
        wait_painted(disp, win, time.monotonic())
        find_begin(disp, win)
        if not try_hide(win):
            raise RuntimeError("the fresh panel did not hide at a click on the desktop")
        hidden_at = time.monotonic()
        time.sleep(5)
        out["fresh"] = measure(proc.pid, min(50.0, release_after - 10), label="hidden-fresh")
        log(f"  hidden fresh: {out['fresh']['cpu']:.2f} s CPU in {out['fresh']['seconds']:.0f} s, "
            f"PSS {out['fresh']['pss']:.1f} MB")
        gone = wait_released(proc.pid, release_after + 120 - (time.monotonic() - hidden_at))
        out["released_after"] = None if gone is None else time.monotonic() - hidden_at
        time.sleep(5)
        out["while"] = measure(proc.pid, hidden_seconds, label="hidden-after-the-while")
        out["while"]["webs"] = web_processes(proc.pid)
        log(f"  after the while (page let go {out['released_after'] or float('nan'):.0f} s after hiding): "
            f"{out['while']['cpu']:.2f} s CPU in {hidden_seconds:.0f} s, PSS {out['while']['pss']:.1f} MB")
        out["show_released"] = show_and_time(app, env, disp, win)
        for i in range(practices):
            end_practice(disp, win, proc)
            log(f"  practice {i + 1} of {practices} ended and hidden")
            if i + 1 < practices:
                time.sleep(1)
                show_and_time(app, env, disp, win)
        out["at_hiding"] = {"pss": tree_pss_mb(proc.pid), "pss_parts": pss_by_process(proc.pid),
                            "pss_anon": pss_by_process(proc.pid, "Pss_Anon:"), "webs": web_processes(proc.pid)}
        write_mappings(proc.pid, "hidden-at-hiding")
        window = min(50.0, settle - 5)
        time.sleep(max(0.0, settle - window))
        out["after"] = measure(proc.pid, window, label="hidden-after")
        out["after"]["webs"] = web_processes(proc.pid)
        log(f"  {settle:.0f} s after hiding: {out['after']['cpu']:.2f} s CPU in its last "
            f"{window:.0f} s, PSS {out['after']['pss']:.1f} MB")
        out["show_after"] = show_and_time(app, env, disp, win)
        # hidden from the tray in the middle of a practice: what the hidden page then does
        begin = find_begin(disp, win)
        if begin is None:
            raise RuntimeError("no Begin button on the panel")
        click(win, *begin)
        disp.wait_frames(win, 1.3 * 20 + 3 * 20 + 100, 1.3 + 3 + 8)
        tray_activate(proc.pid)
        wait_hidden(win)
        time.sleep(2)
        out["mid_practice"] = measure(proc.pid, hidden_seconds, label="hidden-mid-practice")
        log(f"  hidden in a practice: {out['mid_practice']['cpu']:.2f} s CPU in {hidden_seconds:.0f} s")
    except RuntimeError as e:
        # what was measured so far stays; the rest is reported as missing
        out["error"] = str(e)
        log(f"  the hidden rows stopped: {e}")
        shot = os.path.join(tempfile.gettempdir(), f"velmoa-page-cost-{os.getpid()}.png")
        if subprocess.run(["import", "-window", "root", shot], capture_output=True).returncode == 0:
            log(f"  screenshot: {shot}")
    finally:
        end_program(proc, err, home, out)
    return out


# The steps of a showing the program notes through bench/show_probe.so, in
# their order, with what each one ends.
SHOW_STEPS = [("reopen", "a later start's request reaches the program"),
              ("show", "the program shows its window"),
              ("load", "a web view starts loading the page"),
              ("mapped", "the window is on the screen (see-through until its page's first frame)"),
              ("network-process", "the network process starts"),
              ("page-process", "the page process starts"),
              ("request", "the page's first request (its process is up)"),
              ("load-committed", "the page's document arrives"),
              ("load-finished", "the page and its assets loaded"),
              ("message", "the page's script runs (its first call)")]


def process_starts(root, t0):
    """When the tree's page and network processes started, in seconds from
    t0, for those started after it (their start in /proc, 10 ms steps)."""
    out = {}
    for pid, st in tree(root).items():
        name = {"WebKitWebProces": "page-process", "WebKitNetworkPr": "network-process"}.get(st["comm"])
        if not name:
            continue
        try:
            with open(f"/proc/{pid}/stat") as f:
                rest = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        started = int(rest[19]) / CLK - time.clock_gettime(time.CLOCK_BOOTTIME) + time.monotonic()
        if started >= t0 - 0.01:
            out[name] = started - t0
    return out


def read_probe(path, t0):
    """The first time of each step the probe noted after t0."""
    steps = {}
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) < 2 or float(parts[0]) < t0:
                    continue
                steps.setdefault(parts[1], float(parts[0]))
    except OSError:
        pass
    return steps


def show_timing(app, disp, rounds, release_ms, log):
    """Showings of one program with the probe preloaded: `rounds` of each
    kind, after the while (the page let go, `release_ms` for the while) and
    within it (hidden 2 s), each asked by a click on the tray icon and by a
    later start of the program. Each gives the seconds from the request to
    each step the program notes, to the panel's middle painted and to the
    start screen's Begin button drawn."""
    probe = os.path.join(os.path.dirname(os.path.abspath(app)), "bench", "show_probe.so")
    if not os.path.exists(probe):
        log(f"page_cost: no probe at {probe} (build the target show_probe); showings left out")
        return None
    home, env = fresh_profile()
    env["VELMOA_RELEASE_HIDDEN_PAGE_MS"] = str(release_ms)
    steps_file = os.path.join(home, "show-steps.txt")
    probed = dict(env, LD_PRELOAD=probe, VELMOA_SHOW_PROBE=steps_file)
    err = open(os.path.join(home, "stderr.txt"), "w+")
    proc = subprocess.Popen([app], env=probed, stdout=subprocess.DEVNULL, stderr=err)
    out = {"rows": [], "release_ms": release_ms, "cpus": sorted(os.sched_getaffinity(0))}
    try:
        win = find_window("Velmoa", proc)
        wait_painted(disp, win, time.monotonic())
        find_begin(disp, win)
        for i in range(rounds):
            for state in ("after", "within"):
                for trigger in ("tray", "start"):
                    if not try_hide(win):
                        raise RuntimeError("the panel did not hide at a click on the desktop")
                    if state == "after":
                        if wait_released(proc.pid, release_ms / 1000 + 120) is None:
                            raise RuntimeError("the hidden page was never let go")
                        time.sleep(1)
                    else:
                        time.sleep(2)
                        if not any(st["comm"].startswith("WebKitWebProces") for st in tree(proc.pid).values()):
                            raise RuntimeError("the page was let go within 2 s of hiding")
                    load = os.getloadavg()[0]
                    t0 = time.monotonic()
                    if trigger == "tray":
                        tray_activate(proc.pid)
                    else:
                        subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                    end = t0 + 120
                    while not disp.viewable(win):
                        if time.monotonic() > end:
                            raise RuntimeError("the panel did not show")
                        time.sleep(0.005)
                    mapped = wait_painted(disp, win, t0)
                    painted = wait_painted(disp, win, t0, page=True)
                    while _begin_at(disp, win) is None:
                        if time.monotonic() > end:
                            raise RuntimeError("the shown panel never drew its start screen")
                        time.sleep(0.02)
                    begin = time.monotonic() - t0
                    time.sleep(0.5)  # the probe's last lines
                    steps = {k: v - t0 for k, v in read_probe(steps_file, t0).items()}
                    steps.update(process_starts(proc.pid, t0))
                    steps["mapped"] = mapped
                    out["rows"].append({"state": state, "trigger": trigger, "load": (load + os.getloadavg()[0]) / 2,
                                        "steps": steps, "painted": painted, "begin": begin})
                    log(f"  showing {state} the while by {trigger}: painted {painted:.2f} s, Begin {begin:.2f} s; "
                        + ", ".join(f"{k} {v:.3f}" for k, v in sorted(steps.items(), key=lambda kv: kv[1])))
    except RuntimeError as e:
        out["error"] = str(e)
        log(f"  the showings stopped: {e}")
    finally:
        end_program(proc, err, home, out)
    out["floor"] = fresh_page_floor("never" if "hardware acceleration off" in out["stderr"] else "default",
                                    max(3, rounds + 1), log)
    return out


def fresh_page_floor(accel, rounds, log):
    """WebKit's own share of a showing after the while, in the same run: a
    bare WebKit window bringing up a still page in a new context and page
    process, `rounds` times (bench/bare_page.py fresh). The (view -> first
    request, view -> loaded) seconds of each round but the first (the first
    context of a program costs more), or [] when it failed."""
    try:
        r = subprocess.run([GI_PYTHON, os.path.join(HERE, "bare_page.py"), "fresh", "--rounds", str(rounds),
                            "--accel", accel], capture_output=True, text=True, timeout=60 + 30 * rounds)
    except subprocess.TimeoutExpired:
        log("  the bare window's fresh pages did not finish")
        return []
    rows = [tuple(map(float, line.split()[1:3])) for line in r.stdout.splitlines() if line.startswith("fresh ")]
    log("  bare window, fresh page processes: " + ", ".join(f"request {a:.3f} loaded {b:.3f}" for a, b in rows))
    return rows[1:]


def report_showings(shows):
    print(f"\nshow -> painted, step by step (seconds from the request; median of the rounds; the while "
          f"{shows['release_ms'] / 1000:g} s; CPUs {','.join(map(str, shows['cpus']))}):")
    for state, name in (("after", "after the while"), ("within", "within the while")):
        for trigger, how in (("tray", "tray click"), ("start", "later start")):
            rows = [r for r in shows["rows"] if r["state"] == state and r["trigger"] == trigger]
            if not rows:
                continue
            parts = []
            for step, _ in SHOW_STEPS:
                values = [r["steps"][step] for r in rows if step in r["steps"]]
                if values:
                    parts.append(f"{step} {med(values):.3f}")
            print(f"  {name}, {how} ({len(rows)} rounds, load {med([r['load'] for r in rows]):.1f}): "
                  + ", ".join(parts) + f", painted {med([r['painted'] for r in rows]):.3f}, "
                  f"Begin drawn {med([r['begin'] for r in rows]):.3f}")
    floor = shows.get("floor") or []
    if floor:
        req, loaded = med([a for a, _ in floor]), med([b for _, b in floor])
        print(f"  floor, a bare WebKit window bringing up a still page in a new page process ({len(floor)} rounds, "
              f"same CPUs): first request {req:.3f}, loaded {loaded:.3f}")
        for trigger, how in (("tray", "tray click"), ("start", "later start")):
            rows = [r for r in shows["rows"] if r["state"] == "after" and r["trigger"] == trigger
                    and "load" in r["steps"] and "request" in r["steps"]]
            if rows:
                own = med([r["steps"]["request"] - r["steps"]["load"] for r in rows])
                print(f"    after the while, {how}: load -> first request {own:.3f} = {own / req:.2f}x the floor's")
    print("  steps: " + "; ".join(f"{k}: {v}" for k, v in SHOW_STEPS)
          + "; painted: the panel's middle shows the page; Begin drawn: after the screen's 1 s entrance")
    if "error" in shows:
        print(f"  the showings stopped early: {shows['error']}")
    if not shows["alive"] or "page process" in shows["stderr"]:
        print("  a page process was lost during the showings")


def fresh_clone(disp, log):
    """Wall time from `git clone` of this checkout to the panel shown by
    scripts/run.sh in the clone (its own build folder, no compiler cache, the
    pages' packages installed anew), with the machine's load beside it."""
    work = tempfile.mkdtemp(prefix="velmoa-bench-clone.")
    home, env = fresh_profile()
    for name in ("CMAKE_CXX_COMPILER_LAUNCHER", "CMAKE_C_COMPILER_LAUNCHER", "CCACHE_BASEDIR", "BUILD_DIR"):
        env.pop(name, None)
    env["CCACHE_DISABLE"] = "1"
    # npm's download cache stays the user's: a fresh clone, not a fresh machine
    env.setdefault("npm_config_cache", os.path.join(os.path.expanduser("~"), ".npm"))
    out = {"load_before": os.getloadavg()}
    log_path = os.path.join(work, "run.log")
    t0 = time.monotonic()
    proc = None
    try:
        subprocess.run(["git", "clone", "--quiet", ROOT, os.path.join(work, "velmoa")], check=True)
        with open(log_path, "w") as runlog:
            proc = subprocess.Popen(["bash", os.path.join(work, "velmoa", "scripts", "run.sh")], env=env,
                                    stdout=runlog, stderr=subprocess.STDOUT, start_new_session=True)
            win = find_window("Velmoa", proc, timeout=3600)
            out["shown"] = wait_painted(disp, win, t0)
    except (RuntimeError, subprocess.CalledProcessError) as e:
        log(f"  fresh clone: {e}")
        try:
            with open(log_path) as f:
                log("".join(f.readlines()[-20:]))
        except OSError:
            pass
        out["shown"] = None
    finally:
        if proc is not None and proc.poll() is None:
            # the program, or the build still running: the whole group started here
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait()
        out["load_after"] = os.getloadavg()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(home, ignore_errors=True)
    return out


def accel_of(stderr):
    """The acceleration the program said it chose ("hardware acceleration
    off" is the NEVER policy, "on" WebKit's default), if it said."""
    for line in stderr.splitlines():
        low = line.lower()
        if "hardware acceleration off" in low:
            return "never"
        if "hardware acceleration on" in low:
            return "default"
    return None


def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def _parts(pss_parts, anon=None):
    names = {"velmoa": "UI", "WebKitWebProces": "web", "WebKitNetworkPr": "network"}
    anon = anon or {}
    return ", ".join(f"{names.get(k, k)} {v:.0f}" + (f" ({anon[k]:.0f})" if k in anon else "")
                     for k, v in sorted(pss_parts.items(), key=lambda kv: -kv[1]))


def report(progs, naives, bares, peers, pyfloors, memory, accel, loads, clone=None):
    load = os.getloadavg()
    print(f"\nVelmoa beside its floors, all measured in this run (median of {len(progs)} runs; web view "
          f"acceleration {accel}; ambient track of every practice: {TRACK}).")
    print(f"Machine load (1, 5, 15 min): {loads[0][0]:.1f} {loads[0][1]:.1f} {loads[0][2]:.1f} at the start, "
          f"{load[0]:.1f} {load[1]:.1f} {load[2]:.1f} at the end; each row gives the 1-min load while it was measured.")
    pct = lambda cpu, seconds: 100 * cpu / seconds  # noqa: E731

    def block(title, load_value, velmoa, floor, ratio, goal):
        print(f"\n{title:<22}(load {load_value:.1f})")
        print(f"  Velmoa  {velmoa}")
        print(f"  floor   {floor}")
        print(f"  ratio   {ratio:<34} goal {goal}")

    if progs:
        secs = progs[0]["seconds"]
        naive = {k: med([n["shown"][k] for n in naives]) for k in ("cpu", "pss", "fps", "pss_mean", "pss_max")}
        naive_load = med([n["shown"]["load"] for n in naives])
        row = lambda state, k: med([p[state][k] for p in progs])  # noqa: E731
        naive_text = (f"naive page (70 canvas circles) {pct(naive['cpu'], secs):.1f} % of a core at "
                      f"{naive['fps']:.0f} fps, PSS {naive['pss']:.1f} MB (load {naive_load:.1f})")
        saw = lambda r: f" (mean {r['pss_mean']:.1f}, most {r['pss_max']:.1f} over the {secs:.0f} s)"  # noqa: E731
        running_saw = {k: row("running", k) for k in ("pss_mean", "pss_max")}
        block("running practice", row("running", "load"),
              f"{pct(row('running', 'cpu'), secs):.1f} % of a core at {row('running', 'fps'):.1f} fps, "
              f"PSS {row('running', 'pss'):.1f} MB" + saw(running_saw),
              naive_text + saw(naive),
              f"{row('running', 'cpu') / naive['cpu']:.2f}x CPU, {row('running', 'pss') / naive['pss']:.2f}x PSS "
              f"({running_saw['pss_mean'] / naive['pss_mean']:.2f}x by the means)",
              "<= 1x CPU, <= 1.2x PSS")
        block("start screen", row("start", "load"),
              f"{pct(row('start', 'cpu'), secs):.1f} % of a core, {row('start', 'fps'):.1f} frames/s, "
              f"PSS {row('start', 'pss'):.1f} MB",
              naive_text, f"{row('start', 'cpu') / naive['cpu']:.2f}x CPU", "<= 0.5x CPU")
        block("paused practice", row("paused", "load"),
              f"{pct(row('paused', 'cpu'), secs):.2f} % of a core, {row('paused', 'fps'):.1f} frames/s, "
              f"PSS {row('paused', 'pss'):.1f} MB",
              naive_text,
              f"{row('paused', 'cpu') / naive['cpu']:.3f}x CPU, {row('paused', 'pss') / naive['pss']:.2f}x PSS",
              "~0 CPU, <= 1.2x PSS")
        for state in ("running", "paused"):
            print(f"  PSS by process in the {state} practice, MB (anonymous part): " + "; ".join(
                f"run {i + 1}: {_parts(p[state]['pss_parts'], p[state].get('pss_anon'))}" for i, p in enumerate(progs)))
        print("  PSS by process of the naive page, MB (anonymous part): " + "; ".join(
            f"run {i + 1}: {_parts(n['shown']['pss_parts'], n['shown'].get('pss_anon'))}" for i, n in enumerate(naives)))

    nan = float("nan")
    per120 = lambda r: r["cpu"] * 120 / r["seconds"] if r else nan  # noqa: E731
    peer_cpu = med([per120(p) for p in peers])
    # a peer that spent less than a clock tick reads 0 s: no ratio then
    ratio = lambda a, b: a / b if b else nan  # noqa: E731
    peer_pss = med([p["pss"] for p in peers])
    peer_load = med([p["load"] for p in peers])
    bare_cpu = med([per120(b["hidden"]) for b in bares])
    bare_pss = med([b["hidden"]["pss"] for b in bares])
    floor = (f"tray peer (reads the idle time every second) {peer_cpu:.2f} s per 120 s, PSS {peer_pss:.1f} MB "
             f"(load {peer_load:.1f}); bare hidden page {bare_cpu:.2f} s, {bare_pss:.1f} MB")
    if memory:
        m = memory
        fresh, after, mid, after_while = m.get("fresh"), m.get("after"), m.get("mid_practice"), m.get("while")
        g = lambda r, k: r[k] if r else nan  # noqa: E731
        anon = lambda r: sum(r["pss_anon"].values()) if r else nan  # noqa: E731
        block("hidden, idle", med([g(fresh, "load"), g(after_while, "load"), g(after, "load")]),
              f"{per120(fresh):.2f} s per 120 s fresh, {per120(after):.2f} s after practices, "
              f"{per120(after_while):.2f} s after the while",
              floor,
              (f"{ratio(per120(fresh), peer_cpu):.2f}x / {ratio(per120(after), peer_cpu):.2f}x / "
               f"{ratio(per120(after_while), peer_cpu):.2f}x peer CPU" if peer_cpu
               else f"no CPU ratio (the peer spent under one clock tick, {1 / CLK:.2f} s)"),
              "CPU <= 1x peer")
        py_pss = med([p["pss"] for p in pyfloors])
        py_anon = med([anon(p) for p in pyfloors])
        bare_anon = med([anon(b["hidden"]) for b in bares])
        print(f"\nhidden PSS, MB (anonymous part; other WebKit processes on the machine meanwhile):")
        rows = [("fresh, 60 s hidden", fresh), (f"{m['settle']:.0f} s after {m['practices']} practices", after),
                (f"after the while ({m['release_after']:.0f} s)", after_while)]
        for name, r in rows:
            print(f"  Velmoa {name:<28} {g(r, 'pss'):6.1f} ({anon(r):5.1f}; {g(r, 'others')} others)")
        print(f"  Python + GTK tray floor             {py_pss:6.1f} ({py_anon:5.1f})")
        print(f"  native tray peer                    {peer_pss:6.1f} ({med([anon(p) for p in peers]):5.1f})")
        print(f"  bare WebKit window, hidden          {bare_pss:6.1f} ({bare_anon:5.1f})")
        libs = lambda r: ", ".join(r["maps"]) or "none" if r else "?"  # noqa: E731
        print(f"  mapped of {', '.join(GRAPHICS_LIBRARIES)}: the program after the while {libs(after_while)}; "
              f"the Python tray floor {libs(pyfloors[0] if pyfloors else None)}")
        print(f"  after the while / Python tray floor: {ratio(g(after_while, 'pss'), py_pss):.2f}x PSS, "
              f"{ratio(anon(after_while), py_anon):.2f}x anonymous; goal <= 1.0x")
        released = m.get("released_after")
        webs_left = len(after_while["webs"]) if after_while else "?"
        print(f"  the hidden page let go {released:.0f} s after hiding; page processes left: {webs_left}"
              if released is not None else "  the hidden page was never let go")
        cpu_parts = lambda r: ", ".join(  # noqa: E731
            f"{k} {v * 120 / r['seconds']:.2f}" for k, v in sorted(r["parts"].items(), key=lambda kv: -kv[1])
            if v > 0) if r else "not measured"
        pss_parts = lambda r: _parts(r["pss_parts"], r.get("pss_anon")) if r else "not measured"  # noqa: E731
        print(f"\nhidden CPU per 120 s by process: fresh {cpu_parts(fresh)}; after the practices {cpu_parts(after)}; "
              f"after the while {cpu_parts(after_while)}")
        print(f"hidden from the tray in a practice: {per120(mid):.2f} s CPU per 120 s "
              f"(load {g(mid, 'load'):.1f}): {cpu_parts(mid)}")
        print(f"PSS by process, MB (anonymous part): fresh hidden {pss_parts(fresh)}; right after the practices "
              f"{pss_parts(m.get('at_hiding'))}; {m['settle']:.0f} s later {pss_parts(after)}; after the while "
              f"{pss_parts(after_while)}")
        if m.get("at_hiding") and after:
            replaced = m["at_hiding"]["webs"] != after["webs"]
            print(f"page process while hidden after the practices: {'replaced by a fresh one' if replaced else 'kept'}")
        sr, sa = m.get("show_released"), m.get("show_after")
        print(f"show -> painted: {g(sa, 'painted'):.2f} s within the while (after the practices), "
              f"{g(sr, 'painted'):.2f} s after the while (goal <= 0.5 s); "
              f"show -> Begin drawn (1 s entrance included): {g(sa, 'begin'):.2f} s, {g(sr, 'begin'):.2f} s")
        if "error" in m:
            print(f"the hidden rows stopped early: {m['error']}")
    else:
        print(f"\nhidden, idle: left out (--no-memory); floor {floor}")
    if not progs:
        return
    print(f"hidden after Close in a practice: {row('hidden', 'cpu') * 120 / secs:.2f} s CPU per 120 s, "
          f"PSS {row('hidden', 'pss'):.1f} MB (load {row('hidden', 'load'):.1f})")
    painted = med([p["painted"] for p in progs])
    bare_painted = med([b["painted"] for b in bares])
    print(f"exec -> painted: program {painted:.2f} s, bare page {bare_painted:.2f} s ({painted / bare_painted:.2f}x)")
    crashes = sum(1 for p in progs if not p["alive"] or "web process" in p["stderr"].lower())
    if memory and (not memory["alive"] or "page process" in memory["stderr"]):
        crashes += 1
    print(f"page processes lost: {crashes} in {len(progs) + (1 if memory else 0)} program runs")
    if clone is not None:
        lb, la = clone["load_before"], clone["load_after"]
        shown = "not shown" if clone["shown"] is None else f"{clone['shown']:.0f} s"
        print(f"fresh clone -> panel shown: {shown} (one run; machine load {lb[0]:.1f} before, {la[0]:.1f} after)")
    caches = sorted({d for p in progs for d in p["cache_dirs"]})
    print(f"under ~/.cache: {med([p['cache_mb'] for p in progs]):.2f} MB ({', '.join(caches) or 'nothing'})")


def visible(window):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Velmoa$"], capture_output=True, text=True)
    return str(window) in r.stdout.split()


def try_hide(window):
    """A click on the desktop: the panel hides when it loses the focus, once
    no practice runs. True when it is hidden."""
    # focus it first: the focus may have gone to the desktop at an earlier try
    subprocess.run(["xdotool", "windowactivate", str(window)], capture_output=True)
    time.sleep(0.5)
    subprocess.run(["xdotool", "mousemove", "5", "790", "click", "1"], check=True)
    until = time.monotonic() + 3
    while time.monotonic() < until:
        if not visible(window):
            return True
        time.sleep(0.1)
    return False


def show_again(app, env, window, timeout=60.0):
    """A second start of the program shows the running one's panel."""
    subprocess.run([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)
    end = time.monotonic() + timeout
    while not visible(window):
        if time.monotonic() > end:
            raise RuntimeError("a second start did not show the panel")
        time.sleep(0.1)


def survive(app, loops, minutes, log):
    """One program per loop, practice after practice: each ends on the
    after-practice screen, the panel is hidden and shown again, and the fresh
    showing begins on the practice screen."""
    total_lost = stuck = 0
    disp = Display()
    for i in range(loops):
        home, env = fresh_profile()
        err = open(os.path.join(home, "stderr.txt"), "w+")
        proc = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=err)
        end = time.monotonic() + 60 * minutes
        practices = lost = 0
        try:
            win = find_window("Velmoa", proc)
            wait_painted(disp, win, time.monotonic())
            webs = web_processes(proc.pid)
            while time.monotonic() < end and proc.poll() is None:
                begin = find_begin(disp, win)
                if begin is None:
                    raise RuntimeError("no Begin button on the panel")
                click(win, *begin)
                # the practice runs at least 35 s; then, every few seconds,
                # the panel is asked to hide, which it does once it is over
                started = last_try = time.monotonic()
                hidden = False
                while proc.poll() is None and not hidden:
                    time.sleep(1)
                    now = web_processes(proc.pid)
                    lost += sum(1 for w in webs if w not in now)
                    webs = now
                    waited = time.monotonic() - started
                    if waited > 300:
                        raise RuntimeError("the practice did not end within 5 minutes")
                    if waited > 35 and time.monotonic() - last_try >= 5:
                        hidden = try_hide(win)
                        last_try = time.monotonic()
                practices += 1
                if time.monotonic() < end and proc.poll() is None:
                    time.sleep(1)
                    show_again(app, env, win)
            if proc.poll() is not None:
                lost += 1
                log(f"  the program ended (status {proc.returncode})")
        except RuntimeError as e:
            # the panel stopped answering the way a user would see it
            stuck += 1
            log(f"  loop {i + 1} stopped: {e}")
            shot = os.path.join(tempfile.gettempdir(), f"velmoa-survival-{os.getpid()}-{i + 1}.png")
            if subprocess.run(["import", "-window", "root", shot], capture_output=True).returncode == 0:
                log(f"  screenshot: {shot}")
        finally:
            stop(proc)
            err.seek(0)
            ended = [line for line in err.read().splitlines() if "page process" in line]
            err.close()
            shutil.rmtree(home, ignore_errors=True)
        for line in ended:
            log("  " + line)
        lost = max(lost, len(ended))
        total_lost += lost
        log(f"loop {i + 1}: {minutes:g} min, {practices} practices, page processes lost {lost}")
    print(f"survival: {loops} loops of {minutes:g} min, page processes lost {total_lost}, "
          f"loops stopped early {stuck}")


def main():
    global TRACK, SMAPS_DIR
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("app", nargs="?", default=os.path.join(ROOT, "build", "velmoa"))
    ap.add_argument("--runs", type=int, default=3, help="runs of the shown states (0: the hidden rows only)")
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--accel", choices=["never", "default", "always"],
                    help="the bare pages' acceleration (default: what the program says it chose, else WebKit's default)")
    ap.add_argument("--no-clone", action="store_true",
                    help="leave out fresh clone -> panel shown (it builds everything anew, many minutes)")
    ap.add_argument("--hidden-seconds", type=float, default=120,
                    help="how long each hidden, idle state is measured (default 120)")
    ap.add_argument("--practices", type=int, default=3,
                    help="practices run to their end before the after-practices PSS (default 3)")
    ap.add_argument("--settle", type=float, default=60,
                    help="seconds hidden after those practices before their PSS is read (default 60)")
    ap.add_argument("--release-after", type=float, default=120,
                    help="the while the program keeps a hidden page, in s (the program's own: 120)")
    ap.add_argument("--no-memory", action="store_true",
                    help="leave out the hidden rows (fresh, after practices, hidden in a practice)")
    ap.add_argument("--peer", help="the tray peer of the hidden row (default: bench/tray_floor_program of the build)")
    ap.add_argument("--track", default=TRACK,
                    help="the ambient track of every practice: serene.mp3, ocean.mp3, forest.wav, or random "
                         f"(the program's own choice; default {TRACK})")
    ap.add_argument("--smaps", metavar="DIR",
                    help="write the PSS of each measured state by process and mapping into DIR (one file a state)")
    ap.add_argument("--showings", type=int, default=3,
                    help="rounds of showings timed step by step, after the while and within it, by the tray "
                         "and by a later start (0 leaves them out; default 3)")
    ap.add_argument("--showings-while", type=float, default=8,
                    help="the while of the program that times the showings, in s (default 8)")
    ap.add_argument("--survive", type=int, metavar="LOOPS")
    ap.add_argument("--minutes", type=float, default=10)
    args = ap.parse_args()
    TRACK, SMAPS_DIR = args.track, args.smaps
    log = lambda s: print(s, file=sys.stderr, flush=True)  # noqa: E731
    if not os.access(args.app, os.X_OK):
        raise SystemExit(f"page_cost: no program at {args.app} (build it first)")
    if args.survive:
        survive(args.app, args.survive, args.minutes, log)
        return 0

    disp = Display()
    loads = [os.getloadavg()]
    peer = args.peer or os.path.join(os.path.dirname(os.path.abspath(args.app)), "bench", "tray_floor_program")
    if not os.access(peer, os.X_OK):
        log(f"page_cost: no tray peer at {peer} (build the target tray_floor_program); its floor is left out")
        peer = None
    progs, naives, bares, peers, pyfloors = [], [], [], [], []
    accel = args.accel
    for i in range(args.runs):
        log(f"run {i + 1} of {args.runs}")
        p = run_program(args.app, disp, args.seconds, log, f"run{i + 1}")
        p["seconds"] = args.seconds
        progs.append(p)
        if accel is None:
            accel = accel_of(p["stderr"]) or "default"
        naives.append(run_page("naive", accel, disp, args.seconds, log))
        bares.append(run_page("bare", accel, disp, args.seconds, log, args.hidden_seconds))
        if peer:
            peers.append(run_peer([peer, "--read-idle"], args.hidden_seconds, log))
        pyfloors.append(run_peer([GI_PYTHON, os.path.join(HERE, "tray_floor.py")], args.hidden_seconds, log,
                                 "Python tray floor"))
    if args.runs == 0 and not args.no_memory:
        # the hidden rows alone: their floors once
        bares.append(run_page("bare", accel or "never", disp, args.seconds, log, args.hidden_seconds))
        if peer:
            peers.append(run_peer([peer, "--read-idle"], args.hidden_seconds, log))
        pyfloors.append(run_peer([GI_PYTHON, os.path.join(HERE, "tray_floor.py")], args.hidden_seconds, log,
                                 "Python tray floor"))
    memory = None
    if not args.no_memory:
        log(f"hidden and idle: fresh, then after {args.practices} practices")
        memory = memory_run(args.app, disp, args.practices, args.settle, args.hidden_seconds, args.release_after,
                            log)
        memory.update(practices=args.practices, settle=args.settle, release_after=args.release_after)
    shows = None
    if args.showings > 0:
        log(f"showings step by step: {args.showings} rounds")
        shows = show_timing(args.app, disp, args.showings, int(args.showings_while * 1000), log)
    clone = None
    if not args.no_clone:
        log("fresh clone -> panel shown")
        clone = fresh_clone(disp, log)
    report(progs, naives, bares, peers, pyfloors, memory, accel, loads, clone)
    if shows:
        report_showings(shows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
