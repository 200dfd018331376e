#!/usr/bin/python3
# Saves a PNG of KWin's whole workspace through org.kde.KWin.ScreenShot2 (the
# KDE test desktop starts KWin with its permission check off for this).
#   kwin-screenshot.py OUT.png
import os
import subprocess
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

out = sys.argv[1]
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
read_end, write_end = os.pipe()
fds = Gio.UnixFDList.new()
index = fds.append(write_end)
os.close(write_end)
reply, _ = bus.call_with_unix_fd_list_sync(
    "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureWorkspace",
    GLib.Variant("(a{sv}h)", ({}, index)), GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NONE, 10000, fds, None)
meta = reply.unpack()[0]
width, height, stride = meta["width"], meta["height"], meta["stride"]
# The list keeps its own copy of the pipe's end, so read the image's size,
# not to the end of the pipe.
data = b""
with os.fdopen(read_end, "rb") as f:
    while len(data) < stride * height and (chunk := f.read(stride * height - len(data))):
        data += chunk
rows = b"".join(data[y * stride:y * stride + width * 4] for y in range(height))
# QImage's 32-bit formats keep each pixel as B, G, R, A in memory here.
subprocess.run(["convert", "-size", f"{width}x{height}", "-depth", "8", "bgra:-", out], input=rows, check=True)
