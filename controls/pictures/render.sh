#!/bin/sh
# Regenerates the controller pictures (PNG) from their SVG sources. The build embeds the PNGs and
# does not run this. Needs rsvg-convert (Debian: librsvg2-bin).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
command -v rsvg-convert >/dev/null 2>&1 || {
  echo "render.sh: rsvg-convert not found (apt-get install librsvg2-bin)" >&2
  exit 1
}
# name width height: the sizes the layout's zones are given in.
while read -r name width height; do
  rsvg-convert --width "$width" --height "$height" --keep-aspect-ratio --background-color none \
    --output "$here/$name.png.tmp" "$here/$name.svg"
  mv "$here/$name.png.tmp" "$here/$name.png"
  echo "$name.png ${width}x${height}"
done <<LIST
ps_front 1145 717
ps_top 1195 487
xbox_front 645 435
xbox_top 666 294
LIST
