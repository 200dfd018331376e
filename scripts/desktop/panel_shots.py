"""The panel on the current X display as the screen walk and the desktop
tests read it: its window, its place, and screenshots of its 460 x 640
pixels, with the colour and change figures they compare.

Every wait polls, up to the deadline its caller gives."""
import os
import subprocess
import time

PANEL_W, PANEL_H = 460, 640


class Failure(Exception):
    pass


def run(*args, check=True):
    """Runs a program to its end and gives its standard output."""
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if check and r.returncode != 0:
        raise Failure(f"{' '.join(args)}: {r.stderr.decode(errors='replace').strip()}")
    return r.stdout


def eventually(cond, what, deadline, interval=0.1):
    """Polls cond until it gives something true and returns that."""
    end = time.monotonic() + deadline
    while True:
        got = cond()
        if got:
            return got
        if time.monotonic() > end:
            raise Failure(f"gave up waiting for {what}")
        time.sleep(interval)


def panel_window():
    """The visible panel window's id, None when there is none."""
    ids = run("xdotool", "search", "--onlyvisible", "--name", "^Velmoa$", check=False).split()
    return ids[0].decode() if ids else None


def panel_origin(window):
    """The window's top left corner once it has the panel's size, else None."""
    out = run("xdotool", "getwindowgeometry", "--shell", window, check=False).decode()
    g = dict(line.split("=", 1) for line in out.split() if "=" in line)
    if g.get("WIDTH") == str(PANEL_W) and g.get("HEIGHT") == str(PANEL_H):
        return int(g["X"]), int(g["Y"])
    return None


def shown_panel_origin():
    """The shown panel's top left corner once its window has the panel's
    size, else None."""
    window = panel_window()
    return panel_origin(window) if window else None


class Shot:
    """A screenshot of the panel as RGB bytes, rows top to bottom."""

    def __init__(self, rgb):
        self.rgb = rgb

    @staticmethod
    def grab(origin):
        """The panel at origin, read off the screen."""
        x, y = origin
        return Shot(run("import", "-window", "root", "-crop", f"{PANEL_W}x{PANEL_H}+{x}+{y}", "+repage",
                        "-depth", "8", "rgb:-"))

    @staticmethod
    def grab_png(origin, png):
        """The same, kept as the picture png."""
        x, y = origin
        full = png + ".root.png"
        run("import", "-window", "root", full)
        run("convert", full, "-crop", f"{PANEL_W}x{PANEL_H}+{x}+{y}", "+repage", png)
        os.unlink(full)
        return Shot(run("convert", png, "-depth", "8", "rgb:-"))

    def mean(self, box):
        """The mean colour of the box (x, y, w, h)."""
        x, y, w, h = box
        total = [0, 0, 0]
        for yy in range(y, y + h):
            row = (yy * PANEL_W + x) * 3
            for i in range(row, row + w * 3, 3):
                total[0] += self.rgb[i]
                total[1] += self.rgb[i + 1]
                total[2] += self.rgb[i + 2]
        return tuple(t / (w * h) for t in total)

    def colour(self, box):
        """The mean colour of the box, in whole colour values."""
        return tuple(round(c) for c in self.mean(box))

    def mean_difference(self, other, top=0):
        """The mean difference of the colour values from another shot's, 0 to
        255, over the rows from top down."""
        start = top * PANEL_W * 3
        a, b = self.rgb[start:], other.rgb[start:]
        return sum(abs(p - q) for p, q in zip(a, b)) / len(a)

    def changed(self, other, tolerance=16):
        """The share of pixels (every third one) that differ from another shot."""
        a, b = self.rgb, other.rgb
        step = 3 * 3
        changed = 0
        for i in range(0, len(a) - 2, step):
            if abs(a[i] - b[i]) > tolerance or abs(a[i + 1] - b[i + 1]) > tolerance or abs(a[i + 2] - b[i + 2]) > tolerance:
                changed += 1
        return changed / (len(a) // step)

    def changed_pixels(self, other, tolerance, box=(0, 0, PANEL_W, PANEL_H)):
        """The pixels of the box that differ from another shot's in some
        colour value by more than tolerance."""
        a, b = self.rgb, other.rgb
        x, y, w, h = box
        n = 0
        for yy in range(y, y + h):
            row = (yy * PANEL_W + x) * 3
            for i in range(row, row + w * 3, 3):
                if (abs(a[i] - b[i]) > tolerance or abs(a[i + 1] - b[i + 1]) > tolerance
                        or abs(a[i + 2] - b[i + 2]) > tolerance):
                    n += 1
        return n
