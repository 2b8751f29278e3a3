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

shoot() { # NAME [OPTIONS...]
  local name=$1; shift
  QVN_USER_DIR="$user" QVN_LAUNCHER_LOBBY=ws://127.0.0.1:9/ QVN_STUN=off QVN_LAUNCHER_WINDOW=960x600 \
    QVN_LAUNCHER_SHOT_DIR="$here" QVN_LAUNCHER_PAD_SCRIPT="wait:40 shot:$name quit" \
    timeout 120 xvfb-run -a -s '-screen 0 1280x800x24' "$launcher" "$@" 2>/dev/null
  echo "$here/$name.png"
}
shoot game-page
shoot controls-page --tab Controls
