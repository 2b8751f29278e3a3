/*
 * Runs the connection test: a lobby hello, a STUN query, an optional relay allocation and an
 * optional UPnP probe, all gathered into one OnlineCheck. The relay step runs on its own thread
 * into a separate OnlineCheck, while the lobby and STUN steps run in turn on the calling thread;
 * only the relay fields are copied back after the join. UPnP runs after that, and the verdict is
 * computed last because it reads every step's fields. The *_line functions format the fields, and
 * print_online_check writes them with control bytes masked and returns an exit status.
 */
#include "net/online_check.h"

#include "common/env.h"
#include "common/i18n.h"
#include "common/numbers.h"
#include "net/exchange.h"
#include "net/lobby.h"
#include "net/stun.h"
#include "net/transport/udp_carrier.h"
#include "net/upnp.h"

#include <arpa/inet.h>

#include <chrono>
#include <thread>

namespace qvn::net {

using stun::SameMapping;

namespace {

// The lease value passed to upnp::probe for the test mapping.
constexpr int kProbeLease = 60;

// A step's time bound in ms, read by env_milliseconds from variable `name`, with `fallback` as its
// default.
int bound_ms(const char* name, int fallback) {
  return static_cast<int>(env_milliseconds(name, std::chrono::milliseconds(fallback), 1).count());
}

void lobby_step(OnlineCheck& c, const std::string& url, const std::string& name, std::uint16_t game_port) {
  const auto start = std::chrono::steady_clock::now();
  ExchangeOptions opts;
  // One bound serves for connecting and for the answer; the no-answer text below quotes it.
  const int bound = bound_ms("QVN_CONNTEST_LOBBY_MS", kLobbyTimeoutMs);
  opts.connect_timeout_ms = bound;
  opts.deadline_ms = bound;
  opts.recv_buffer = 8192;
  // Only the hello's answer (rid 1) is awaited.
  opts.done = [](const Answers& a) { return a.contains(1); };
  ExchangeResult r = lobby_exchange(url, {anonymous_hello(name, game_port)}, opts);
  if (!r.connected) {
    c.lobby_status = tr_text("cannot connect: %s", r.error);
  } else if (!r.sent) {
    c.lobby_status = tr_text("send failed");
  } else if (auto it = r.answers.find(1); it != r.answers.end()) {
    if (std::uint32_t err = lobby_error_code(it->second); err != 0) {
      c.lobby_status = tr_text("lobby refused hello (err 0x%08x)", static_cast<unsigned>(err));
    } else {
      c.lobby_ok = true;
      // The address the lobby saw; it is empty when the answer has no string your_ip, and
      // lobby_line then leaves it out.
      c.your_ip = it->second.get("your_ip").as_string();
      c.lobby_status = r.tls ? tr_text("connected (TLS)") : tr_text("connected");
    }
  }
  if (c.lobby_status.empty()) {
    // TRANSLATORS: the seconds waited ("5", "1.5").
    c.lobby_status = tr_text("no answer to hello within %s s", seconds_text(std::chrono::milliseconds(bound)));
  }
  // Timed across the whole step, failures included.
  c.lobby_ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Fills stun_ok, the public endpoint and nat only on success; on failure it sets just stun_status.
void stun_step(OnlineCheck& c) {
  std::vector<std::string> servers = stun::configured_servers();
  if (servers.empty()) {
    c.stun_status = tr_text("STUN disabled ($QVN_STUN)");
    return;
  }
  const int bound = bound_ms("QVN_CONNTEST_STUN_MS", kStunTimeoutMs);
  const Result<stun::Mapping> m = stun::query_blocking(servers, bound, 0, true);
  if (!m) {
    c.stun_status = m.why();
    return;
  }
  c.stun_ok = true;
  c.public_ip = stun::ip_str(m->ip);
  // The port arrives in network byte order.
  c.public_port = ntohs(m->port);
  // TRANSLATORS: %s is the STUN server that answered (host:port).
  c.stun_status = tr_text("via %s", m->server);
  c.nat = m->same;
}

// A carrier that never connects hears nothing.
struct QuietSink : CarrierSink {
  void on_connected(int) override {}
  void on_message(int, const std::uint8_t*, std::size_t) override {}
  void on_closed(int, CloseReason) override {}
  void on_side(int, const std::uint8_t*, std::size_t) override {}
};

// An allocation on the configured relay from a carrier of its own, freed again when the carrier
// goes. Bounded by the name's look-up and the exchanges' deadline.
void relay_step(OnlineCheck& c, RelayOptions options) {
  // Set first, so the Relay line is printed whatever the outcome.
  c.relay_tried = true;
  // Replaces any timeout taken from the environment with the STUN bound.
  options.timeout_ms = kStunTimeoutMs;
  QuietSink sink;
  // The sink is declared before the carrier, so the carrier is destroyed first and never calls a
  // sink that is gone.
  std::unique_ptr<Carrier> carrier = make_udp_carrier({}, &sink);
  if (!carrier) {
    c.relay_status = tr_text("cannot open a UDP socket");
    return;
  }
  start_relay(*carrier, options);
  PeerAddr relayed;
  Result<RelayState> state = RelayState::kRunning;
  // Polls every 10 ms; the loop has no deadline of its own and ends only when relay_result fails
  // or leaves kRunning.
  while ((state = relay_result(*carrier, &relayed)) && *state == RelayState::kRunning)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  c.relay_ok = state && *state == RelayState::kDone;
  // On success relay_status holds the relayed address as ip:port, which relay_line wraps in its
  // sentence.
  c.relay_status = c.relay_ok ? Text::verbatim(stun::ip_str(relayed.ip) + ":" + std::to_string(ntohs(relayed.port)))
                              : state.why();
}

}  // namespace

// Checked in order and the first match wins. For example, lobby ok, STUN ok, nat kDiffers, relay
// ok and UPnP not mapped gives the relay sentence. The same with UPnP mapped skips both relay
// lines and gives the UPnP sentence.
Text online_verdict(const OnlineCheck& c) {
  if (!c.lobby_ok) return tr_text("Lobby unreachable: online play will not work.");
  if (!c.stun_ok) return tr_text("Lobby ok, but UDP to the Internet seems blocked: only LAN play is likely to work.");
  if (c.nat == SameMapping::kDiffers && c.relay_ok && !c.upnp_mapped)
    return tr_text("Symmetric NAT, but the relay is reachable: connections can go through it.");
  if (c.nat == SameMapping::kDiffers && !c.upnp_mapped)
    return tr_text(
        "Symmetric NAT: direct connections will probably fail (no relay yet). Try enabling UPnP on the router.");
  if (c.nat == SameMapping::kDiffers)
    return tr_text(
        "Symmetric NAT, but UPnP mapped the port: connections should work if the router has a public address.");
  if (c.nat == SameMapping::kNotChecked)
    return tr_text("Lobby and STUN ok (only one STUN server answered: NAT type not checked).");
  return tr_text("Ready: the NAT keeps one public port per socket, so direct (hole-punched) connections should work.");
}

// UPnP does not count here: a symmetric NAT with a UPnP mapping but no reachable relay gives
// false.
bool online_check_good(const OnlineCheck& c) {
  return c.lobby_ok && c.stun_ok && (c.nat != SameMapping::kDiffers || c.relay_ok);
}

Text lobby_line(const OnlineCheck& c) {
  if (!c.your_ip.empty())
    // TRANSLATORS: the lobby step's result ("connected") and the address the lobby sees, then the
    // time the step took.
    return tr_text("%s, sees you as %s (%d ms)", c.lobby_status, c.your_ip, c.lobby_ms);
  return tr_text("%s (%d ms)", c.lobby_status, c.lobby_ms);
}

// A failed STUN step shows only its reason; on success stun_status is the "via server" text.
Text stun_line(const OnlineCheck& c) {
  if (!c.stun_ok) return c.stun_status;
  const Text nat = c.nat == SameMapping::kSame      ? tr_text("endpoint-independent (good)")
                   : c.nat == SameMapping::kDiffers ? tr_text("symmetric (direct connections likely fail)")
                                                    : tr_text("not checked");
  // TRANSLATORS: the public address and port, how it was found ("via server"), then the NAT's kind.
  return tr_text("%s:%d %s, NAT: %s", c.public_ip, int{c.public_port}, c.stun_status, nat);
}

Text relay_line(const OnlineCheck& c) {
  // TRANSLATORS: %s is the relayed address and port the relay gave ("a.b.c.d:port").
  return c.relay_ok ? tr_text("reachable (relayed address %s)", c.relay_status) : c.relay_status;
}

OnlineCheck run_online_check(const std::string& lobby_url, const std::string& name, bool upnp_enabled,
                             std::uint16_t game_port) {
  OnlineCheck c;
  // The relay thread writes only this separate OnlineCheck, so it shares no fields with c. The
  // lambda captures it by reference, which is why the join must come before it goes out of scope.
  OnlineCheck relay;
  std::thread relay_thread;
  // Started only when the environment names a relay server; otherwise relay_tried stays false and
  // no Relay line is printed.
  if (RelayOptions options = relay_options_from_environment(); !options.server.empty())
    relay_thread = std::thread([&relay, options] { relay_step(relay, options); });
  lobby_step(c, lobby_url, name, game_port);
  stun_step(c);
  if (relay_thread.joinable()) {
    relay_thread.join();
    // Only the relay fields are taken over after the join.
    c.relay_tried = relay.relay_tried;
    c.relay_ok = relay.relay_ok;
    c.relay_status = relay.relay_status;
  }
  if (upnp_enabled) {
    c.upnp_tried = true;
    const upnp::MappingStatus s = upnp::probe(game_port, kProbeLease, true);
    c.upnp_mapped = s.state == upnp::MappingState::kMapped;
    c.upnp_status = s.message;
  }
  // Last, since it reads the UPnP and relay fields set above.
  c.verdict = online_verdict(c);
  return c;
}

namespace {

// Texts from the lobby and the router go to a terminal: control bytes (escape sequences
// included) become "?", so a hostile answer cannot drive the terminal.
std::string printable(std::string s) {
  // 0x7f is masked too; bytes from 0x80 up are kept, so UTF-8 text survives.
  for (char& ch : s)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  return s;
}

}  // namespace

// The UPnP and Relay lines appear only for steps that ran. The result is 0 when online_check_good
// holds, else 2.
int print_online_check(const OnlineCheck& c, std::FILE* out) {
  std::fprintf(out, "%s %s\n", tr("Lobby:"), printable(lobby_line(c).shown()).c_str());
  std::fprintf(out, "%s %s\n", tr("Public UDP endpoint:"), printable(stun_line(c).shown()).c_str());
  if (c.upnp_tried) std::fprintf(out, "%s %s\n", tr("UPnP:"), printable(c.upnp_status.shown()).c_str());
  if (c.relay_tried) std::fprintf(out, "%s %s\n", tr("Relay:"), printable(relay_line(c).shown()).c_str());
  // The verdict is always one of online_verdict's fixed sentences, so it is not passed through
  // printable.
  std::fprintf(out, "%s\n", c.verdict.shown().c_str());
  return online_check_good(c) ? 0 : 2;
}

}  // namespace qvn::net
