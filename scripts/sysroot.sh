#!/usr/bin/env bash
# Makes a private root of Debian 12's arm64 libraries for the cross build and for running its
# programs under qemu-user (qemu-aarch64 -L ROOT), changing nothing on the machine: the package
# lists and the .debs come through a private apt state that takes arm64 as its only architecture,
# and each package is unpacked with dpkg-deb -x (nothing is installed, dpkg's database is never
# touched). Absolute symbolic links inside are made relative, so that they point into the root.
#
# The root lives in ${VANTORELL_SYSROOT_CACHE:-$HOME/.cache/vantorell-sysroot-arm64}/root and is
# reused while it was made from the same package list; its path is printed on the last line as
# "sysroot: DIR". For packaging, ROOT/.shlibs holds the packages' shlibs lines (which package a
# library's Depends names) and ROOT/.files each unpacked file's package ("PACKAGE PATH").
# Usage: scripts/sysroot.sh [PACKAGE...]   (extra packages beside the build's own)
set -euo pipefail

cache=${VANTORELL_SYSROOT_CACHE:-$HOME/.cache/vantorell-sysroot-arm64}
say() { printf 'sysroot: %s\n' "$*" >&2; }

# What the launcher, its tests and the AppImage runtime link, and what SDL is built against;
# apt adds what these depend on (glibc, libstdc++, Mesa's software OpenGL for a window).
pkgs=(libc6-dev libstdc++-12-dev
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxss-dev libxkbcommon-dev
  libgl-dev libegl-dev libdbus-1-dev libudev-dev libxtst-dev libxfixes-dev
  libpng-dev libminiupnpc-dev libgtest-dev libfontconfig-dev zlib1g-dev
  libsquashfuse-dev libzstd-dev libgl1-mesa-dri fonts-dejavu-core "$@")
want="index-2 $(printf '%s\n' "${pkgs[@]}" | sort -u | tr '\n' ' ')"
root=$cache/root
if [ -f "$root/.complete" ] && [ "$(cat "$root/.complete")" = "$want" ]; then
  say "reusing $root"
  echo "sysroot: $root"
  exit 0
fi

D=$cache/apt
mkdir -p "$D/lists/partial" "$D/archives/partial" "$D/none/partial" "$D/parts"
: > "$D/status"   # nothing installed: apt fetches every dependency
M=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n1)
[ -n "$M" ] || M=$(awk '$1=="deb" && $2 !~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
[ -n "$M" ] || { say "cannot find the Debian mirror in the apt configuration"; exit 1; }
printf 'deb [arch=arm64] %s bookworm main\ndeb [arch=arm64] %s bookworm-updates main\n' "$M" "$M" > "$D/sources.list"
O=(-o "Dir::Etc::SourceList=$D/sources.list" -o Dir::Etc::SourceParts=/nonexistent
   -o "Dir::Etc::Preferences=$D/parts/none" -o "Dir::Etc::PreferencesParts=$D/parts"
   -o "Dir::State::Lists=$D/lists" -o "Dir::State::status=$D/status"
   -o "Dir::Cache=$D" -o "Dir::Cache::archives=$D/archives" -o Acquire::Languages=none
   -o APT::Architecture=arm64 -o APT::Architectures::=arm64 -o APT::Sandbox::User=root
   -o Debug::NoLocking=1 -o APT::Install-Recommends=false)
say "reading arm64 package lists from $M (bookworm)"
apt-get "${O[@]}" update -qq >/dev/null
say "fetching ${#pkgs[@]} packages and their dependencies"
DEBIAN_FRONTEND=noninteractive apt-get "${O[@]}" install -y -qq --download-only "${pkgs[@]}" >/dev/null
# The closure apt chose, as files (asked against an empty archive folder, so that every one is
# named): only these are unpacked, the folder may hold older versions.
mapfile -t debs < <(apt-get "${O[@]}" -o "Dir::Cache::archives=$D/none" install -y -qq --print-uris "${pkgs[@]}" |
  sed -n "s/^'[^']*' \([^ ]*\.deb\) .*/\1/p")
[ ${#debs[@]} -gt 0 ] || { say "apt chose no packages"; exit 1; }

rm -rf "$root.new"
mkdir -p "$root.new"
: > "$root.new/.shlibs"; : > "$root.new/.files"
for deb in "${debs[@]}"; do
  [ -f "$D/archives/$deb" ] || { say "missing $D/archives/$deb"; exit 1; }
  dpkg-deb -x "$D/archives/$deb" "$root.new"
  pkg=$(dpkg-deb -f "$D/archives/$deb" Package)
  dpkg-deb -I "$D/archives/$deb" shlibs >> "$root.new/.shlibs" 2>/dev/null || true
  dpkg-deb -c "$D/archives/$deb" | awk -v p="$pkg" '$1 !~ /^d/ { sub(/^\./, "", $6); print p, $6 }' >> "$root.new/.files"
done
# Only libraries and headers are wanted: qemu-user looks a program up in the root before this
# machine's folders, so an arm64 sed or tar left in it would stand in for this machine's own.
rm -rf "$root.new/bin" "$root.new/sbin" "$root.new/usr/bin" "$root.new/usr/sbin" "$root.new/usr/games"
# Absolute links (libfoo.so -> /lib/aarch64-linux-gnu/libfoo.so.1) would point out of the root.
while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  case "$target" in
    /*) ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root.new$target")" "$link" ;;
  esac
done < <(find "$root.new" -type l -print0)
rm -rf "$root"
mv "$root.new" "$root"
echo "$want" > "$root/.complete"
say "unpacked ${#debs[@]} packages into $root"
echo "sysroot: $root"
