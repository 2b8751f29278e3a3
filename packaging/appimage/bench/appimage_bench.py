#!/usr/bin/python3
"""Start-up of the AppImage against the tarball's launcher, to the first frame.

Usage: packaging/appimage/bench/appimage_bench.py DIST [RUNS]

DIST is a folder scripts/package.sh wrote. Starts a private Xvfb, unpacks the tarball, then runs
in turn, RUNS times each (default 21) after one unmeasured run of each: the tarball's
bin/vantorell-launcher, the AppImage's first start (an empty cache folder each time: it unpacks
itself) and a later start of the AppImage (its unpacked tree in place). Each draws one frame (pad
script "quit", a settled user folder, nothing leaves the machine), as launcher/bench/
startup_bench.py runs the launcher. Prints the medians of wall and CPU time, the median ratios
to the tarball's launcher (the goal for later starts: within 1.15x), and the sizes of the
AppImage and the tarball. Other load on the machine shows in the wall times: run it quiet.
"""
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "launcher", "bench"))
from startup_bench import closed_port, run, start_xvfb  # noqa: E402


def one(pattern):
    found = glob.glob(pattern)
    if len(found) != 1:
        sys.exit(f"appimage_bench: expected one {pattern}, found {len(found)}")
    return found[0]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    dist = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 21
    appimage = one(os.path.join(dist, "Vantorell-*.AppImage"))
    tarball = one(os.path.join(dist, "vantorell-launcher-*-linux-*.tar.gz"))

    xvfb, display = start_xvfb()
    try:
        with tempfile.TemporaryDirectory() as work:
            subprocess.run(["tar", "-xzf", tarball, "-C", work], check=True)
            launcher = one(os.path.join(work, "vantorell-launcher-*", "bin", "vantorell-launcher"))
            user = os.path.join(work, "user")
            os.mkdir(user)
            with open(os.path.join(user, "launcher.ini"), "w") as f:
                f.write("saves_chosen = true\nname = Bench\n")
            env = {k: v for k, v in os.environ.items()
                   if not k.startswith("QVN_") and k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "APPIMAGE")}
            env.update(DISPLAY=display, SDL_VIDEO_DRIVER="x11", QVN_USER_DIR=user, QVN_STUN="off",
                       QVN_LAUNCHER_LOBBY=f"ws://127.0.0.1:{closed_port()}/", QVN_LAUNCHER_PAD_SCRIPT="quit",
                       XDG_CACHE_HOME=os.path.join(work, "cache"))
            first_cache = os.path.join(work, "first-cache")

            def first_start():
                shutil.rmtree(first_cache, ignore_errors=True)
                return run([appimage], dict(env, XDG_CACHE_HOME=first_cache))

            programs = [("tarball", lambda: run([launcher], env)),
                        ("AppImage first start", first_start),
                        ("AppImage later start", lambda: run([appimage], env))]
            for _, go in programs:  # warm the caches; the launcher makes its identity here
                go()
            results = {name: [] for name, _ in programs}
            for _ in range(runs):
                for name, go in programs:
                    results[name].append(go())
    finally:
        xvfb.terminate()
        xvfb.wait()

    print(f"to the first frame, medians of {runs} alternating runs on one Xvfb display "
          f"(load average {os.getloadavg()[0]:.2f})")
    print(f"{'':22s} {'wall ms':>9s} {'cpu ms':>9s} {'wall / tarball':>15s}")
    for name, rows in results.items():
        ratio = statistics.median(r[0] / t[0] for r, t in zip(rows, results["tarball"]))
        print(f"{name:22s} {1000 * statistics.median(r[0] for r in rows):9.1f} "
              f"{1000 * statistics.median(r[1] for r in rows):9.1f} {ratio:14.3f}x")
    a, t = os.path.getsize(appimage), os.path.getsize(tarball)
    print(f"size: AppImage {a / 2**20:.2f} MiB, tarball {t / 2**20:.2f} MiB ({a / t:.2f}x)")


if __name__ == "__main__":
    main()
