#!/usr/bin/env bash
# Makes the stand-in for org.freedesktop.Platform and org.freedesktop.Sdk 25.08 once and prints
# the folder of its local repository. The real runtime comes from Flathub, which this build
# machine cannot reach: the stand-in is Debian's minbase of this system's release with the build
# tools and the libraries the real SDK has that the launcher uses (X11, Wayland, OpenGL, D-Bus,
# udev, libpng, fontconfig), and ccache, so that scripts/flatpak.sh builds again only what changed
# since its last run; its usr/ and etc/ exported under both names by flatpak build-export.
# It builds and runs the manifest as the real one would; it is no stand-in for testing against
# the real runtime's library versions.
#
# Kept in ${VANTORELL_FLATPAK_CACHE:-$HOME/.cache/vantorell-flatpak} (outside the clone, like
# the dependency cache), one folder per release and package list, made in a temporary folder and
# renamed into place when complete. Needs root (debootstrap).
set -euo pipefail
say() { printf 'flatpak-runtime: %s\n' "$*" >&2; }

cache=${VANTORELL_FLATPAK_CACHE:-$HOME/.cache/vantorell-flatpak}
branch=25.08
# shellcheck disable=SC1091
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
pkgs=(gcc g++ make cmake ninja-build pkg-config patch xz-utils bzip2 file python3
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxss-dev libxkbcommon-dev libxtst-dev
  libxfixes-dev libwayland-dev wayland-protocols libdecor-0-dev libgl-dev libegl-dev libgles-dev
  libdbus-1-dev libudev-dev libpng-dev zlib1g-dev libfontconfig-dev fonts-dejavu-core gettext
  libgl1-mesa-dri libglx-mesa0 libegl-mesa0 ca-certificates ccache)
key=$(printf '%s\n' "$suite" "$branch" "${pkgs[@]}" | sha256sum | cut -c1-12)
dir=$cache/$suite-$key
if [ -f "$dir/.complete" ]; then
  say "reusing $dir"
  echo "$dir/repo"
  exit 0
fi
[ "$(id -u)" -eq 0 ] || { say "making the runtime needs root (debootstrap)"; exit 1; }
for tool in debootstrap flatpak; do
  command -v $tool >/dev/null || { say "$tool is missing (scripts/setup-deps.sh test installs it)"; exit 1; }
done
# shellcheck disable=SC2016  # apt's own format fields
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 'Identifier: Packages' |
  awk -v s="$suite" '$2 == s { print $1; exit }')
[ -n "$mirror" ] || { say "apt lists no mirror for $suite"; exit 1; }
mkdir -p "$cache"
# The Debian root first, kept until the export is done (an export that fails does not cost it).
base=$cache/.root-$key
if [ ! -f "$base/.complete" ]; then
  rm -rf "$base"
  say "making the stand-in runtime from $suite at $mirror (once; several minutes)"
  debootstrap --variant=minbase --include="$(IFS=,; echo "${pkgs[*]}")" "$suite" "$base" "$mirror" >&2
  touch "$base/.complete"
fi
tmp=$(mktemp -d "$cache/.tmp-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
cp -al "$base" "$tmp/root"  # links: nothing below changes a file in place
# A runtime's build folder holds its files in usr/ (Flatpak mounts them on /usr and links the
# entries of /etc to usr/etc) and its metadata. The machine's own files in etc/ stay out.
rm -rf "$tmp/root/usr/etc"
cp -a "$tmp/root/etc" "$tmp/root/usr/etc"
rm -f "$tmp/root/usr/etc/resolv.conf" "$tmp/root/usr/etc/hosts" "$tmp/root/usr/etc/passwd" \
  "$tmp/root/usr/etc/group" "$tmp/root/usr/etc/shadow" "$tmp/root/usr/etc/gshadow" "$tmp/root/usr/etc/machine-id"
mv "$tmp/root/usr" "$tmp/usr"
for name in Platform Sdk; do
  t=$tmp/$name
  mkdir -p "$t/files"
  mv "$tmp/usr" "$t/usr"
  cat > "$t/metadata" <<EOF
[Runtime]
name=org.freedesktop.$name
runtime=org.freedesktop.Platform/x86_64/$branch
sdk=org.freedesktop.Sdk/x86_64/$branch
EOF
  flatpak build-export --runtime --no-update-summary "$tmp/repo" "$t" "$branch" >&2
  mv "$t/usr" "$tmp/usr"
done
flatpak build-update-repo "$tmp/repo" >&2
rm -rf "${tmp:?}/root" "${tmp:?}/usr" "${tmp:?}/Platform" "${tmp:?}/Sdk"
touch "$tmp/.complete"
rm -rf "$dir"
mv "$tmp" "$dir"
trap - EXIT
rm -rf "$base"
# Earlier runtimes (another package list) are removed.
find "$cache" -mindepth 1 -maxdepth 1 ! -name "$(basename "$dir")" -exec rm -rf {} +
echo "$dir/repo"
