#!/bin/sh
# Renders the launcher's icon (net.vantorell.Launcher.svg) to the PNG sizes desktops' menus use,
# into hicolor/NxN/apps/. Needs rsvg-convert (Debian package librsvg2-bin). Commit the PNGs with
# the drawing: the build installs them as they are.
set -eu
cd "$(dirname "$0")"
for n in 16 24 32 48 64 128 256 512; do
  mkdir -p "hicolor/${n}x${n}/apps"
  rsvg-convert -w "$n" -h "$n" net.vantorell.Launcher.svg -o "hicolor/${n}x${n}/apps/net.vantorell.Launcher.png"
done
