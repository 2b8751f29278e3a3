// Test helpers: two real carriers on 127.0.0.1 that connect to each other, seeded message bytes
// and loss aids, and a two-way exchange that checks every message arrives in order.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "net/transport/tests/carrier_fixture.h"
#include "net/transport/udp_carrier.h"

namespace qvn::net::test {

inline std::vector<std::uint8_t> random_bytes(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> v(size);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

// A seeded loss aid; the carrier calls it under its own lock.
inline std::function<bool(std::size_t)> random_loss(double share, std::uint32_t seed) {
  auto rng = std::make_shared<std::mt19937>(seed);
  return [rng, share](std::size_t) { return std::uniform_real_distribution<double>(0, 1)(*rng) < share; };
}

struct Pair {
  RecordingSink sink_a, sink_b;
  std::unique_ptr<Carrier> a, b;
  int id_a = -1, id_b = -1;
};

// Two carriers, not yet connected; null when a socket could not be had.
inline std::unique_ptr<Pair> make_carriers(UdpCarrierOptions oa, UdpCarrierOptions ob) {
  auto p = std::make_unique<Pair>();
  p->a = make_udp_carrier(std::move(oa), &p->sink_a);
  p->b = make_udp_carrier(std::move(ob), &p->sink_b);
  if (!p->a || !p->b) return nullptr;
  return p;
}

// Each connects to the other's port, or to the given ports (network byte order).
inline void connect_pair(Pair& p, std::uint16_t channel, std::uint16_t a_peer_port = 0, std::uint16_t b_peer_port = 0) {
  p.id_a = p.a->connect({loopback(), a_peer_port ? a_peer_port : htons(p.b->local_port())}, channel);
  p.id_b = p.b->connect({loopback(), b_peer_port ? b_peer_port : htons(p.a->local_port())}, channel);
}

inline std::unique_ptr<Pair> make_pair(UdpCarrierOptions oa, UdpCarrierOptions ob, std::uint16_t channel = 7,
                                       std::uint16_t a_peer_port = 0, std::uint16_t b_peer_port = 0) {
  auto p = make_carriers(std::move(oa), std::move(ob));
  if (p) connect_pair(*p, channel, a_peer_port, b_peer_port);
  return p;
}

inline bool connected(Pair& p) { return p.sink_a.wait_connected(p.id_a) && p.sink_b.wait_connected(p.id_b); }

// Sends the messages each way at once and checks that every one arrives, in order, and that
// everything is acknowledged in the end.
inline void exchange_messages(Pair& p, const std::vector<std::vector<std::uint8_t>>& to_b,
                              const std::vector<std::vector<std::uint8_t>>& to_a) {
  std::thread other([&] {
    for (auto& m : to_a) ASSERT_TRUE(p.b->send(p.id_b, m.data(), m.size()));
  });
  for (auto& m : to_b) ASSERT_TRUE(p.a->send(p.id_a, m.data(), m.size()));
  other.join();
  ASSERT_TRUE(p.sink_b.wait([&] { return p.sink_b.messages[p.id_b].size() >= to_b.size(); }, 60000))
      << p.sink_b.message_count(p.id_b) << " of " << to_b.size();
  ASSERT_TRUE(p.sink_a.wait([&] { return p.sink_a.messages[p.id_a].size() >= to_a.size(); }, 60000))
      << p.sink_a.message_count(p.id_a) << " of " << to_a.size();
  p.sink_b.wait([&] {
    EXPECT_TRUE(p.sink_b.messages[p.id_b] == to_b) << "messages to B differ";
    return true;
  });
  p.sink_a.wait([&] {
    EXPECT_TRUE(p.sink_a.messages[p.id_a] == to_a) << "messages to A differ";
    return true;
  });
  ASSERT_TRUE(eventually([&] { return p.a->queued_bytes(p.id_a) == 0 && p.b->queued_bytes(p.id_b) == 0; }, 20000));
}

// `count` messages of random sizes up to `max_size` each way.
inline void exchange(Pair& p, int count, std::size_t max_size, std::uint32_t seed) {
  std::vector<std::vector<std::uint8_t>> to_b, to_a;
  std::mt19937 sizes(seed);
  for (int i = 0; i < count; ++i) {
    const auto n = static_cast<std::uint32_t>(i);
    to_b.push_back(random_bytes(std::uniform_int_distribution<std::size_t>(0, max_size)(sizes), seed + 2 * n));
    to_a.push_back(random_bytes(std::uniform_int_distribution<std::size_t>(0, max_size)(sizes), seed + 2 * n + 1));
  }
  exchange_messages(p, to_b, to_a);
}

}  // namespace qvn::net::test
