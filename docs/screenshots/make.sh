#!/usr/bin/env bash
# Makes the README's screenshots again with the launcher's own pad script, on a private Xvfb
# display, from a fresh user folder whose save folder question is already answered:
#
#   docs/screenshots/make.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: docs/screenshots/make.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
launcher=$(cd "$build" && pwd)/bin/vantorell-launcher
user=$(mktemp -d "${TMPDIR:-/tmp}/qvn-shots-XXXXXX")
trap 'rm -rf "$user"' EXIT
printf 'saves_chosen = true\n' > "$user/launcher.ini"

shoot() { # NAME WINDOW LANGUAGE SCRIPT [OPTIONS...]
  local name=$1 window=$2 language=$3 script=$4; shift 4
  LANGUAGE="$language" QVN_USER_DIR="$user" QVN_LAUNCHER_LOBBY=ws://127.0.0.1:9/ QVN_STUN=off \
    QVN_LAUNCHER_WINDOW="$window" QVN_LAUNCHER_SCALE=1 QVN_LAUNCHER_SHOT_DIR="$here" QVN_LAUNCHER_PAD_SCRIPT="$script" \
    timeout 120 xvfb-run -a -s '-screen 0 1280x800x24' "$launcher" "$@" 2>/dev/null
  echo "$here/$name.png"
}
shoot game-page 960x600 en "wait:40 shot:game-page quit"
shoot controls-page 960x600 en "wait:40 shot:controls-page quit" --tab Controls
# For the record, the smallest window in the language with the longest words: the Game page and
# a step of the gamepad setup, opened by holding a button of a controller the game does not know.
shoot game-page-de-640x400 640x400 de "wait:40 shot:game-page-de-640x400 quit"
shoot wizard-step-de-640x400 640x400 de \
  "wait:5 rawpad wait:5 rawbutton:0:150 wait:20 shot:wizard-step-de-640x400 quit" --tab Controls
