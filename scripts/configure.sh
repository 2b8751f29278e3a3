#!/usr/bin/env bash
# Sets up the dependencies (scripts/setup-deps.sh MODE) and configures the build folder.
# Usage: scripts/configure.sh build|test|dev [extra cmake options]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=$1; shift
prefix=$(scripts/setup-deps.sh "$mode" | sed -n 's/^prefix: //p')
build=${QVN_BUILD_DIR:-build}
tests=ON; [ "$mode" = build ] && tests=OFF
# The places found in an earlier set are forgotten, so that an existing folder follows a new one.
cmake -S . -B "$build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -UMbedTLS_DIR -USDL3_DIR -UIMGUI_DIR \
  -DQVN_TESTS=$tests "$@" >/dev/null
echo "$build"
