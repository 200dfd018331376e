#!/usr/bin/env python3
"""What the panel's page costs the machine, against pages measured in the same run.

    bash scripts/with-virtual-desktop.sh python3 bench/page_cost.py [build/velmoa]
    ... bench/page_cost.py --survive 5 --minutes 10 [build/velmoa]

Starts the real program with a fresh profile, lets it show its panel and
drives it with the pointer (xdotool): the start screen, a running practice, a
paused practice and the hidden panel, each measured over a window of
--seconds (30): CPU seconds of the whole process tree (the program, its web
and network processes), the frames per second its window presents (X damage
events) and the PSS of the tree. Beside it, in the same run: a naive page of
70 canvas circles at 60 fps and a bare still page, both in a bare GTK +
WebKitGTK window with the panel's web view settings (bench/bare_page.py).
Exec -> page painted is timed for the program and for the bare page, and, once
at the end, a fresh clone of this checkout -> its panel shown by
scripts/run.sh (--no-clone leaves that out). Each figure of the states is the
median of --runs (3) runs; the ratios are printed beside their
goals. Figures only: the exit status is 0 whenever the measuring worked.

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
    return {"ppid": int(rest[1]), "cpu": (int(rest[11]) + int(rest[12])) / CLK, "comm": s[s.index("(") + 1:s.rindex(")")]}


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
    return sum(st["cpu"] for st in tree(root).values())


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


def wait_painted(disp, window, t0, timeout=300.0):
    """Seconds from t0 until the window's middle shows something of its own."""
    end = time.monotonic() + timeout
    # the desktop under the window, from a corner of the screen (the same background)
    desktop = disp.pixel(1, 1)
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
    return home, env


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def by_process(root):
    out = {}
    for st in tree(root).values():
        out[st["comm"]] = out.get(st["comm"], 0) + st["cpu"]
    return out


def measure(root, seconds, disp=None, window=None):
    b0 = by_process(root)
    fps = disp.count_frames(window, seconds) if disp else (time.sleep(seconds) or None)
    b1 = by_process(root)
    parts = {k: v - b0.get(k, 0) for k, v in b1.items()}
    return {"cpu": sum(parts.values()), "fps": fps, "pss": tree_pss_mb(root), "parts": parts}


def dir_size_mb(path):
    total = 0
    for base, _, files in os.walk(path):
        for f in files:
            try:
                total += os.path.getsize(os.path.join(base, f))
            except OSError:
                pass
    return total / 1e6


def run_program(app, disp, seconds, log):
    home, env = fresh_profile()
    err = open(os.path.join(home, "stderr.txt"), "w+")
    t0 = time.monotonic()
    proc = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=err)
    out = {}
    try:
        win = find_window("Velmoa", proc)
        out["painted"] = wait_painted(disp, win, t0)
        time.sleep(2.5)  # the overlay's entrance
        out["start"] = measure(proc.pid, seconds, disp, win)
        begin = find_begin(disp, win)
        if begin is None:
            raise RuntimeError("no Begin button on the panel")
        click(win, *begin)
        # the overlay leaves (1.3 s), the intro plays (3 s, at least 60 frames)
        disp.wait_frames(win, 1.3 * 20 + 3 * 20 + 20, 1.3 + 3 + 1)
        out["running"] = measure(proc.pid, seconds, disp, win)
        click(win, 230, 320)  # the canvas: pause
        # the label fades out and the colour settles, then frames stop
        disp.wait_frames(win, 10**9, 8, quiet=2, deadline=90)
        out["paused"] = measure(proc.pid, seconds, disp, win)
        click(win, 460 - 8 - 13, 8 + 13)  # Close
        time.sleep(2)
        out["hidden"] = measure(proc.pid, seconds)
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


def run_page(kind, accel, disp, seconds, log):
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
            out["hidden"] = measure(proc.pid, seconds)
    finally:
        stop(proc)
    log(f"  {kind} page: painted {out['painted']:.2f} s")
    return out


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


def report(progs, naives, bares, accel, clone=None):
    load = os.getloadavg()
    print(f"\nweb view acceleration: {accel}; runs: {len(progs)}; machine load {load[0]:.1f} {load[1]:.1f} {load[2]:.1f}")
    naive_cpu = med([n["shown"]["cpu"] for n in naives])
    naive_pss = med([n["shown"]["pss"] for n in naives])
    bare_pss = med([b["hidden"]["pss"] for b in bares])
    print(f"{'state':<18}{'CPU s':>8}{'fps':>7}{'PSS MB':>9}")
    for state in ("start", "running", "paused", "hidden"):
        cpu = med([p[state]["cpu"] for p in progs])
        fps = med([p[state]["fps"] for p in progs])
        pss = med([p[state]["pss"] for p in progs])
        print(f"{state:<18}{cpu:>8.2f}{fps:>7.1f}{pss:>9.1f}")
    print(f"{'naive page':<18}{naive_cpu:>8.2f}{med([n['shown']['fps'] for n in naives]):>7.1f}{naive_pss:>9.1f}")
    print(f"{'bare page hidden':<18}{med([b['hidden']['cpu'] for b in bares]):>8.2f}{'':>7}{bare_pss:>9.1f}")

    secs = progs[0]["seconds"]
    painted = med([p["painted"] for p in progs])
    bare_painted = med([b["painted"] for b in bares])
    hidden120 = med([p["hidden"]["cpu"] for p in progs]) * 120 / secs
    rows = [
        ("running practice CPU / naive page", med([p["running"]["cpu"] for p in progs]) / naive_cpu, "<= 0.5"),
        ("start screen CPU / naive page", med([p["start"]["cpu"] for p in progs]) / naive_cpu, "<= 0.25"),
        ("paused (still) CPU / naive page", med([p["paused"]["cpu"] for p in progs]) / naive_cpu, "<= 0.05"),
        ("hidden CPU s per 120 s", hidden120, "<= 0.15"),
        ("  (bare hidden page per 120 s)", med([b["hidden"]["cpu"] for b in bares]) * 120 / secs, ""),
        ("exec -> painted / bare page", painted / bare_painted, "<= 1.2"),
        ("PSS hidden / bare hidden page", med([p["hidden"]["pss"] for p in progs]) / bare_pss, "<= 0.9"),
        ("PSS running / naive page", med([p["running"]["pss"] for p in progs]) / naive_pss, "<= 1"),
    ]
    print(f"\n{'ratio':<38}{'measured':>10}  goal")
    for name, value, goal in rows:
        print(f"{name:<38}{value:>10.3f}  {goal}")
    print(f"\nexec -> painted: program {painted:.2f} s, bare page {bare_painted:.2f} s "
          f"(machine load {load[0]:.1f})")
    print(f"running practice: {med([p['running']['fps'] for p in progs]):.1f} frames per second presented")
    crashes = sum(1 for p in progs if not p["alive"] or "web process" in p["stderr"].lower())
    print(f"web processes lost: {crashes} of {len(progs)} runs")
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
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("app", nargs="?", default=os.path.join(ROOT, "build", "velmoa"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=30)
    ap.add_argument("--accel", choices=["never", "default", "always"],
                    help="the bare pages' acceleration (default: what the program says it chose, else WebKit's default)")
    ap.add_argument("--no-clone", action="store_true",
                    help="leave out fresh clone -> panel shown (it builds everything anew, many minutes)")
    ap.add_argument("--survive", type=int, metavar="LOOPS")
    ap.add_argument("--minutes", type=float, default=10)
    args = ap.parse_args()
    log = lambda s: print(s, file=sys.stderr, flush=True)  # noqa: E731
    if not os.access(args.app, os.X_OK):
        raise SystemExit(f"page_cost: no program at {args.app} (build it first)")
    if args.survive:
        survive(args.app, args.survive, args.minutes, log)
        return 0

    disp = Display()
    progs, naives, bares = [], [], []
    accel = args.accel
    for i in range(args.runs):
        log(f"run {i + 1} of {args.runs}")
        p = run_program(args.app, disp, args.seconds, log)
        p["seconds"] = args.seconds
        progs.append(p)
        if accel is None:
            accel = accel_of(p["stderr"]) or "default"
        naives.append(run_page("naive", accel, disp, args.seconds, log))
        bares.append(run_page("bare", accel, disp, args.seconds, log))
    clone = None
    if not args.no_clone:
        log("fresh clone -> panel shown")
        clone = fresh_clone(disp, log)
    report(progs, naives, bares, accel, clone)
    return 0


if __name__ == "__main__":
    sys.exit(main())
