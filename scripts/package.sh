#!/usr/bin/env bash
# Builds a Release of the launcher (setting up what it lacks) and packs it for players. Writes to
# DIST (default: dist/ in the clone) exactly these, printing each path on a line:
#   vantorell-launcher_VERSION_ARCH.deb             a Debian package of the /usr install tree
#   vantorell-launcher-VERSION-linux-MACHINE.tar.gz one folder holding the install tree; it runs
#                                                   from wherever it is unpacked and moved
#   VantorellLauncher.AppDir/                       the tree the AppImage packs, with the libraries
#                                                   a desktop may lack in usr/lib
#   Vantorell-VERSION-MACHINE.AppImage              the project's runtime (packaging/appimage)
#                                                   and a squashfs image of the AppDir (the name
#                                                   the launcher's self-update looks for)
# With QVN_FLATPAK=1 also (scripts/flatpak.sh; root on the first run, for its stand-in runtime):
#   Vantorell-VERSION-MACHINE.flatpak               the Flatpak bundle (flatpak install --user)
# The version is the CMake project's, or QVN_VERSION when it is set. QVN_BUILD_DIR names the
# Release build folder (default build-release); the build's own output goes to standard error.
# With QVN_ARCH=arm64 the same four are made for 64-bit ARM Linux (arm64, aarch64) from a cross
# build (scripts/configure.sh; default folder build-release-arm64): the libraries come from its
# private arm64 root, and the AppImage begins with the runtime built for arm64.
# Usage: scripts/package.sh [DIST]
set -euo pipefail
umask 022
root=$(cd "$(dirname "$0")/.." && pwd -P)
mkdir -p "${1:-$root/dist}"
dist=$(cd "${1:-$root/dist}" && pwd -P)
cross=""
[ "${QVN_ARCH:-}" = arm64 ] && cross=arm64
build=${QVN_BUILD_DIR:-build-release${cross:+-$cross}}
case "$build" in /*) ;; *) build=$root/$build ;; esac
say() { printf 'package: %s\n' "$*" >&2; }

# Debian's hardening, as dpkg-buildpackage would set it (fortified functions, stack protector,
# read-only relocations bound at start), for the project's own code; -O3 of Release still wins.
# dpkg-buildflags maps the folder it runs in to "." (-ffile-prefix-map): run in the clone, so the
# programs carry no path of the clone and the flags are the same in every clone.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
[ -n "$cross" ] && export DEB_HOST_ARCH=$cross   # the target's flags (dpkg-buildflags, dpkg-shlibdeps)
flags() { (cd "$root" && dpkg-buildflags --get "$1"); }
cflags="$(flags CPPFLAGS) $(flags CFLAGS)"
cxxflags="$(flags CPPFLAGS) $(flags CXXFLAGS)"
ldflags=$(flags LDFLAGS)
# Compiles go through ccache when it is installed, with the clone as its base folder (unless one
# is set): paths inside the clone count relative, so a fresh clone elsewhere, whose build folder
# sits at the same place inside it, reuses what an earlier clone compiled.
launcher=""
if command -v ccache >/dev/null; then
  launcher=ccache
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
fi
# QVN_VERSION, when set, is the version to build (a test's newer build); else the project's.
version_arg=-UQVN_VERSION
[ -n "${QVN_VERSION:-}" ] && version_arg=-DQVN_VERSION=$QVN_VERSION
QVN_BUILD_DIR=$build "$root/scripts/configure.sh" build -DCMAKE_BUILD_TYPE=Release "$version_arg" \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
cmake --build "$build" --target vantorell-launcher vantorell-carrier-pipe translations appimage-runtime >&2
# shellcheck disable=SC1091
. "$build/package-info"   # version, date, app_id
# Tools for the target's programs: in a cross build its binutils, its root, and qemu-user to run it.
run=(); strip=strip; objdump=objdump; sysroot=""
if [ -n "$cross" ]; then
  sysroot=$(sed -n 's/^QVN_SYSROOT:PATH=//p' "$build/CMakeCache.txt")
  [ -d "$sysroot" ] || { say "the cross build $build names no arm64 root"; exit 1; }
  run=(qemu-aarch64 -L "$sysroot"); strip=aarch64-linux-gnu-strip; objdump=aarch64-linux-gnu-objdump
fi
"${run[@]}" "$build/bin/vantorell-launcher" --version | grep -q " $version " ||
  { say "the launcher does not say it is version $version"; exit 1; }

arch=$(dpkg --print-architecture)
machine=$(uname -m)
[ -n "$cross" ] && { arch=arm64; machine=aarch64; }
maintainer="The Vantorell-PC developers <maintainers@vantorell.net>"
deb_name=vantorell-launcher_${version}_${arch}.deb
top=vantorell-launcher-${version}-linux-${machine}
appdir_name=VantorellLauncher.AppDir
appimage_name=Vantorell-${version}-${machine}.AppImage

work=$build/package
rm -rf "$work"
mkdir -p "$work"
# Only this machine's packages are replaced: the x86-64 and the arm64 ones may share DIST (the
# AppDir, of one name for both, is the last build's).
rm -rf "$dist"/vantorell-launcher_*_"$arch".deb "$dist"/vantorell-launcher-*-linux-"$machine".tar.gz \
  "$dist/$appdir_name" "$dist"/Vantorell-*-"$machine".AppImage "$dist"/Vantorell-*-"$machine".flatpak
install_to() { # install_to DESTDIR PREFIX
  DESTDIR=$1 cmake --install "$build" --prefix "$2" --strip >/dev/null
  "$strip" --remove-section=.comment --remove-section=.note "$1$2"/bin/vantorell-*
}

# The .deb: the /usr tree, its copyright and changelog, and Depends from the binaries' libraries.
deb=$work/debian/vantorell-launcher   # where dpkg-shlibdeps expects a package's tree
install_to "$deb" /usr
doc=$deb/usr/share/doc/vantorell-launcher
rm "$doc/LICENSE"   # the copyright file holds its text
gzip -9n "$deb"/usr/share/man/man6/*.6
# Debian 12 has no Mbed TLS 3 (only 2.28), so the launcher carries its own, linked in.
mkdir -p "$deb/usr/share/lintian/overrides"
cat > "$deb/usr/share/lintian/overrides/vantorell-launcher" <<'OVERRIDES'
# Mbed TLS 3 is linked in: the distribution's libmbedtls is the 2.28 line, which the launcher's
# TLS and PSA crypto code does not build against.
vantorell-launcher: embedded-library mbedtls [usr/bin/vantorell-launcher]
OVERRIDES
{
  printf 'vantorell-launcher (%s) unstable; urgency=medium\n\n' "$version"
  printf '  * Release %s of the VantorellPC Launcher.\n\n' "$version"
  printf ' -- %s  %s\n' "$maintainer" "$(date -u -R -d "$date")"
} | gzip -9n > "$doc/changelog.gz"
mkdir -p "$deb/DEBIAN"
: > "$work/debian/control"
if [ -z "$cross" ]; then
  depends=$(cd "$work" && dpkg-shlibdeps -O debian/vantorell-launcher/usr/bin/vantorell-launcher \
    debian/vantorell-launcher/usr/bin/vantorell-carrier-pipe | sed -n 's/^shlibs:Depends=//p')
else
  # The arm64 libraries are not installed, so dpkg-shlibdeps cannot ask dpkg about them: each
  # library the programs link is named by its package's shlibs line, gathered with the root.
  depends=$(for soname in $("$objdump" -p "$deb"/usr/bin/vantorell-* | awk '$1 == "NEEDED" { print $2 }' | sort -u); do
      name=${soname%%.so.*}; ver=${soname#*.so.}
      awk -v n="$name" -v v="$ver" '$1 == n && $2 == v { $1 = ""; $2 = ""; sub(/^ +/, ""); print; exit }' "$sysroot/.shlibs" |
        grep . || { say "no package names $soname (see $sysroot/.shlibs)"; exit 1; }
    done | sort -u | paste -sd, | sed 's/,/, /g')
fi
[ -n "$depends" ] || { say "dpkg-shlibdeps found no dependencies"; exit 1; }
# SDL opens its X11, OpenGL, input and D-Bus libraries at run time (dlopen), where dpkg-shlibdeps
# cannot see them: each one the launcher names is added by hand, those without which no window
# opens as Depends, the others as Recommends.
loaded=$(strings -a "$deb/usr/bin/vantorell-launcher" | grep -E '^lib[[:alnum:]_.+-]+\.so\.[0-9]+$' | sort -u)
needs() { # needs SONAME PACKAGE: ", PACKAGE" when the launcher loads SONAME
  if grep -qxF "$1" <<<"$loaded"; then printf ', %s' "$2"; fi
}
depends+=$(needs libX11.so.6 libx11-6)$(needs libXext.so.6 libxext6)$(needs libGL.so.1 libgl1)
# fontconfig (linked, so named above) picks the faces from whatever fonts are installed: one
# package of them is needed.
depends+=", fonts-dejavu-core | fonts-noto-core | fonts-liberation"
recommends="xdg-utils"
recommends+=$(needs libXcursor.so.1 libxcursor1)$(needs libXi.so.6 libxi6)$(needs libXrandr.so.2 libxrandr2)
recommends+=$(needs libXss.so.1 libxss1)$(needs libXfixes.so.3 libxfixes3)$(needs libudev.so.1 libudev1)
recommends+=$(needs libdbus-1.so.3 libdbus-1-3)
cat > "$deb/DEBIAN/control" <<CONTROL
Package: vantorell-launcher
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $(du -sk "$deb/usr" | cut -f1)
Depends: $depends
Recommends: $recommends
Suggests: zenity
Section: misc
Priority: optional
Homepage: https://vantorell.net/
Description: launcher of the Quorvane Pro PC port
 The VantorellPC Launcher checks a dump of your own copy of Quorvane Pro and
 your saves, builds the community PC port from the dump on its first run, and
 starts and watches the game. It edits the controls (with a setup wizard for
 gamepads the game does not know), the display and the online settings, and
 works with a mouse, with a gamepad on a TV and with a touch screen.
 .
 The package also holds vantorell-carrier-pipe, a tool that tries the game's
 peer-to-peer carrier between two machines.
CONTROL
(cd "$deb" && find usr -type f -print0 | sort -z | xargs -0 md5sum) > "$deb/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$deb" "$dist/$deb_name" >&2

# The tarball: one top folder holding the install tree.
install_to "" "$work/tar/$top"
tar -C "$work/tar" --sort=name --owner=0 --group=0 --numeric-owner -cf - "$top" | gzip -9n > "$dist/$top.tar.gz"

# The AppDir: the /usr tree, with AppRun, the desktop entry and the icon at its root, and the
# libraries outside packaging/appimage/excludelist in usr/lib, which the programs find through
# their run path (set here only: the .deb and the tarball keep the system's look-up).
appdir=$dist/$appdir_name
install_to "$appdir" /usr
cp "$appdir/usr/share/applications/$app_id.desktop" "$appdir/"
cp "$appdir/usr/share/icons/hicolor/256x256/apps/$app_id.png" "$appdir/"
ln -s "$app_id.png" "$appdir/.DirIcon"
cat > "$appdir/AppRun" <<'APPRUN'
#!/bin/sh
# Starts the launcher from the AppImage's unpacked tree (or from the AppDir itself).
here=$(dirname "$(readlink -f "$0")")
exec "$here/usr/bin/vantorell-launcher" "$@"
APPRUN
chmod 755 "$appdir/AppRun"
mapfile -t excluded < <(grep -v -e '^#' -e '^$' "$root/packaging/appimage/excludelist")
is_excluded() {
  local pattern
  for pattern in "${excluded[@]}"; do
    # shellcheck disable=SC2053  # the list holds patterns
    [[ $1 == $pattern ]] && return 0
  done
  return 1
}
mkdir -p "$appdir/usr/lib"
programs=("$appdir"/usr/bin/vantorell-*)
declare -A where   # library name -> the file the build machine's loader picks (or the root's)
carried=()         # the Debian packages of the carried libraries
if [ -z "$cross" ]; then
  while read -r name arrow path _; do
    [ "$arrow" = "=>" ] && [ -f "$path" ] && where[$name]=$path
  done < <(ldd "${programs[@]}")
else
  for path in "$sysroot"/lib/aarch64-linux-gnu/*.so.* "$sysroot"/usr/lib/aarch64-linux-gnu/*.so.*; do
    [ -f "$path" ] && where[$(basename "$path")]=$path
  done
fi
package_of() { # package_of FILE: the Debian package the library FILE comes from
  if [ -z "$cross" ]; then
    dpkg -S "$(readlink -f "$1")" | head -n1 | cut -d: -f1
  else
    awk -v f="$(readlink -f "$1" | sed "s|^$sysroot||")" '$2 == f { print $1; exit }' "$sysroot/.files"
  fi
}
carry() { # carry FILE: copies the libraries FILE needs that are not excluded, and theirs
  local name
  for name in $("$objdump" -p "$1" | awk '$1 == "NEEDED" { print $2 }'); do
    is_excluded "$name" && continue
    [ -e "$appdir/usr/lib/$name" ] && continue
    [ -n "${where[$name]:-}" ] || { say "no file for $name, which $1 needs"; exit 1; }
    install -m 644 "${where[$name]}" "$appdir/usr/lib/$name"
    carried+=("$(package_of "${where[$name]}")")
    "$strip" --strip-unneeded "$appdir/usr/lib/$name"
    carry "$appdir/usr/lib/$name"
  done
}
for program in "${programs[@]}"; do
  carry "$program"
  # shellcheck disable=SC2016  # $ORIGIN is the loader's, not the shell's
  patchelf --force-rpath --set-rpath '$ORIGIN/../lib' "$program"
done
# Their licences as Debian ships them, and those of the squashfs reader and zstd in the runtime.
notices=$appdir/usr/share/doc/vantorell-launcher/carried
mkdir -p "$notices"
for pkg in "${carried[@]}" libsquashfuse-dev libzstd-dev; do
  install -m 644 "$sysroot/usr/share/doc/$pkg/copyright" "$notices/$pkg.copyright"
done

# The AppImage: the runtime, then the AppDir as a squashfs image (zstd, files owned by root, the
# times of the release day so that the same build packs the same bytes).
epoch=$(date -u -d "$date" +%s)
mksquashfs "$appdir" "$work/appdir.squashfs" -comp zstd -root-owned -noappend -quiet -no-progress \
  -mkfs-time "$epoch" -all-time "$epoch" >&2
cat "$build/packaging/appimage/appimage-runtime" "$work/appdir.squashfs" > "$dist/$appimage_name"
chmod 755 "$dist/$appimage_name"

echo "$dist/$deb_name"
echo "$dist/$top.tar.gz"
echo "$appdir"
echo "$dist/$appimage_name"
if [ "${QVN_FLATPAK:-0}" = 1 ] && [ -z "$cross" ]; then
  "$root/scripts/flatpak.sh" "$dist" "$version" "$work/flatpak"
fi
