#!/usr/bin/env bash
# Sets up the dependencies (scripts/setup-deps.sh MODE) and configures the build folder.
# Usage: scripts/configure.sh build|test|dev [extra cmake options]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=$1; shift
prefix=$(scripts/setup-deps.sh "$mode" | sed -n 's/^prefix: //p')
build=${QVN_BUILD_DIR:-build}
tests=ON; [ "$mode" = build ] && tests=OFF
cmake -S . -B "$build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DQVN_TESTS=$tests "$@" >/dev/null
echo "$build"
