#!/usr/bin/python3
"""Start-up of the launcher against a bare window on the same libraries.

Usage: launcher/bench/startup_bench.py BUILD_DIR [RUNS [LAUNCHER]]

Starts a private Xvfb, then runs BUILD_DIR/bin/bare_window (SDL 3, an OpenGL 3.3 core context,
Dear ImGui, one frame) and BUILD_DIR/bin/vantorell-launcher (a settled user folder, the pad
script "quit": one frame; the lobby at a closed loopback port and STUN off, so nothing leaves
the machine) in turn, RUNS times each (default 21) after one unmeasured run of each. Every run's
wall time, CPU time (user + system) and peak resident memory come from the child's own resource
use (wait4). LAUNCHER replaces the build's launcher (an older build, to compare). Prints the medians of both programs and the median ratios launcher / bare window.
Other load on the machine shows in the wall times; the CPU times and peak memory hardly move
with it.
"""
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def start_xvfb():
    """A private X display; returns (process, display name)."""
    if not shutil.which("Xvfb"):
        sys.exit("startup_bench: Xvfb is needed")
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    number = b""
    deadline = time.monotonic() + 30
    with os.fdopen(read_fd, "rb") as r:
        # Xvfb writes the display number and a newline once it accepts clients.
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = r.read(1)
            if not chunk:
                break
            number += chunk
    if not number.strip().isdigit():
        xvfb.kill()
        xvfb.wait()
        sys.exit("startup_bench: Xvfb did not start")
    return xvfb, ":" + number.strip().decode()


def closed_port():
    """A loopback port nobody listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(argv, env):
    """(wall s, cpu s, peak RSS KiB) of one run; exits when the program failed."""
    t0 = time.monotonic()
    p = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = p.stderr.read()
    _, status, use = os.wait4(p.pid, 0)
    wall = time.monotonic() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"startup_bench: {argv[0]} ended with {p.returncode}:\n{err.decode(errors='replace')}")
    return wall, use.ru_utime + use.ru_stime, use.ru_maxrss


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 21
    bare = os.path.join(build, "bin", "bare_window")
    launcher = sys.argv[3] if len(sys.argv) > 3 else os.path.join(build, "bin", "vantorell-launcher")
    for exe in (bare, launcher):
        if not os.access(exe, os.X_OK):
            sys.exit(f"startup_bench: {exe} is missing (build the targets bare_window and vantorell-launcher)")

    xvfb, display = start_xvfb()
    try:
        with tempfile.TemporaryDirectory() as user:
            with open(os.path.join(user, "launcher.ini"), "w") as f:
                f.write("saves_chosen = true\nname = Bench\n")
            env = {k: v for k, v in os.environ.items()
                   if not k.startswith("QVN_") and k not in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
            env.update(DISPLAY=display, SDL_VIDEO_DRIVER="x11", QVN_USER_DIR=user, QVN_STUN="off",
                       QVN_LAUNCHER_LOBBY=f"ws://127.0.0.1:{closed_port()}/")
            launcher_env = dict(env, QVN_LAUNCHER_PAD_SCRIPT="quit")
            programs = [("bare window", [bare], env), ("launcher", [launcher], launcher_env)]
            for _, argv, e in programs:  # warm the caches; the launcher makes its identity here
                run(argv, e)
            results = {name: [] for name, _, _ in programs}
            for _ in range(runs):
                for name, argv, e in programs:
                    results[name].append(run(argv, e))
    finally:
        xvfb.terminate()
        xvfb.wait()

    def med(name, i):
        return statistics.median(r[i] for r in results[name])

    print(f"start-up, medians of {runs} alternating runs on one Xvfb display")
    print(f"{'':12s} {'wall ms':>9s} {'cpu ms':>9s} {'peak MiB':>9s}")
    for name in results:
        print(f"{name:12s} {1000 * med(name, 0):9.1f} {1000 * med(name, 1):9.1f} {med(name, 2) / 1024:9.1f}")
    # The ratio of each pair of neighbouring runs, so that load that comes and goes hits both.
    pairs = list(zip(results["launcher"], results["bare window"]))
    ratio = [statistics.median(l[i] / b[i] for l, b in pairs if b[i] > 0) for i in range(3)]
    print(f"launcher / bare window: wall {ratio[0]:.3f}x, cpu {ratio[1]:.3f}x, peak memory {ratio[2]:.3f}x")


if __name__ == "__main__":
    main()
