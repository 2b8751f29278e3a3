#!/bin/sh
# The NAT lab: network namespaces joined by veth pairs, for the relay and hole-punching tests.
#
#   nat_lab.sh up NAME     builds the lab (a half-built lab is left for "down")
#   nat_lab.sh down NAME   removes every namespace whose name starts with NAME-
#   nat_lab.sh guard PREFIX PROGRAM ARGS...   runs PROGRAM with QVN_NAT_LAB=PREFIX and this
#                          shell's process id (a lab of its own) and takes that lab down
#                          afterwards, also when PROGRAM crashes or is killed
#
# NAME-net is "the Internet": a bridge at 11.0.0.1/24 (the TURN server runs there). Players:
#   NAME-o1, NAME-o2   no NAT: 11.0.0.11 and .12 on the bridge
#   NAME-c1, NAME-c2   behind routers NAME-rc1/-rc2 (WAN 11.0.0.21/.22) with Linux's plain
#                      masquerade: one public port per socket (endpoint-independent mapping)
#   NAME-s1, NAME-s2   behind NAME-rs1/-rs2 (WAN 11.0.0.31/.32) with masquerade fully-random: a
#                      new public port per destination (symmetric)
# Each player is 192.168.K.2 behind its router's 192.168.K.1. Routers drop unsolicited inbound
# datagrams before connection tracking keeps them, as home routers' firewalls do.
# Every address lives only inside these namespaces.
set -eu
cmd=$1
name=$2

down() {
  for ns in $(ip netns list | awk '{print $1}' | grep "^$name-" || true); do ip netns del "$ns" || true; done
}

ns_add() {
  ip netns add "$1"
  ip -n "$1" link set lo up
}

up() {
  net=$name-net
  ns_add "$net"
  ip -n "$net" link add name br0 type bridge
  ip -n "$net" addr add 11.0.0.1/24 dev br0
  ip -n "$net" link set br0 up
  for i in 1 2; do
    p=$name-o$i
    ns_add "$p"
    ip link add name eth0 netns "$p" type veth peer name o$i netns "$net"
    ip -n "$net" link set o$i master br0 up
    ip -n "$p" addr add 11.0.0.1$i/24 dev eth0
    ip -n "$p" link set eth0 up
  done
  k=0
  for kind in c s; do
    for i in 1 2; do
      k=$((k + 1))
      r=$name-r$kind$i
      p=$name-$kind$i
      ns_add "$r"
      ns_add "$p"
      ip link add name wan netns "$r" type veth peer name $kind$i netns "$net"
      ip -n "$net" link set $kind$i master br0 up
      if [ $kind = c ]; then wan=11.0.0.2$i; random=""; else wan=11.0.0.3$i; random=" fully-random"; fi
      ip -n "$r" addr add $wan/24 dev wan
      ip -n "$r" link set wan up
      ip link add name lan netns "$r" type veth peer name eth0 netns "$p"
      ip -n "$r" addr add 192.168.$k.1/24 dev lan
      ip -n "$r" link set lan up
      ip -n "$p" addr add 192.168.$k.2/24 dev eth0
      ip -n "$p" link set eth0 up
      ip -n "$p" route add default via 192.168.$k.1
      ip netns exec "$r" sh -c "echo 1 > /proc/sys/net/ipv4/ip_forward"
      ip netns exec "$r" nft -f - <<NFT
table ip lab {
  chain unsolicited {
    type filter hook prerouting priority -150; policy accept;
    iifname "wan" ct state new drop
  }
  chain post {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "wan" masquerade$random
  }
}
NFT
    done
  done
}

case "$cmd" in
  up) up ;;
  down) down ;;
  guard)
    name=$name$$
    shift 2
    trap down EXIT INT TERM
    QVN_NAT_LAB=$name "$@"
    ;;
  *) echo "usage: nat_lab.sh up|down|guard NAME ..." >&2; exit 2 ;;
esac
