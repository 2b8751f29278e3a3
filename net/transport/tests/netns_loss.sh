#!/usr/bin/env bash
# Loss on a real network path: two network namespaces joined by a veth pair, an nft rule on
# each side's input dropping 5 % of the carrier's datagrams, and vantorell-carrier-pipe moving
# 8 MiB of random bytes one way and 1 MiB the other. Every byte must arrive, and the rules must
# have dropped some. Exits 77 (skipped) where namespaces cannot be made.
# Usage: netns_loss.sh PATH_TO_vantorell-carrier-pipe
set -u
pipe_tool=$1
a=qvnloss-a-$$
b=qvnloss-b-$$
dir=$(mktemp -d)
cleanup() {
  ip netns del "$a" 2>/dev/null
  ip netns del "$b" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
skip() { echo "SKIPPED: $*"; exit 77; }

command -v ip >/dev/null || skip "no ip command (iproute2)"
command -v nft >/dev/null || skip "no nft command (nftables)"
ip netns add "$a" 2>"$dir/err" || skip "cannot make a network namespace: $(cat "$dir/err")"
ip netns add "$b" 2>"$dir/err" || skip "cannot make a network namespace: $(cat "$dir/err")"
ip link add va netns "$a" type veth peer name vb netns "$b" 2>"$dir/err" || skip "cannot make a veth pair: $(cat "$dir/err")"
ip -n "$a" addr add 10.215.0.1/24 dev va && ip -n "$a" link set va up && ip -n "$a" link set lo up &&
  ip -n "$b" addr add 10.215.0.2/24 dev vb && ip -n "$b" link set vb up && ip -n "$b" link set lo up ||
  { echo "FAILED: cannot set up the veth addresses"; exit 1; }

port=3658
for side in "$a:va" "$b:vb"; do
  ns=${side%%:*} dev=${side##*:}
  ip netns exec "$ns" nft -f - <<NFT || skip "nft rules cannot be loaded here"
table inet qvnloss {
  chain input {
    type filter hook input priority 0; policy accept;
    iifname "$dev" udp dport $port numgen random mod 100 < 5 counter drop
  }
}
NFT
done

head -c $((8 << 20)) /dev/urandom > "$dir/a.in"
head -c $((1 << 20)) /dev/urandom > "$dir/b.in"
timeout 120 ip netns exec "$b" "$pipe_tool" --port $port --peer 10.215.0.1:$port --stats \
  < "$dir/b.in" > "$dir/b.out" 2> "$dir/b.err" &
pid_b=$!
timeout 120 ip netns exec "$a" "$pipe_tool" --port $port --peer 10.215.0.2:$port --stats \
  < "$dir/a.in" > "$dir/a.out" 2> "$dir/a.err"
rc_a=$?
wait $pid_b
rc_b=$?
status=0
[ $rc_a -eq 0 ] || { echo "FAILED: side a exited with $rc_a"; cat "$dir/a.err"; status=1; }
[ $rc_b -eq 0 ] || { echo "FAILED: side b exited with $rc_b"; cat "$dir/b.err"; status=1; }
cmp -s "$dir/a.in" "$dir/b.out" || { echo "FAILED: a's bytes did not arrive at b intact"; status=1; }
cmp -s "$dir/b.in" "$dir/a.out" || { echo "FAILED: b's bytes did not arrive at a intact"; status=1; }
for ns in "$a" "$b"; do
  dropped=$(ip netns exec "$ns" nft list chain inet qvnloss input | sed -n 's/.*counter packets \([0-9]*\).*/\1/p')
  echo "namespace $ns dropped ${dropped:-?} datagrams"
  [ "${dropped:-0}" -gt 0 ] || { echo "FAILED: the drop rule in $ns dropped nothing"; status=1; }
done
grep -h "vantorell-carrier-pipe: sent" "$dir/a.err" "$dir/b.err"
exit $status
