#!/usr/bin/env bash
# The launcher's frame work in the scenarios where its frame thread once did slow work:
# restoring saves from the history, a long history on the Save Folder page, the Game page while
# a game runs, PLAY right after a game, and "Go back" copying an AppImage-sized build. Prints the
# longest frame of each (and its median and 90th percentile), its work without the drawing (under
# Xvfb that is Mesa's software renderer) and with it; exit code 1 when a frame's work without
# the drawing went over 16 ms or a scenario did not do what it set out to do.
#
# Usage: scripts/frame_stats.sh [BUILD_DIR [LETTERS [RUNS]]]   (default: build, abcde, 3 runs)
# Of each scenario's runs the one with the shortest longest frame counts: a frame the scheduler
# of a busy machine held up does not recur in every run, work the launcher does on a frame does.
# The build folder is a test build (scripts/configure.sh test): the program drives the launcher
# the way the whole-program tests do. One run of all takes some two minutes, one of them the Game page.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
cmake --build "$build" --target frame_stats_bench
QVN_LAUNCHER_BIN="$build/bin/vantorell-launcher" LANGUAGE=en \
  xvfb-run -a -s '-screen 0 1280x800x24' "$build/bin/frame_stats_bench" "${2:-abcde}" "${3:-3}"
