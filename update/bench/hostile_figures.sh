#!/usr/bin/env bash
# Whole-process figures of a launcher binary against hostile peers on loopback: for each case the
# wall time in seconds, the peak resident memory in MB and the first line the launcher printed.
# A case still running after LIMIT seconds is killed ("killed" in the last column). Every case
# runs at once, each in its own user folder; the peers are update/tests/test_server.py and
# net/tests/hostile_lobby.py, stopped at the end.
#
# Usage: update/bench/hostile_figures.sh LAUNCHER [LIMIT_SECONDS]
set -u
bin=$(realpath "$1")
limit=${2:-90}
here=$(cd "$(dirname "$0")/../.." && pwd)
py=/usr/bin/python3
work=$(mktemp -d)
pids=()
cleanup() {
  exec 3>&- 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# Files the release-list server hands out.
mkdir -p "$work/root"
$py - "$work/root" <<'EOF'
import json, sys
root = sys.argv[1]
# 16 MB of "[0,0,...]": inside the 16 MiB limit of the release list.
open(root + "/zeros.json", "w").write("[" + ",".join(["0"] * (8 * 1024 * 1024 - 8)) + "]")
def release(tag, body):
    return {"tag_name": tag, "name": tag, "body": body, "html_url": "https://github.com/x/y/releases/" + tag,
            "draft": False, "prerelease": False, "assets": []}
# Release notes of 1.6 million "[" on one line.
open(root + "/brackets.json", "w").write(json.dumps([release("v9.0", "[" * 1600000)]))
# A realistic list of about 15 MB: releases with long notes of many lines and assets.
rels = []
for i in range(20):
    body = "\n".join("- fix %d of release %d: [link](https://example.org/%d) `code` **bold**" % (k, i, k)
                     for k in range(10000))
    r = release("v%d.0" % (i + 2), body)
    r["assets"] = [{"name": "Vantorell-%d.0-x86_64.AppImage" % (i + 2), "size": 1000,
                    "browser_download_url": "https://github.com/x/y/a%d" % k,
                    "digest": "sha256:" + "ab" * 32} for k in range(10)]
    rels.append(r)
open(root + "/big.json", "w").write(json.dumps(rels))
# Release notes of 5.6 million one-letter lines, just inside the 16 MiB limit.
open(root + "/lines.json", "w").write(json.dumps([release("v9.0", "x\n" * 5590000)]))
EOF

mkfifo "$work/in"
$py "$here/update/tests/test_server.py" "$work/root" < "$work/in" > "$work/server.out" 2>&1 &
pids+=($!)
exec 3>"$work/in"
for _ in $(seq 100); do grep -q '^port ' "$work/server.out" && break; sleep 0.1; done
port=$(sed -n 's/^port //p' "$work/server.out")

# A self-made certificate for the wss:// lobbies (QVN_LOBBY_TLS_INSECURE takes it for localhost).
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 1 \
  -subj /CN=localhost >/dev/null 2>&1
lobby() {  # MODE INTERVAL [tls] -> the lobby URL
  local log="$work/lobby-$1-$3.log"
  local args=(--mode "$1" --interval "$2")
  [ "$3" = tls ] && args+=(--tls "$work/cert.pem" "$work/key.pem")
  $py "$here/net/tests/hostile_lobby.py" "${args[@]}" > "$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do grep -q LISTEN "$log" && break; sleep 0.1; done
  local p; p=$(sed -n 's/^LISTEN //p' "$log")
  if [ "$3" = tls ]; then echo "wss://localhost:$p/"; else echo "ws://127.0.0.1:$p/"; fi
}

run_case() {  # NAME ENV-ASSIGNMENTS... -- ARGS...
  local name=$1; shift
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  local user="$work/user-$name"
  mkdir -p "$user"
  [ -n "${LOBBY_URL:-}" ] && printf 'lobby = %s\nupnp = false\n' "$LOBBY_URL" > "$user/launcher.ini"
  ( /usr/bin/time -f '%e %M' -o "$work/$name.time" timeout -s KILL "$limit" \
      env QVN_USER_DIR="$user" DISPLAY= WAYLAND_DISPLAY= QVN_STUN=off QVN_LOBBY_TLS_INSECURE=1 "${envs[@]}" \
      "$bin" "$@" > "$work/$name.out" 2>&1
    echo $? > "$work/$name.rc" ) &
}

api="http://127.0.0.1:$port"
run_case interim QVN_UPDATE_API="$api/interim?ms=100" -- --update-check
run_case trailers QVN_UPDATE_API="$api/trailers?ms=100" -- --update-check
run_case trickle-body QVN_UPDATE_API="$api/trickle?ms=10000" -- --update-check
run_case zeros-16MB QVN_UPDATE_API="$api/files/zeros.json" -- --update-check
run_case realistic-15MB QVN_UPDATE_API="$api/files/big.json" -- --update-check
run_case brackets-1.6M QVN_UPDATE_API="$api/files/brackets.json" -- --update-check
run_case lines-5.6M QVN_UPDATE_API="$api/files/lines.json" -- --update-check
# Started here, not in a command substitution, so that the clean-up stops them.
lobby trickle-101 4 plain > "$work/url1"
lobby half-record 1 tls > "$work/url2"
lobby trickle-tls 1 plain > "$work/url3"
LOBBY_URL=$(cat "$work/url1") run_case ws-trickle-101 -- --connection-test
LOBBY_URL=$(cat "$work/url2") run_case wss-half-record -- --connection-test
LOBBY_URL=$(sed 's|^ws://127.0.0.1|wss://localhost|' "$work/url3") run_case wss-trickle-handshake -- --connection-test
for _ in $(seq $((limit * 10 + 100))); do
  n=$(ls "$work"/*.rc 2>/dev/null | wc -l)
  [ "$n" -ge 10 ] && break
  sleep 0.1
done

printf '%-22s %8s %9s  %s\n' case seconds peak_MB "first line (or killed)"
for name in interim trailers trickle-body zeros-16MB realistic-15MB brackets-1.6M lines-5.6M ws-trickle-101 wss-half-record \
  wss-trickle-handshake; do
  read -r secs kb < <(grep -E '^[0-9.]+ [0-9]+$' "$work/$name.time")
  rc=$(cat "$work/$name.rc")
  line=$(head -c 300 "$work/$name.out" | head -1)
  [ "$rc" = 137 ] && line="killed after ${limit} s"
  printf '%-22s %8s %9.1f  %s\n' "$name" "$secs" "$(echo "$kb / 1024" | bc -l)" "$line"
done
