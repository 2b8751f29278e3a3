// The TURN client's exchanges: allocation, refresh, permissions, channels, and the data path.
#include "net/transport/turn_client.h"

#include "common/numbers.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace qvn::net {
namespace {

// Runs one TURN allocation as a state machine that its caller feeds. start resets the object and
// sends an unauthenticated Allocate. receive routes each datagram to the pending transaction it
// answers or hands it out as peer data. step retransmits, expires and renews requests on the
// caller's clock. pending_ holds open transactions with their encoded bytes, peers_ maps each peer
// endpoint to its channel, bound flag and renewal time, and auth_ carries what the server's
// challenge taught. add_peer and wrap do nothing until an Allocate success sets kDone.
constexpr std::uint32_t kLifetimeAsked = 600;  // seconds
// Each reissue after a 401 or 438 adds one to a request's rounds, and once it reaches this the
// error is final.
constexpr int kMaxRounds = 3;                   // authentication rounds per request

}  // namespace

// Resetting first drops any old transactions, peers and keys, so calling start again restarts the
// client.
void TurnClient::start(std::uint32_t ip, std::uint16_t port, turn::Credentials credentials, bool allow_private,
                       int timeout_ms, double now, const Out& out) {
  *this = TurnClient();
  server_ip_ = ip;
  server_port_ = port;
  credentials_ = std::move(credentials);
  allow_private_ = allow_private;
  timeout_ms_ = timeout_ms;
  state_ = RelayState::kRunning;
  send_request(Kind::Allocate, 0, 0, now, out);
}

void TurnClient::stop(const Out& out) {
  // Only a granted allocation is released. The Free goes out once and is not tracked, since the
  // object is reset right after.
  if (state_ == RelayState::kDone) free_allocation(out);
  *this = TurnClient();
}

void TurnClient::free_allocation(const Out& out) {
  // A Refresh with LIFETIME 0 under a fresh id, carrying credentials once a challenge has been
  // answered.
  const std::vector<std::uint8_t> bytes = build(Kind::Free, stun::new_txid(), 0, 0);
  out(bytes.data(), bytes.size());
}

// Unlike set_failed alone, this also clears the server, the relayed address and the settings.
void TurnClient::fail(std::string error) {
  *this = TurnClient();
  set_failed(std::move(error));
}

void TurnClient::set_failed(std::string error) {
  state_ = RelayState::kFailed;
  error_ = std::move(error);
  pending_.clear();
  peers_.clear();
  // The key and the password are not needed any more.
  credentials_ = {};
  auth_ = {};
}

std::vector<std::uint8_t> TurnClient::build(Kind kind, const stun::TxId& id, std::uint32_t ip,
                                             std::uint16_t port) const {
  // The first Allocate goes out without credentials. Every request built after the server's
  // challenge carries them.
  const turn::Auth* auth = authenticated_ ? &auth_ : nullptr;
  switch (kind) {
    case Kind::Allocate:
    {
      // Protocol number 17 (UDP), followed by three reserved bytes.
      const std::uint8_t udp[4] = {17, 0, 0, 0};
      return turn::Builder(turn::kAllocate, turn::kRequest, id)
          .add(turn::kAttrRequestedTransport, udp, sizeof udp)
          .finish(auth);
    }
    case Kind::Refresh:
    case Kind::Free:
      return turn::Builder(turn::kRefresh, turn::kRequest, id)
          .add_u32(turn::kAttrLifetime, kind == Kind::Free ? 0 : kLifetimeAsked)
          .finish(auth);
    case Kind::Permission:
      return turn::Builder(turn::kCreatePermission, turn::kRequest, id)
          .add_address(turn::kAttrXorPeer, ip, port)
          .finish(auth);
    case Kind::ChannelBind:
      return turn::Builder(turn::kChannelBind, turn::kRequest, id)
          .add_u32(turn::kAttrChannelNumber, std::uint32_t{channel_of(ip, port)} << 16)
          .add_address(turn::kAttrXorPeer, ip, port)
          .finish(auth);
  }
  return {};
}

std::uint16_t TurnClient::channel_of(std::uint32_t ip, std::uint16_t port) const {
  auto it = peers_.find({ip, port});
  // Returns 0 when the peer has no entry.
  return it == peers_.end() ? 0 : it->second.channel;
}

void TurnClient::send_request(Kind kind, std::uint32_t ip, std::uint16_t port, double now, const Out& out,
                              int rounds) {
  // The first resend is due 250 ms after now and the interval then doubles. Example: if step runs
  // often enough, copies go out near 250, 750, 1750 and 3750 ms until the timeout.
  Tx tx{kind, stun::new_txid(), {}, ip, port, now, now + 250, 500, rounds};
  tx.bytes = build(kind, tx.id, ip, port);
  out(tx.bytes.data(), tx.bytes.size());
  pending_.push_back(std::move(tx));
}

TurnClient::Received TurnClient::receive(const std::uint8_t* data, std::size_t size, double now, const Out& out,
                                         PeerData* peer) {
  std::uint16_t channel = 0;
  const std::uint8_t* payload = nullptr;
  std::size_t payload_size = 0;
  // ChannelData is tried first. A channel number with no peer entry is swallowed rather than
  // passed on.
  if (turn::parse_channel_data(data, size, &channel, &payload, &payload_size)) {
    for (const auto& [endpoint, p] : peers_) {
      if (p.channel != channel) continue;
      *peer = {endpoint.first, endpoint.second, payload, payload_size};
      return Received::PeerData;
    }
    return Received::Consumed;
  }
  const std::optional<turn::Message> m = turn::parse(data, size);
  // A datagram that passes looks_like_stun but fails parsing is left to other handlers; any other
  // unparseable datagram is swallowed.
  if (!m) return stun::looks_like_stun(data, size) ? Received::NotMine : Received::Consumed;
  if (m->method == turn::kData && m->message_class == turn::kIndication) {
    // Data indications count only once allocated, and only with both a peer address and data.
    if (state_ != RelayState::kDone || !m->has_peer || !m->has_data) return Received::Consumed;
    // Only from an address this side gave a permission to (any port: a peer's NAT may pick another).
    const bool known = std::any_of(peers_.begin(), peers_.end(),
                                   [&](const auto& entry) { return entry.first.first == m->peer_ip; });
    if (!known) return Received::Consumed;
    *peer = {m->peer_ip, m->peer_port, m->data, m->data_size};
    return Received::PeerData;
  }
  if (m->message_class != turn::kSuccess && m->message_class != turn::kError) return Received::NotMine;
  auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Tx& tx) { return tx.id == m->id; });
  // Answers to transactions not pending here, such as a repeat after the first answer was handled,
  // are left to other handlers.
  if (it == pending_.end()) return Received::NotMine;
  // A success must prove it comes from the server that knows the key; anything else is dropped
  // and the request's own deadline decides.
  if (m->message_class == turn::kSuccess && (!authenticated_ || !turn::integrity_ok(data, *m, auth_.key)))
    return Received::Consumed;
  // A success with an attribute that must be understood and is not: discarded (RFC 8489 6.3.3).
  if (m->message_class == turn::kSuccess && m->unknown_required) return Received::Consumed;
  // Error answers reach this point without an integrity check. The transaction is removed first,
  // so a reissue inside answer becomes a new entry with a new id.
  Tx tx = std::move(*it);
  pending_.erase(it);
  answer(std::move(tx), *m, data, now, out);
  return Received::Consumed;
}

void TurnClient::answer(Tx tx, const turn::Message& m, const std::uint8_t*, double now, const Out& out) {
  if (m.message_class == turn::kError) {
    // The request is retried for a 401 or 438 that carries a nonce while under the round limit.
    // For a 401, this happens only if no credentials are in use yet or the nonce is new, so a 401
    // that repeats the nonce just sent counts as refused credentials. Example: the first Allocate
    // gets 401 with realm R and nonce N and is reissued at round 1; a second 401 with N falls
    // through to failure.
    const bool retry_auth = (m.error == 401 || m.error == 438) && !m.nonce.empty() && tx.rounds < kMaxRounds &&
                            (m.error == 438 || !authenticated_ || m.nonce != auth_.nonce);
    if (retry_auth) {
      // The key depends on the realm, so it is derived only when the realm is first seen or
      // changes.
      if (!m.realm.empty() && (!authenticated_ || m.realm != auth_.realm)) {
        auth_.realm = m.realm;
        auth_.key = turn::long_term_key(credentials_, m.realm);
      }
      if (auth_.realm.empty()) {
        set_failed("relay asked for credentials without a realm");
        return;
      }
      auth_.user = credentials_.user;
      auth_.nonce = m.nonce;
      authenticated_ = true;
      send_request(tx.kind, tx.ip, tx.port, now, out, tx.rounds + 1);
      return;
    }
    // Example: error 437 with reason "Allocation Mismatch" gives "437 Allocation Mismatch";
    // without a reason it gives just "437".
    const std::string code = std::to_string(m.error) + (m.reason.empty() ? "" : " " + m.reason);
    switch (tx.kind) {
      case Kind::Allocate:
        set_failed(m.error == 401 ? "relay refused the credentials (" + code + ")"
                                  : "relay refused the allocation (" + code + ")");
        return;
      case Kind::Refresh:
        set_failed("relay ended the allocation (" + code + ")");
        return;
      case Kind::Permission:
      case Kind::ChannelBind:
        peers_.erase({tx.ip, tx.port});  // a later datagram for the peer asks again
        return;
      case Kind::Free:
        return;
    }
    return;
  }
  switch (tx.kind) {
    case Kind::Allocate:
    case Kind::Refresh:
    {
      if (tx.kind == Kind::Allocate) {
        if (!m.has_relayed) {
          set_failed("relay answered without a relayed address");
          return;
        }
        if (!allow_private_ && stun::is_private_or_loopback(m.relayed_ip)) {
          // Free is sent before set_failed clears auth_, so the release still carries credentials.
          free_allocation(out);
          set_failed("relay gave a private relayed address " + stun::ip_str(m.relayed_ip));
          return;
        }
        relayed_ip_ = m.relayed_ip;
        relayed_port_ = m.relayed_port;
        state_ = RelayState::kDone;
      }
      // A missing or zero LIFETIME falls back to the 600 s asked for. Example: 600 s is 600000 ms,
      // so the next refresh falls at 600000 - kRefreshMarginMs, but never sooner than 300000 ms.
      const double lifetime = (m.has_lifetime && m.lifetime > 0 ? m.lifetime : kLifetimeAsked) * 1000.0;
      refresh_at_ = now + std::max(lifetime - kRefreshMarginMs, lifetime / 2);
      return;
    }
    case Kind::ChannelBind:
    {
      auto it = peers_.find({tx.ip, tx.port});
      // Once bound, wrap sends ChannelData instead of Send indications. A peer already erased is
      // not brought back.
      if (it != peers_.end()) it->second.bound = true;
      return;
    }
    case Kind::Permission:
    case Kind::Free:
      return;
  }
}

void TurnClient::step(double now, const Out& out) {
  if (state_ != RelayState::kRunning && state_ != RelayState::kDone) return;
  std::vector<Tx> expired;
  for (auto it = pending_.begin(); it != pending_.end();) {
    // The timeout counts from the first send, not from the last resend.
    if (now - it->first >= timeout_ms_) {
      expired.push_back(std::move(*it));
      it = pending_.erase(it);
      continue;
    }
    if (now >= it->next) {
      out(it->bytes.data(), it->bytes.size());
      it->next = now + it->interval;
      it->interval *= 2;
    }
    ++it;
  }
  for (const Tx& tx : expired) {
    // An Allocate or Refresh timeout fails the whole client. Returning skips the other expired
    // entries, whose peers set_failed has already cleared.
    if (tx.kind == Kind::Allocate || tx.kind == Kind::Refresh) {
      const std::chrono::milliseconds waited(static_cast<long long>(timeout_ms_));
      set_failed("relay did not answer within " + seconds_text(waited) + " s");
      return;
    }
    // A timed-out Permission or ChannelBind drops the peer, so a later wrap asks again under a new
    // channel number.
    if (tx.kind != Kind::Free) peers_.erase({tx.ip, tx.port});
  }
  if (state_ != RelayState::kDone) return;
  const auto asking = [&](Kind kind, std::uint32_t ip, std::uint16_t port) {
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const Tx& tx) { return tx.kind == kind && tx.ip == ip && tx.port == port; });
  };
  // A Refresh already in flight is not sent twice.
  if (now >= refresh_at_ && !asking(Kind::Refresh, 0, 0)) send_request(Kind::Refresh, 0, 0, now, out);
  for (auto& [endpoint, p] : peers_) {
    if (now < p.refresh_at) continue;
    // refresh_at moves on before the checks, so a request still pending only skips this round's
    // send.
    p.refresh_at = now + kPermissionRefreshMs;
    if (!asking(Kind::Permission, endpoint.first, endpoint.second))
      send_request(Kind::Permission, endpoint.first, endpoint.second, now, out);
    if (!asking(Kind::ChannelBind, endpoint.first, endpoint.second))
      send_request(Kind::ChannelBind, endpoint.first, endpoint.second, now, out);
  }
}

void TurnClient::add_peer(std::uint32_t ip, std::uint16_t port, double now, const Out& out) {
  if (state_ != RelayState::kDone || peers_.count({ip, port}) != 0) return;
  // next_channel_ only increases and erased peers do not give their numbers back, so once it
  // passes kLastChannel no peer can be added until a restart.
  if (peers_.size() >= kMaxPeers || next_channel_ > turn::kLastChannel) return;
  // A new peer starts unbound, so wrap uses Send indications until its ChannelBind succeeds.
  peers_[{ip, port}] = Peer{next_channel_++, false, now + kPermissionRefreshMs};
  send_request(Kind::Permission, ip, port, now, out);
  send_request(Kind::ChannelBind, ip, port, now, out);
}

void TurnClient::wrap(std::uint32_t ip, std::uint16_t port, const std::uint8_t* data, std::size_t size, double now,
                      const Out& out, std::vector<std::uint8_t>* out_bytes) {
  // An empty out_bytes tells the caller there is nothing to send: the client is not allocated, or
  // the peer could not be added.
  out_bytes->clear();
  if (state_ != RelayState::kDone) return;
  add_peer(ip, port, now, out);
  auto it = peers_.find({ip, port});
  if (it == peers_.end()) return;
  // A bound peer gets a 4-byte ChannelData header. Any other peer gets a Send indication with
  // XOR-PEER-ADDRESS and DATA under a fresh id, without credentials.
  if (it->second.bound) {
    out_bytes->resize(turn::kChannelHeader + size);
    turn::write_channel_data(out_bytes->data(), it->second.channel, data, size);
    return;
  }
  *out_bytes = turn::Builder(turn::kSend, turn::kIndication, stun::new_txid())
                   .add_address(turn::kAttrXorPeer, ip, port)
                   .add(turn::kAttrData, data, size)
                   .finish(nullptr);
}

}  // namespace qvn::net
