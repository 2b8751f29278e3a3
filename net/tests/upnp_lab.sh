#!/bin/sh
# A small home network in network namespaces for the UPnP tests:
#
#   NAME-a (192.168.77.10) ─┐                          
#   NAME-b (192.168.77.11) ─┼─ br0 192.168.77.1 [NAME-r] wan0 11.0.0.2 ── 11.0.0.1 [NAME-w]
#   NAME-c (192.168.77.12) ─┘
#
# The router namespace gets the nft table miniupnpd fills and a miniupnpd.conf in DIR; the
# tests start the daemon themselves. 11.0.0.2 only has to look public: nothing leaves the
# namespaces.
#
# Usage: upnp_lab.sh up NAME DIR | down NAME
set -eu
cmd=$1 name=$2

if [ "$cmd" = down ]; then
  for ns in r w a b c; do ip netns del "$name-$ns" 2>/dev/null || true; done
  exit 0
fi

dir=$3
r=$name-r
for ns in r w a b c; do ip netns add "$name-$ns"; done
for ns in r w a b c; do ip -n "$name-$ns" link set lo up; done

ip -n $r link add br0 type bridge
ip -n $r addr add 192.168.77.1/24 dev br0
ip -n $r link set br0 up
host=10
for c in a b c; do
  ip -n $r link add "v$c" type veth peer name eth0 netns "$name-$c"
  ip -n $r link set "v$c" master br0
  ip -n $r link set "v$c" up
  ip -n "$name-$c" addr add "192.168.77.$host/24" dev eth0
  ip -n "$name-$c" link set eth0 up
  ip -n "$name-$c" route add default via 192.168.77.1
  host=$((host + 1))
done

ip -n $r link add wan0 type veth peer name eth0 netns "$name-w"
ip -n $r addr add 11.0.0.2/24 dev wan0
ip -n $r link set wan0 up
ip -n "$name-w" addr add 11.0.0.1/24 dev eth0
ip -n "$name-w" link set eth0 up
ip -n $r route add default via 11.0.0.1
# The WAN side has no UPnP device: discovery from there finds nothing.
ip -n "$name-w" route add default via 11.0.0.2

cat > "$dir/nft.conf" <<'NFT'
table inet qvnupnp {
  chain forward { type filter hook forward priority 0; policy accept; jump miniupnpd; }
  chain miniupnpd { }
  chain prerouting { type nat hook prerouting priority -100; jump prerouting_miniupnpd; }
  chain prerouting_miniupnpd { }
  chain postrouting { type nat hook postrouting priority 100; jump postrouting_miniupnpd; }
  chain postrouting_miniupnpd { }
}
NFT
ip netns exec $r nft -f "$dir/nft.conf"

cat > "$dir/miniupnpd.conf" <<CONF
ext_ifname=wan0
listening_ip=br0
http_port=5555
enable_natpmp=no
enable_upnp=yes
secure_mode=yes
system_uptime=yes
uuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b
lease_file=$dir/leases
upnp_table_name=qvnupnp
upnp_nat_table_name=qvnupnp
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1024-65535 192.168.77.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
