#!/usr/bin/python3
"""Frame time of the Controls page in each view against the Game page, in one launcher run.

Usage (under a display, e.g. xvfb-run -a -s '-screen 0 1280x800x24'):
    controls/tools/frame_times.py build/bin/vantorell-launcher [frames]

The launcher's pad script waits on each page; the time between the script's log lines of a
"wait:N" step and the step after it, divided by N, is the mean frame time there. Frames are
paced to the display's rate at most (60 Hz under Xvfb).
"""
import os
import subprocess
import sys
import tempfile
import time

launcher = sys.argv[1]
frames = int(sys.argv[2]) if len(sys.argv) > 2 else 300
warm = "wait:60"
measure = f"wait:{frames}"
phases = [
    ("Game", ""),
    ("Controls, Controller view", "a r1 r1 r1"),   # wake the pad, then Save Folder, Display, Controls
    ("Controls, List view", "tap:0.375:0.3125"),   # the "List (all actions)" radio at 1280x800
    ("Game again", "l1 l1 l1"),
]
steps = []
for _, go in phases:
    steps += go.split() + [warm, measure]
steps.append("quit")

with tempfile.TemporaryDirectory() as user:
    env = dict(os.environ, QVN_USER_DIR=user, QVN_LAUNCHER_WINDOW="1280x800",
               QVN_LAUNCHER_PAD_SCRIPT=" ".join(steps))
    p = subprocess.Popen([launcher, "--tab", "game"], env=env, stderr=subprocess.PIPE, text=True)
    stamps = []  # (time, frame, step) of every step line
    seen = []    # pages and views shown, to check the script went where it should
    for line in p.stderr:
        if line.startswith("launcher: page ") or line.startswith("launcher: controls view "):
            seen.append(line.split(",")[0].rstrip("\n")[len("launcher: "):])
        if line.startswith("script: frame "):
            frame, _, step = line[len("script: frame "):].rstrip("\n").partition(": ")
            stamps.append((time.monotonic(), int(frame), step))
    p.wait()

print("shown:", ", ".join(dict.fromkeys(seen)))
measured = [i for i, s in enumerate(stamps) if s[2] == measure]
for (name, _), i in zip(phases, measured):
    t0, f0, _ = stamps[i]
    t1, f1, _ = stamps[i + 1]
    print(f"{name:28s} {1000 * (t1 - t0) / (f1 - f0):7.1f} ms/frame over {f1 - f0} frames")
