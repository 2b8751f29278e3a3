#!/bin/sh
# The network figures with their references in one run, every peer on loopback:
#   WebSocket round trips (ours vs the python3-websockets client), TLS handshakes (ours vs
#   openssl s_time), heap per open Conn, and `--connection-test` wall time (hyperfine, with
#   `--version` as the process start-up reference).
# Usage: net/bench/net_figures.sh BUILD_DIR   (a build configured with -DQVN_BENCH=ON)
set -eu
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
pids=""
cleanup() { for p in $pids; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

"$build/net/net_ws_bench" --benchmark_counters_tabular=true

# Test CA and servers for the references.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/ca.key" -out "$work/ca.pem" \
  -subj /CN=ca -days 1 -addext basicConstraints=critical,CA:TRUE 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/s.key" -out "$work/s.csr" \
  -subj /CN=localhost 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' > "$work/ext"
openssl x509 -req -in "$work/s.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -out "$work/s.pem" \
  -days 1 -extfile "$work/ext" 2>/dev/null
export SSL_CERT_FILE="$work/ca.pem"

wait_line() {  # FILE TEXT: up to 10 s
  i=0
  while ! grep -q "$2" "$1" 2>/dev/null; do i=$((i + 1)); [ $i -gt 200 ] && return 1; sleep 0.05; done
}

/usr/bin/python3 "$src/net/tests/lobby.py" > "$work/lobby.log" 2>&1 & pids="$pids $!"
/usr/bin/python3 "$src/net/tests/lobby.py" --tls "$work/s.pem" "$work/s.key" > "$work/lobby-tls.log" 2>&1 & pids="$pids $!"
openssl s_server -accept 127.0.0.1:0 -www -tls1_2 -cert "$work/s.pem" -key "$work/s.key" > "$work/ss.log" 2>&1 &
pids="$pids $!"
wait_line "$work/lobby.log" LISTEN; wait_line "$work/lobby-tls.log" LISTEN; wait_line "$work/ss.log" ACCEPT
ws_port=$(awk '/LISTEN/{print $2}' "$work/lobby.log")
wss_port=$(awk '/LISTEN/{print $2}' "$work/lobby-tls.log")
tls_port=$(awk -F: '/ACCEPT/{print $2}' "$work/ss.log")

echo "== reference: python3-websockets client, same lobby, 2000 round trips"
/usr/bin/python3 "$src/net/bench/ws_reference.py" "ws://127.0.0.1:$ws_port/" 2000
/usr/bin/python3 "$src/net/bench/ws_reference.py" "wss://localhost:$wss_port/" 2000
echo "== reference: openssl s_time, new TLS 1.2 sessions against the same kind of server (5 s)"
openssl s_time -connect "127.0.0.1:$tls_port" -new -time 5 -CAfile "$work/ca.pem" 2>&1 | grep 'real seconds'

echo "== --connection-test, every step on loopback (lobby ws://, two coturn STUN servers, UPnP off)"
p1=$((20000 + $$ % 20000)); p2=$((p1 + 1))
for p in $p1 $p2; do
  turnserver -n --stun-only -L 127.0.0.1 -p $p --no-cli --no-tls --no-dtls --log-file stdout \
    --pidfile "$work/t$p.pid" --db "$work/t$p.db" > "$work/t$p.log" 2>&1 & pids="$pids $!"
done
mkdir -p "$work/user"
printf 'lobby = ws://127.0.0.1:%s/\nname = bench\nupnp = 0\n' "$ws_port" > "$work/user/launcher.ini"
export QVN_USER_DIR="$work/user" QVN_STUN="127.0.0.1:$p1,127.0.0.1:$p2"
i=0
until "$build/bin/vantorell-launcher" --connection-test > /dev/null; do
  i=$((i + 1)); [ $i -gt 100 ] && { echo "coturn did not answer"; exit 1; }; sleep 0.1
done
"$build/bin/vantorell-launcher" --connection-test
hyperfine -N --warmup 3 --runs 50 "$build/bin/vantorell-launcher --version" \
  "$build/bin/vantorell-launcher --connection-test"
