// UPnP IGD port mapping through miniupnpc: the connection test's one-shot probe, and the
// background mapping the game side switches on and off through the port-map hook of
// net/transport/net.h (renewed every 30 minutes, removed again at the end or at exit).
//
// find_igd, add_mapping and probe block for the SSDP discovery (about 2 s) and the gateway's
// answers; they keep everything local and may run on any thread. hook, status and stop_worker
// share the background mapping's state under one mutex.
#pragma once

#include "common/result.h"

#include <miniupnpc/miniupnpc.h>

#include <cstdint>
#include <string>

namespace qvn::net::upnp {

// Where a mapping stands.
enum class MappingState { kOff, kDiscovering, kMapped, kFailed };

struct MappingStatus {
  MappingState state = MappingState::kOff;
  std::uint16_t port = 0;            // the local (internal) UDP port
  std::string external_address;      // the router's external IPv4 address
  std::uint16_t external_port = 0;   // the external port that was mapped
  Text message;                      // the result for people
};

// One gateway found by find_igd; give it back with free_igd.
struct Igd {
  UPNPUrls urls{};
  IGDdatas data{};
  char lan_addr[64] = {};
  char wan_addr[64] = {};
  bool urls_allocated = false;
  int selection = 0;         // miniupnpc's gateway-selection result
  bool private_wan = false;  // connected, but the WAN address is private (double NAT / CGNAT)
};

// False when $QVN_UPNP is "0", or "off" or "false" in any letter case.
bool enabled();
// Once per process: registers `hook` as the port-map hook, or when UPnP is switched off writes
// "UPNP disabled ($QVN_UPNP)" to standard error and does nothing else.
void install_hook();
// Stops any running mapping; with `on`, starts mapping `port` in the background.
void hook(std::uint16_t port, bool on);
// A copy of the background mapping's state.
MappingStatus status();
// The background mapping's thread (started by hook): maps `port` for an hour, renews every 30
// minutes until stop_worker.
void worker(std::uint16_t port);
// Ends the background mapping: joins its thread, removes the mapping it made. Also runs at exit
// once a mapping was started.
void stop_worker();

// Maps `port` with a lease of `lease_s` seconds (removing it again when `remove`) on the
// gateway found by discovery; does not touch the background mapping's state.
MappingStatus probe(std::uint16_t port, int lease_s, bool remove);
// The same on the gateway whose root description is at `root_desc_url` (no discovery).
MappingStatus probe_at(const std::string& root_desc_url, std::uint16_t port, int lease_s, bool remove);

// How long SSDP discovery waits for gateways to answer its search. QVN_UPNP_DISCOVERY_MS sets
// another for tests (a bad value is refused with a line on standard error).
inline constexpr int kDiscoveryMs = 2000;
// SSDP discovery (kDiscoveryMs) and the choice of a connected gateway into `out`.
Status find_igd(Igd& out);
// A gateway known by the address of its root description.
Status find_igd_at(const std::string& root_desc_url, Igd& out);
void free_igd(Igd& igd);
// Maps external UDP port, port + 1, ... port + 4 (the first that works) to `port` on this
// machine; the external port, or the last port's failure.
Result<std::uint16_t> add_mapping(Igd& igd, std::uint16_t port, int lease_s);
// Removes the UDP mapping of `external_port` (best effort).
void delete_mapping(Igd& igd, std::uint16_t external_port);
// "mapped EXT:EPORT -> LAN:PORT", with the double-NAT note when the WAN address is private.
Text mapped_message(const Igd& igd, std::uint16_t external_port, std::uint16_t port);

}  // namespace qvn::net::upnp
