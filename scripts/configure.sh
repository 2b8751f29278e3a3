#!/usr/bin/env bash
# Sets up the dependencies (scripts/setup-deps.sh MODE) and configures the build folder.
# Usage: scripts/configure.sh build|test|dev [extra cmake options]
set -euo pipefail
cd "$(dirname "$0")/.."
mode=$1; shift
# The AddressSanitizer build links the SDL built with frame pointers (see setup-deps.sh).
fp=0
for a in "$@"; do [ "$a" = -DQVN_SANITIZE=address ] && fp=1; done
deps=$(QVN_DEPS_SDL_FRAME_POINTERS=$fp scripts/setup-deps.sh "$mode")
prefix=$(sed -n 's/^prefix: //p' <<<"$deps")
sdl_fp=$(sed -n 's/^sdl-frame-pointers: //p' <<<"$deps")
[ -n "$sdl_fp" ] && prefix="$sdl_fp;$prefix"
build=${QVN_BUILD_DIR:-build}
tests=ON; [ "$mode" = build ] && tests=OFF
# The places found in an earlier set are forgotten, so that an existing folder follows a new one.
cmake -S . -B "$build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -UMbedTLS_DIR -USDL3_DIR -UIMGUI_DIR \
  -DQVN_TESTS=$tests "$@" >/dev/null
echo "$build"
