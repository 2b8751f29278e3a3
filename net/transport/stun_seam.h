// The few STUN client functions the carrier uses, over the project's STUN client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvn::net {

struct StunTx {
  std::uint8_t id[12] = {};
};

StunTx stun_new_tx();
// The 20-byte Binding request into `out`.
void stun_request(const StunTx& tx, std::uint8_t out[20]);
bool stun_looks_like(const std::uint8_t* data, std::size_t size);
// 0 not STUN, 1 another transaction, 2 this one but no usable success, 3 success (outputs set).
int stun_decode(const std::uint8_t* data, std::size_t size, const StunTx& tx, std::uint32_t* ip,
                std::uint16_t* port);
// A server entry ("host" or "host:port") to an IPv4 endpoint in network byte order.
bool stun_resolve(const std::string& entry, std::uint32_t* ip, std::uint16_t* port);

}  // namespace qvn::net
