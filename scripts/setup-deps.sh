#!/usr/bin/env bash
# Sets up everything the launcher needs to build and test on Debian 12, and nothing twice.
#
#   Debian packages   installed with apt-get when missing (as root, else through sudo)
#   SDL 3, Mbed TLS 3 built from Debian's newer source packages into a cache outside the clone, as
#                     static libraries: the programs built against them need nothing of the cache;
#                     Mbed TLS with its threading layer (pthread), since the TLS sessions and the
#                     carrier's sealing call its PSA crypto from several threads at once
#   Dear ImGui        unpacked from Debian's source package into the same cache
#
# The cache lives in ${VANTORELL_DEPS_CACHE:-$HOME/.cache/vantorell-deps}; the folder of the
# finished set is printed on the last line as "prefix: DIR" and written to DIR/../current.
# With QVN_DEPS_SDL_FRAME_POINTERS=1 (the AddressSanitizer build asks for it) the set also gets a
# second static SDL built with frame pointers, in DIR/sdl-frame-pointers, printed before it as
# "sdl-frame-pointers: DIR": the leak checker then walks through SDL's own frames, so a
# suppression can name the one SDL function whose memory is kept rather than its allocator.
# The system's apt configuration is never touched: the source look-ups use a private apt state.
#
# With QVN_ARCH=arm64 the set is built for 64-bit ARM Linux instead, with Debian's cross toolchain
# (crossbuild-essential-arm64) through cmake/aarch64-linux-gnu.cmake, against the private root of
# arm64 libraries that scripts/sysroot.sh makes (printed before the prefix as "sysroot: DIR");
# qemu-user runs its programs. Its cache is the native one's folder name with "-arm64" appended.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd -P)
cache=${VANTORELL_DEPS_CACHE:-$HOME/.cache/vantorell-deps}
arch=${QVN_ARCH:-native}
case "$arch" in
  native|"$(dpkg --print-architecture)") arch=native ;;
  arm64) cache=$cache-arm64 ;;
  *) printf 'setup: QVN_ARCH must be arm64 or empty, not %s\n' "$arch" >&2; exit 2 ;;
esac
mode=${1:-build}   # build | test | dev: "test" adds what the tests run against (the packaging
                   # test's checkers among them), "dev" the benchmark references, the fuzzing
                   # compiler and the picture renderer
say() { printf 'setup: %s\n' "$*" >&2; }

build_pkgs=(cmake ninja-build g++ pkg-config dpkg-dev xz-utils python3
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxss-dev libxkbcommon-dev
  libgl-dev libegl-dev libdbus-1-dev libudev-dev libxtst-dev libxfixes-dev
  libpng-dev libminiupnpc-dev libgtest-dev libfontconfig-dev fonts-dejavu-core gettext
  libsquashfuse-dev libzstd-dev squashfs-tools patchelf)
test_pkgs=(xvfb xauth libgl1-mesa-dri zlib1g-dev openssl python3-websockets coturn
  miniupnpd miniupnpc nftables iproute2 python3 xdotool desktop-file-utils appstream lintian
  debootstrap flatpak flatpak-builder)
dev_pkgs=(libbenchmark-dev libenet-dev kcptun socat hyperfine curl nlohmann-json3-dev rapidjson-dev clang libclang-rt-14-dev librsvg2-bin)

want=("${build_pkgs[@]}")
[ "$arch" = arm64 ] && want+=(crossbuild-essential-arm64 qemu-user)
case "$mode" in
  test) want+=("${test_pkgs[@]}") ;;
  dev) want+=("${test_pkgs[@]}" "${dev_pkgs[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  say "installing Debian packages: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  say "reusing installed Debian packages (${#want[@]})"
fi

# The system's own SDL 3 and Mbed TLS 3 are used when they are new enough (for this machine's
# architecture only). A system Mbed TLS built without its threading layer fails the launcher's
# build with a one-line message (common/psa.cpp).
sys_sdl=no; sys_tls=no; cross=(); sysroot=""
if [ "$arch" = native ]; then
  pkg-config --atleast-version=3.2.0 sdl3 2>/dev/null && sys_sdl=yes
  for f in /usr/lib/*/cmake/MbedTLS/MbedTLSConfigVersion.cmake /usr/lib/cmake/MbedTLS/MbedTLSConfigVersion.cmake; do
    [ -f "$f" ] && grep -qs 'PACKAGE_VERSION "3\.' "$f" && sys_tls=yes
  done
else
  sysroot=$("$here/scripts/sysroot.sh" | sed -n 's/^sysroot: //p')
  [ -n "$sysroot" ] || { say "no arm64 root"; exit 1; }
  echo "sysroot: $sysroot"
  cross=(-DCMAKE_TOOLCHAIN_FILE="$here/cmake/aarch64-linux-gnu.cmake" -DQVN_SYSROOT="$sysroot")
fi
[ $sys_sdl = yes ] && say "using the system's SDL $(pkg-config --modversion sdl3)"
[ $sys_tls = yes ] && say "using the system's Mbed TLS 3"

# How Mbed TLS is compiled is part of the cache key, so that a set built another way is not reused.
# On an x86-64 CPU that has them, it gets the AES-NI, PCLMUL and SSSE3 code generation its AES-GCM
# intrinsics need (the assembly fallback is about a quarter slower). Only then: the compiler may
# also use them outside the paths where Mbed TLS checks the CPU. Every set is built with the
# threading layer ("-mt"), so a set from before it is not reused.
tls_cflags=""; tls_tag=portable
[ "$arch" = native ] && case "$(uname -m)" in
  x86_64|amd64)
    if grep -qw aes /proc/cpuinfo && grep -qw pclmulqdq /proc/cpuinfo && grep -qw ssse3 /proc/cpuinfo; then
      tls_cflags="-maes -mpclmul -msse2 -mssse3"; tls_tag=aesni1
    fi ;;
esac
tls_tag=$tls_tag-mt
tls_flavour() { [ $sys_tls = yes ] && echo system || echo "$1-$tls_tag"; }
# SDL from the cache is a static library (a set holding a shared one is not reused).
sdl_flavour() { [ $sys_sdl = yes ] && echo system || echo "$1-static"; }

# Ends the script with the finished set in $1, adding the frame-pointer SDL when it is asked for.
finish() {
  local set=$1
  if [ "${QVN_DEPS_SDL_FRAME_POINTERS:-0}" = 1 ] && [ $sys_sdl = no ] && [ "$arch" = native ]; then
    local fp="$set/sdl-frame-pointers"
    if [ ! -f "$fp/.complete" ]; then
      local v tar
      v=$(sed -n 's/^sdl-\(.*\)-static_.*/\1/p' "$set/.complete")
      tar=$(ls "$cache/src/libsdl3_${v}.orig.tar."* 2>/dev/null | grep -v '\.asc$' | head -n1)
      [ -n "$tar" ] || { say "the SDL source of $set is not in $cache/src"; exit 1; }
      local w="$cache/build-sdl-frame-pointers"
      rm -rf "$w" "$fp"; mkdir -p "$w/src"
      tar -xf "$tar" -C "$w/src" --strip-components=1
      cmake -S "$w/src" -B "$w/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_FLAGS="-fno-omit-frame-pointer -mno-omit-leaf-frame-pointer" \
        -DCMAKE_INSTALL_PREFIX="$fp" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST_LIBRARY=OFF \
        -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DSDL_TESTS=OFF \
        -DSDL_EXAMPLES=OFF -DSDL_AUDIO=OFF -DSDL_WAYLAND=OFF -DSDL_VULKAN=OFF -DSDL_RENDER_VULKAN=OFF \
        -DSDL_GPU=OFF -DSDL_CAMERA=OFF >/dev/null
      cmake --build "$w/build" >/dev/null
      cmake --install "$w/build" >/dev/null
      rm -rf "$w"
      touch "$fp/.complete"
      say "built SDL $v with frame pointers"
    fi
    echo "sdl-frame-pointers: $fp"
  fi
  echo "prefix: $set"
  exit 0
}

current="$cache/current"
if [ -f "$current" ]; then
  prefix=$(cat "$current")
  if [ -f "$prefix/.complete" ] && case "$(cat "$prefix/.complete")" in
       *_mbedtls-system_*) [ $sys_tls = yes ] ;; *"-${tls_tag}_"*) [ $sys_tls = no ] ;; *) false ;; esac &&
     case "$(cat "$prefix/.complete")" in
       sdl-system_*) [ $sys_sdl = yes ] ;; sdl-*-static_*) [ $sys_sdl = no ] ;; *) false ;; esac; then
    say "reusing $(cat "$prefix/.complete") in $prefix"
    finish "$prefix"
  fi
fi

# Fetch the upstream tarballs through a private apt state: newer suites as source only.
D="$cache/apt"
mkdir -p "$D/lists/partial" "$D/cache/archives/partial" "$cache/src"
M=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n1)
[ -n "$M" ] || M=$(awk '$1=="deb" && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
[ -n "$M" ] || { say "cannot find the Debian mirror in the apt configuration"; exit 1; }
O=(-o "Dir::Etc::SourceList=$D/sources.list" -o Dir::Etc::SourceParts=/nonexistent
   -o "Dir::State::Lists=$D/lists" -o "Dir::Cache=$D/cache" -o Acquire::Languages=none
   -o APT::Sandbox::User=root)
printf 'deb-src %s trixie main\ndeb-src %s forky main\n' "$M" "$M" > "$D/sources.list"
say "reading source package lists from $M (trixie, forky)"
apt-get "${O[@]}" update -qq >/dev/null

fetch() { # fetch SRCPKG[/SUITE] -> prints the path of the upstream tarball
  local pkg=$1 name=${1%%/*} out="$cache/src"
  ( cd "$out" && apt-get "${O[@]}" source --download-only -qq "$pkg" >/dev/null )
  ls -t "$out/${name}"_*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -n1
}
sdl_tar=""; tls_tar=""
[ $sys_sdl = yes ] || sdl_tar=$(fetch libsdl3/trixie)
[ $sys_tls = yes ] || tls_tar=$(fetch mbedtls/trixie)
imgui_tar=$(fetch imgui/forky)
ver() { [ -n "$1" ] && basename "$1" | sed -E 's/^[^_]+_([^.]+(\.[0-9a-z+~]+)*)\.orig\.tar\..*/\1/' || echo system; }
key="sdl-$(sdl_flavour "$(ver "$sdl_tar")")_mbedtls-$(tls_flavour "$(ver "$tls_tar")")_imgui-$(ver "$imgui_tar")"
prefix="$cache/$key"
if [ -f "$prefix/.complete" ]; then
  say "reusing $key in $prefix"
  echo "$prefix" > "$current"; finish "$prefix"
fi
say "building $key"

work="$cache/build-$key"
rm -rf "$work" "$prefix"; mkdir -p "$work" "$prefix"
unpack() { mkdir -p "$work/$2" && tar -xf "$1" -C "$work/$2" --strip-components=1; }
unpack "$imgui_tar" imgui

# A finished set with the same SDL lends its SDL, so that a new Mbed TLS build does not rebuild it.
donor=""
if [ -n "$sdl_tar" ]; then
  for d in "$cache/sdl-$(sdl_flavour "$(ver "$sdl_tar")")_"*/; do
    d=${d%/}
    [ "$d" != "$prefix" ] && [ -f "$d/.complete" ] && [ -f "$d/lib/cmake/SDL3/SDL3Config.cmake" ] && { donor=$d; break; }
  done
fi
if [ -n "$donor" ]; then
  cp -a "$donor/." "$prefix/"
  rm -rf "$prefix/.complete" "$prefix/include/mbedtls" "$prefix/include/psa" "$prefix/include/everest" \
    "$prefix/lib/cmake/MbedTLS" "$prefix"/lib/libmbed* "$prefix/lib/libeverest.a" "$prefix/lib/libp256m.a" \
    "$prefix"/lib/pkgconfig/mbed*.pc "$prefix/share/imgui"
  say "reusing SDL $(ver "$sdl_tar") from $donor"
elif [ -n "$sdl_tar" ]; then
unpack "$sdl_tar" sdl
cmake -S "$work/sdl" -B "$work/sdl-build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${cross[@]}" \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST_LIBRARY=OFF \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DSDL_TESTS=OFF \
  -DSDL_EXAMPLES=OFF -DSDL_AUDIO=OFF -DSDL_WAYLAND=OFF -DSDL_VULKAN=OFF -DSDL_RENDER_VULKAN=OFF \
  -DSDL_GPU=OFF -DSDL_CAMERA=OFF >/dev/null
cmake --build "$work/sdl-build" >/dev/null
cmake --install "$work/sdl-build" >/dev/null
say "built SDL $(ver "$sdl_tar")"
fi

if [ -n "$tls_tar" ]; then
unpack "$tls_tar" mbedtls
# The threading layer on pthread mutexes, set in the copy's own configuration header (the one
# that is installed, so that the launcher compiles against the same choice).
for option in MBEDTLS_THREADING_C MBEDTLS_THREADING_PTHREAD; do
  python3 "$work/mbedtls/scripts/config.py" -f "$work/mbedtls/include/mbedtls/mbedtls_config.h" set "$option"
done
cmake -S "$work/mbedtls" -B "$work/mbedtls-build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${cross[@]}" \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DENABLE_PROGRAMS=OFF -DENABLE_TESTING=OFF -DLINK_WITH_PTHREAD=ON \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_C_FLAGS="$tls_cflags" >/dev/null
cmake --build "$work/mbedtls-build" >/dev/null
cmake --install "$work/mbedtls-build" >/dev/null
say "built Mbed TLS $(ver "$tls_tar") ($tls_tag)"
fi

mkdir -p "$prefix/share/imgui/backends"
cp "$work/imgui"/imgui*.cpp "$work/imgui"/imgui*.h "$work/imgui"/imconfig.h "$work/imgui"/imstb_*.h "$work/imgui/LICENSE.txt" "$prefix/share/imgui/"
cp "$work/imgui"/backends/imgui_impl_sdl3.* "$work/imgui"/backends/imgui_impl_opengl3* "$prefix/share/imgui/backends/"
say "unpacked Dear ImGui $(ver "$imgui_tar")"

rm -rf "$work"
echo "$key" > "$prefix/.complete"
echo "$prefix" > "$current"
finish "$prefix"
