#!/usr/bin/env bash
# Builds everything (setting up what it lacks) and runs every test under a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(scripts/configure.sh test | tail -n1)
cmake --build "$build"
xvfb-run -a -s '-screen 0 1280x800x24' ctest --test-dir "$build" --output-on-failure -j2 "$@"
