#!/usr/bin/env bash
# Builds and runs the benchmarks (Release build in build-bench/).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(QVN_BUILD_DIR=build-bench scripts/configure.sh dev -DCMAKE_BUILD_TYPE=Release -DQVN_BENCH=ON | tail -n1)
cmake --build "$build"
for b in "$build"/*/*_bench "$build"/*/*/*_bench; do
  [ -x "$b" ] && { echo "== $b"; "$b" "$@"; }
done
# Start-up against a bare window on the same libraries (a private Xvfb display).
launcher/bench/startup_bench.py "$build"
