// The carrier's STUN run: learning the public endpoint of its own socket.
#include <arpa/inet.h>

#include <cstdio>

#include "net/transport/carrier_impl.h"

namespace qvn::net {

void UdpCarrier::start_stun(const std::vector<std::string>& servers) {
  std::lock_guard start(stun_start_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (stun_state_ == StunState::kRunning) return;
  }
  // Joined before mutex_ is taken again, because resolve_servers takes mutex_ as its last step;
  // joining with mutex_ held could deadlock. stun_start_mutex_ stays held, so a second start
  // cannot slip in between.
  if (stun_thread_.joinable()) stun_thread_.join();  // a finished earlier run
  std::lock_guard lock(mutex_);
  // An empty list fails at once and starts no thread, so stun_result reports kFailed straight
  // away.
  stun_state_ = servers.empty() ? StunState::kFailed : StunState::kRunning;
  servers_resolved_ = false;
  stun_servers_.clear();
  stun_entries_.clear();
  stun_index_ = 0;
  stun_asked_ = false;
  stun_interval_ = 250;
  public_ip_ = 0;
  public_port_ = 0;
  if (!servers.empty()) stun_thread_ = std::thread([this, servers] { resolve_servers(servers); });
}

// Runs on stun_thread_ and resolves without holding mutex_. An entry that does not resolve is
// reported and skipped, so endpoints and texts keep matching indexes.
void UdpCarrier::resolve_servers(std::vector<std::string> entries) {
  std::vector<std::pair<std::uint32_t, std::uint16_t>> endpoints;
  std::vector<std::string> texts;
  for (const std::string& entry : entries) {
    if (stop_) return;
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    if (!stun::resolve(entry, ip, port)) {
      std::fprintf(stderr, "STUN cannot resolve %s\n", entry.c_str());
      continue;
    }
    endpoints.emplace_back(ip, port);
    texts.push_back(entry);
  }
  std::lock_guard lock(mutex_);
  stun_servers_ = std::move(endpoints);
  stun_entries_ = std::move(texts);
  servers_resolved_ = true;
  // When no entry resolved, the run fails here; stun_step would otherwise wait forever.
  if (stun_servers_.empty()) stun_state_ = StunState::kFailed;
}

// The out pointers are written only in kDone, and a null one is skipped.
StunState UdpCarrier::stun_result(std::uint32_t* ip, std::uint16_t* port) {
  std::lock_guard lock(mutex_);
  if (stun_state_ == StunState::kDone) {
    if (ip) *ip = public_ip_;
    if (port) *port = public_port_;
  }
  return stun_state_;
}

// Takes STUN datagrams off the carrier's path; true when the datagram was one.
bool UdpCarrier::handle_stun(const std::uint8_t* data, std::size_t size, std::uint32_t ip, std::uint16_t port) {
  if (!stun::looks_like_stun(data, size)) return false;
  // STUN datagrams that arrive while no request is pending are still reported as handled, so they
  // never reach the carrier's other paths.
  if (stun_state_ != StunState::kRunning || !servers_resolved_ || !stun_asked_ || stun_index_ >= stun_servers_.size())
    return true;
  // Only the server being asked may answer.
  if (stun_servers_[stun_index_] != std::make_pair(ip, port)) return true;
  std::uint32_t public_ip = 0;
  std::uint16_t public_port = 0;
  const stun::Decoded verdict = stun::decode_binding_response(data, size, stun_tx_, &public_ip, &public_port);
  // An unusable answer moves on to the next server at once. Any verdict other than kUnusable or
  // kMapped leaves the request pending.
  if (verdict == stun::Decoded::kUnusable) {
    ++stun_index_;
    stun_asked_ = false;
  } else if (verdict == stun::Decoded::kMapped) {
    stun_state_ = StunState::kDone;
    public_ip_ = public_ip;
    public_port_ = public_port;
    // Falls back to "?" if the entry texts are shorter than the server list.
    const std::string& entry = stun_index_ < stun_entries_.size() ? stun_entries_[stun_index_] : std::string("?");
    std::fprintf(stderr, "STUN UDP port %u is %s:%u in public (via %s)\n", port_, stun::ip_str(public_ip).c_str(),
                 ntohs(public_port), entry.c_str());
  }
  return true;
}

void UdpCarrier::stun_step(std::uint64_t now) {
  // Retry schedule for each server: a request goes out at 0, 250, 750 and 1750 after the first, as
  // the interval doubles. Once more than 2999 has passed, the next server is tried. Times are in
  // the units of now.
  if (stun_state_ != StunState::kRunning || !servers_resolved_) return;
  for (;;) {
    // Reached once every server has been asked or has answered unusably.
    if (stun_index_ >= stun_servers_.size()) {
      stun_state_ = StunState::kFailed;
      std::fprintf(stderr, "STUN failed (UDP port %u): no server answered\n", port_);
      return;
    }
    if (!stun_asked_) {
      stun_tx_ = stun::new_txid();
      stun_first_ = stun_next_ = now;
      stun_interval_ = 250;
      stun_asked_ = true;
    }
    // After a timeout the loop sets up the next server within the same call, so it is asked at
    // this now.
    if (now - stun_first_ <= 2999) break;
    std::fprintf(stderr, "STUN no answer from server %zu\n", stun_index_);
    ++stun_index_;
    stun_asked_ = false;
  }
  if (now >= stun_next_) {
    const auto request = stun::encode_binding_request(stun_tx_);
    const auto& [ip, port] = stun_servers_[stun_index_];
    send_to(ip, port, request.data(), request.size(), false);
    stun_next_ = now + stun_interval_;
    stun_interval_ *= 2;
  }
}

}  // namespace qvn::net
