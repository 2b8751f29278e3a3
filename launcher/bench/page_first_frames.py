#!/usr/bin/python3
"""The first frame of every page, in one launcher run.

Usage (under a display, e.g. xvfb-run -a -s '-screen 0 1280x800x24'):
    launcher/bench/page_first_frames.py LAUNCHER [RUNS]

The pad script pages through the side bar with R1 (Game, Save Folder, Display, Controls,
Online, Report a Bug, Update), resting 30 frames on each page; QVN_LAUNCHER_FRAME_LOG stamps
every frame with SDL's clock and the process's CPU time. A page's first frame is the frame that
draws it after the R1 press that brought it (the dearest of the five frames from the press on);
its cost is the CPU time and the wall time since the frame before (frames are paced to 60 Hz,
so a wall time near 16.7 ms is the pacing, not work). For the page shown at start, the CPU time
from the process's start to the end of its first frame.
Prints the medians over RUNS runs (default 5), each in a fresh settled user folder.
"""
import os
import statistics
import subprocess
import sys
import tempfile

launcher = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
pages = 7
# The first press only wakes the pad.
script = ["wait:30", "a", "wait:30"] + ["r1", "wait:30"] * (pages - 1) + ["quit"]

results = {}  # page -> [(cpu ms, wall ms)]
order = []
for _ in range(runs):
    with tempfile.TemporaryDirectory() as user:
        with open(os.path.join(user, "launcher.ini"), "w") as f:
            f.write("saves_chosen = true\nname = Bench\n")
        env = dict(os.environ, QVN_USER_DIR=user, QVN_LAUNCHER_WINDOW="1280x800", QVN_STUN="off",
                   QVN_LAUNCHER_LOBBY="ws://127.0.0.1:9/", QVN_LAUNCHER_FRAME_LOG="1",
                   QVN_LAUNCHER_PAD_SCRIPT=" ".join(script))
        p = subprocess.run([launcher], env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True,
                           timeout=120)
    frames = {}      # frame number -> (wall ms, cpu ms)
    first = {}       # page -> the frame of the R1 press that brought it
    press = 0
    for line in p.stderr.splitlines():
        if line.startswith("launcher: frame "):
            n, _, rest = line[len("launcher: frame "):].partition(" at ")
            wall, _, cpu = rest.partition(" ms, cpu ")
            frames[int(n)] = (float(wall), float(cpu.split()[0]))
        elif line.startswith("script: frame ") and line.endswith(": r1"):
            press = int(line[len("script: frame "):].split(":")[0])
        elif line.startswith("launcher: page "):
            page = line[len("launcher: page "):].split(",")[0]
            if page not in first:
                first[page] = press
                if page not in order:
                    order.append(page)
    for page, n in first.items():
        if n == 0:
            # The page shown at start: its first frame is the start itself.
            if 0 in frames:
                results.setdefault(page + " (start)", []).append((frames[0][1], float("nan")))
            continue
        # The page draws first within a few frames of the press: the dearest of them.
        costs = [(frames[k][1] - frames[k - 1][1], frames[k][0] - frames[k - 1][0])
                 for k in range(n, n + 5) if k in frames and k - 1 in frames]
        if costs:
            results.setdefault(page, []).append(max(costs))

print(f"first frame of each page, medians of {runs} runs: cpu ms, wall ms")
for page in [o + " (start)" for o in order[:1]] + order[1:]:
    r = results.get(page, [])
    if r:
        print(f"{page:14s} {statistics.median(c for c, _ in r):7.1f} {statistics.median(w for _, w in r):7.1f}")
