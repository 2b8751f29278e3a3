#!/usr/bin/env bash
# Makes a minimal Debian root once and prints its folder: debootstrap's minbase of this
# system's release with only the base libraries every desktop has (OpenGL with Mesa's software
# driver, X11, fontconfig with one font, udev and D-Bus clients). The packaging test starts the
# AppImage inside it (chroot) to prove that it carries every other library it needs.
#
# The root is kept in ${VANTORELL_MINROOT_CACHE:-$HOME/.cache/vantorell-minroot} (outside the
# clone, like the dependency cache), one folder per release and package list, so later runs on
# the same machine reuse it. It is made in a temporary folder and renamed into place when
# complete. The mirror is the one this system's apt uses for its release. Needs root.
set -euo pipefail
say() { printf 'minroot: %s\n' "$*" >&2; }

cache=${VANTORELL_MINROOT_CACHE:-$HOME/.cache/vantorell-minroot}
# shellcheck disable=SC1091
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
pkgs=(libgl1 libglx-mesa0 libgl1-mesa-dri libx11-6 libxext6 libxcursor1 libxi6 libxrandr2 libxfixes3
  libxss1 libxkbcommon0 libfontconfig1 fonts-dejavu-core libudev1 libdbus-1-3)
key=$(printf '%s\n' "$suite" "${pkgs[@]}" | sha256sum | cut -c1-12)
dir=$cache/$suite-$key
if [ -f "$dir/.complete" ]; then
  say "reusing $dir"
  echo "$dir"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || { say "making the root needs root (debootstrap)"; exit 1; }
command -v debootstrap >/dev/null || { say "debootstrap is missing (scripts/setup-deps.sh test installs it)"; exit 1; }
# shellcheck disable=SC2016  # apt's own format fields
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' |
  awk -v s="$suite" '$2 == s { print $1; exit }')
[ -n "$mirror" ] || { say "apt lists no mirror for $suite"; exit 1; }
mkdir -p "$cache"
tmp=$(mktemp -d "$cache/.tmp-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
say "making a minimal $suite root from $mirror (once; a few minutes)"
debootstrap --variant=minbase --include="$(IFS=,; echo "${pkgs[*]}")" "$suite" "$tmp" "$mirror" >&2
touch "$tmp/.complete"
rm -rf "$dir"
mv "$tmp" "$dir"
trap - EXIT
# Earlier roots (another package list) are removed.
find "$cache" -mindepth 1 -maxdepth 1 ! -name "$(basename "$dir")" -exec rm -rf {} +
echo "$dir"
