#!/usr/bin/env bash
# Sets up the dependencies (scripts/setup-deps.sh MODE) and configures the build folder.
# Usage: scripts/configure.sh build|test|dev [extra cmake options]
# With QVN_ARCH=arm64 the folder (default build-arm64) cross-builds for 64-bit ARM Linux through
# cmake/aarch64-linux-gnu.cmake; its programs and tests run under qemu-user.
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
sysroot=$(sed -n 's/^sysroot: //p' <<<"$deps")
cross=()
if [ -n "$sysroot" ]; then
  build=${QVN_BUILD_DIR:-build-arm64}
  cross=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" -DQVN_SYSROOT="$sysroot")
fi
tests=ON; [ "$mode" = build ] && tests=OFF
# The places found in an earlier set are forgotten, so that an existing folder follows a new one.
cmake -S . -B "$build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -UMbedTLS_DIR -USDL3_DIR -UIMGUI_DIR \
  -DQVN_TESTS=$tests "${cross[@]}" "$@" >/dev/null
echo "$build"
