// The connection test: does the lobby answer (and how fast, and which address it sees), which
// public UDP endpoint does the Internet see and does the NAT keep it per socket, and will the
// router map the game port. One blocking run; the launcher runs it on a job thread. Its sentences
// are Texts, drawn in the language in effect and printed by the console test as it runs.
#pragma once

#include "common/text.h"
#include "net/stun.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace qvn::net {

inline constexpr std::uint16_t kGamePort = 3658;
// The lobby step's bound (its name's look-up, connecting, the hello's answer), and the STUN
// step's (every server's name looked up side by side, then each server tried). Tests set
// others through QVN_CONNTEST_LOBBY_MS and QVN_CONNTEST_STUN_MS (a bad value is refused with a
// line on standard error); the relay keeps kStunTimeoutMs.
inline constexpr int kLobbyTimeoutMs = 5000;
inline constexpr int kStunTimeoutMs = 3000;

struct OnlineCheck {
  bool lobby_ok = false;           // the lobby accepted the anonymous hello
  Text lobby_status;               // "connected", "connected (TLS)" or the failure
  std::string your_ip;             // the address the lobby sees (may be empty)
  int lobby_ms = 0;                // from just before connecting until the lobby was closed
  bool stun_ok = false;            // a STUN server answered
  Text stun_status;                // "via " + the server entry, or the failure
  std::string public_ip;           // dotted decimal
  std::uint16_t public_port = 0;   // host byte order
  stun::SameMapping nat = stun::SameMapping::kNotChecked;  // kDiffers: a symmetric NAT
  bool upnp_tried = false;         // the UPnP step ran
  bool upnp_mapped = false;        // the router mapped the port
  Text upnp_status;                // the UPnP step's message
  bool relay_tried = false;        // a relay is configured ($QVN_RELAY) and was asked
  bool relay_ok = false;           // it gave an allocation
  Text relay_status;               // the relayed address "a.b.c.d:port", or why not
  Text verdict;                    // the summary sentence
};

// Blocks for up to about 5 s for the lobby (its name's look-up included), 3 s for looking up
// every STUN server's name side by side, 3 s per STUN server tried (the bounds above) and the UPnP probe (a
// 60-second mapping of `game_port`, removed again). The relay (when $QVN_RELAY names one: see
// relay_options_from_environment in net/transport/udp_carrier.h) is asked alongside the lobby,
// within 3 s for its name and 3 s for the allocation, which is freed again. Touches no shared
// state.
OnlineCheck run_online_check(const std::string& lobby_url, const std::string& name, bool upnp_enabled,
                             std::uint16_t game_port);

// The verdict sentence for the results in `c` (everything but the verdict filled).
Text online_verdict(const OnlineCheck& c);
// Whether the verdict is good news: lobby and STUN fine, NAT not symmetric.
bool online_check_good(const OnlineCheck& c);
// The texts after the "Lobby:" and "Public UDP endpoint:" labels.
Text lobby_line(const OnlineCheck& c);
Text stun_line(const OnlineCheck& c);
Text relay_line(const OnlineCheck& c);  // after "Relay:"

// Prints the result as the console connection test does:
//   Lobby: <lobby line>
//   Public UDP endpoint: <STUN line>
//   UPnP: <status>          (only when the UPnP step ran)
//   Relay: <relay line>     (only when a relay is configured)
//   <verdict>
// with control bytes shown as "?", and returns the exit code: 0 when the result is good news,
// 2 else.
int print_online_check(const OnlineCheck& c, std::FILE* out);

}  // namespace qvn::net
