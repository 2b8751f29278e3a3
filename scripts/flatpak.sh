#!/usr/bin/env bash
# Builds packaging/flatpak/net.vantorell.Launcher.yml with flatpak-builder, installs it for the
# user and writes the bundle DIST/Vantorell-VERSION-MACHINE.flatpak (printing its path). The
# runtime and SDK are the stand-in of scripts/flatpak-runtime.sh, added as the local remote
# "vantorell-standin" and installed for the user; the real ones come from Flathub, which the build
# machines cannot reach. The manifest's archives are taken from the dependency cache's src/
# (scripts/setup-deps.sh), and what it lacks there is fetched as Debian's source package through
# the cache's own apt state. WORK (default: a folder in the system's temporary folder) holds the
# builder's state (with its compiler cache: a source file compiled before is not compiled again),
# the build and the local repository.
# Usage: scripts/flatpak.sh DIST VERSION [WORK]
set -euo pipefail
umask 022
root=$(cd "$(dirname "$0")/.." && pwd -P)
say() { printf 'flatpak: %s\n' "$*" >&2; }
[ $# -ge 2 ] || { say "usage: scripts/flatpak.sh DIST VERSION [WORK]"; exit 2; }
dist=$1 version=$2
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/vantorell-flatpak-XXXXXX")}
app_id=net.vantorell.Launcher
manifest=$root/packaging/flatpak/$app_id.yml
cache=${VANTORELL_DEPS_CACHE:-$HOME/.cache/vantorell-deps}
for tool in flatpak flatpak-builder; do
  command -v $tool >/dev/null || { say "$tool is missing (scripts/setup-deps.sh test installs it)"; exit 1; }
done

repo=$("$root/scripts/flatpak-runtime.sh")
flatpak --user remote-add --if-not-exists --no-gpg-verify vantorell-standin "file://$repo" >&2
flatpak --user remote-modify --url="file://$repo" vantorell-standin >&2
flatpak --user install -y --noninteractive vantorell-standin \
  org.freedesktop.Platform//25.08 org.freedesktop.Sdk//25.08 >&2
flatpak --user update -y --noninteractive org.freedesktop.Platform//25.08 org.freedesktop.Sdk//25.08 >&2

# The manifest with its archives beside it and the launcher's source tree named by its path. The
# stand-in SDK has no debugedit and no appstream-compose: no debug-info split, no stripping and no
# AppStream catalogue (the AppStream data itself is installed and validated all the same). The
# builder copies the sources afresh on each run, so every header carries the time of that copy,
# which the compiler cache takes for a file still being written: it goes by their contents alone.
stage=$work/stage
rm -rf "$stage"
mkdir -p "$stage/sources"
sed "s|^        path: \.\./\.\.\$|        path: $root|" "$manifest" > "$stage/$app_id.yml"
printf 'appstream-compose: false\nbuild-options:\n  no-debuginfo: true\n  strip: false\n' >> "$stage/$app_id.yml"
printf '  env:\n    CCACHE_SLOPPINESS: include_file_mtime,include_file_ctime\n' >> "$stage/$app_id.yml"
D=$cache/apt
O=(-o "Dir::Etc::SourceList=$D/sources.list" -o Dir::Etc::SourceParts=/nonexistent
   -o "Dir::State::Lists=$D/lists" -o "Dir::Cache=$D/cache" -o Acquire::Languages=none
   -o APT::Sandbox::User=root)
sed -n 's|^ *path: sources/||p' "$manifest" | while read -r name; do
  if [ ! -f "$cache/src/$name" ]; then
    pkg=${name%%_*} ver=${name#*_}; ver=${ver%.orig.tar.*}
    [ -f "$D/sources.list" ] || { say "no apt state in $D: run scripts/setup-deps.sh first"; exit 1; }
    full=$(apt-cache "${O[@]}" showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | grep -m1 "^$ver-" || true)
    [ -n "$full" ] || { say "Debian has no source package $pkg $ver"; exit 1; }
    say "fetching $pkg $full"
    ( cd "$cache/src" && apt-get "${O[@]}" source --download-only -qq "$pkg=$full" >/dev/null )
  fi
  ln -s "$cache/src/$name" "$stage/sources/$name"
done

say "building $app_id $version with flatpak-builder"
flatpak-builder --user --install --disable-rofiles-fuse --force-clean --disable-updates --ccache \
  --state-dir="$work/state" --repo="$work/repo" --default-branch=stable \
  "$work/build" "$stage/$app_id.yml" >&2
mkdir -p "$dist"
bundle=$dist/Vantorell-$version-$(uname -m).flatpak
flatpak build-bundle --runtime-repo=https://dl.flathub.org/repo/flathub.flatpakrepo \
  "$work/repo" "$bundle" "$app_id" stable >&2
echo "$bundle"
