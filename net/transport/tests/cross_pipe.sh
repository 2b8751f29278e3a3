#!/bin/sh
# Two pipe tools built for different machines exchange 4 MiB each way over loopback, byte for
# byte: this machine's own (HOST_PIPE) and one built for another architecture, started by
# EMULATOR (for example qemu-aarch64 -L ROOT). Three rounds: both sides with the capability block
# (both must then agree on ACK ranges), then each side in turn without it, as a carrier of earlier
# versions (both must then do without).
# Usage: cross_pipe.sh HOST_PIPE OTHER_PIPE EMULATOR...
set -eu
[ $# -ge 3 ] || { echo "usage: cross_pipe.sh HOST_PIPE OTHER_PIPE EMULATOR..." >&2; exit 2; }
host=$1; other=$2; shift 2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
head -c 4194304 /dev/urandom > "$dir/to-other"
head -c 4194304 /dev/urandom > "$dir/to-host"

# Two UDP ports free on loopback now.
ports=$(python3 -c '
import socket
s = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))')
hp=${ports% *}; op=${ports#* }

fail=0; hcode=0
for r in "both-blocks::" "host-without:--no-capabilities:" "other-without::--no-capabilities"; do
  name=${r%%:*}; rest=${r#*:}; hopt=${rest%%:*}; oopt=${rest#*:}
  ranges=on; [ -n "$hopt$oopt" ] && ranges=off
  rm -f "$dir/at-other" "$dir/at-host"
  # shellcheck disable=SC2086  # an empty option is no argument
  timeout 300 "$@" "$other" --port "$op" --peer "127.0.0.1:$hp" --stats $oopt \
    < "$dir/to-host" > "$dir/at-other" 2> "$dir/other.err" &
  opid=$!
  # shellcheck disable=SC2086
  timeout 300 "$host" --port "$hp" --peer "127.0.0.1:$op" --stats $hopt \
    < "$dir/to-other" > "$dir/at-host" 2> "$dir/host.err" || hcode=$?
  ocode=0; wait "$opid" || ocode=$?
  if [ "${hcode:-0}" -ne 0 ] || [ "$ocode" -ne 0 ]; then
    echo "$name: the pipe tools ended with $hcode (this machine) and $ocode (the other)" >&2
    sed 's/^/  this machine: /' "$dir/host.err" >&2; sed 's/^/  the other: /' "$dir/other.err" >&2
    fail=1
  elif ! cmp -s "$dir/to-other" "$dir/at-other" || ! cmp -s "$dir/to-host" "$dir/at-host"; then
    echo "$name: the bytes that arrived differ from those sent" >&2
    fail=1
  elif ! grep -q "agreed ACK ranges $ranges," "$dir/host.err" || ! grep -q "agreed ACK ranges $ranges," "$dir/other.err"; then
    echo "$name: the two sides did not agree on ACK ranges $ranges" >&2
    sed 's/^/  this machine: /' "$dir/host.err" >&2; sed 's/^/  the other: /' "$dir/other.err" >&2
    fail=1
  else
    echo "$name: 4 MiB each way arrived whole; the other side: $(grep -v UDPC "$dir/other.err" | sed 's/^vantorell-carrier-pipe: //' | paste -sd';')"
  fi
  hcode=0
done
exit $fail
