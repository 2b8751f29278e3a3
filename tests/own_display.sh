#!/bin/sh
# Runs a whole-program test on an X server of its own: Xvfb with the screen the test command's
# shared display has. Tests that show windows can then run side by side: no window of another
# test takes the focus or the pointer, and xdotool's events reach this test's windows only.
# Without a display to stand in for (the build listing the tests) or without Xvfb, the command
# runs as it is.
if [ -z "${DISPLAY:-}" ] || ! command -v Xvfb >/dev/null 2>&1; then exec "$@"; fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/own-display.XXXXXX") || exit 1
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dir/number" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
# Xvfb writes its display number once it accepts clients (within 20 s, or it failed).
tries=0
until grep -q '^[0-9][0-9]*$' "$dir/number" 2>/dev/null; do
  tries=$((tries + 1))
  if [ "$tries" -gt 1000 ] || ! kill -0 "$xvfb" 2>/dev/null; then
    echo "own_display.sh: Xvfb gave no display number: $(head -c 300 "$dir/xvfb.log")" >&2
    exit 1
  fi
  sleep 0.02
done
DISPLAY=":$(cat "$dir/number")" "$@"
