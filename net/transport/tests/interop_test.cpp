// The paced sender and the fixed one (the earlier carrier's sender, with its 256 in flight and
// its timers) talk both ways over real sockets: same datagrams, same receiver rules. Each case
// pairs one carrier of each kind, through loss or a reordering and duplicating relay.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "net/transport/tests/carrier_fixture.h"
#include "net/transport/tests/relay.h"
#include "net/transport/udp_carrier.h"

namespace qvn::net {
namespace {

using test::loopback;
using test::RecordingSink;

std::vector<std::uint8_t> bytes_of(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> v(size);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

TEST(InteropTest, PacedAndFixedSendersCarryEachOthersMessagesBothWays) {
  struct Case {
    const char* name;
    SendControl a, b;
    double loss;    // each side's drop aid
    bool relay;     // through the reordering, duplicating relay
  } cases[] = {
      {"paced -> fixed, 5 % loss", SendControl::Paced, SendControl::Fixed, 0.05, false},
      {"fixed -> paced, 5 % loss", SendControl::Fixed, SendControl::Paced, 0.05, false},
      {"paced <-> fixed, reordering relay", SendControl::Paced, SendControl::Fixed, 0, true},
  };
  std::uint32_t seed = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink_a, sink_b;
    UdpCarrierOptions oa, ob;
    oa.send_control = c.a;
    ob.send_control = c.b;
    if (c.loss > 0) {
      auto ra = std::make_shared<std::mt19937>(seed), rb = std::make_shared<std::mt19937>(seed + 1);
      const double loss = c.loss;
      oa.drop = [ra, loss](std::size_t) { return std::uniform_real_distribution<double>(0, 1)(*ra) < loss; };
      ob.drop = [rb, loss](std::size_t) { return std::uniform_real_distribution<double>(0, 1)(*rb) < loss; };
    }
    auto a = make_udp_carrier(std::move(oa), &sink_a);
    auto b = make_udp_carrier(std::move(ob), &sink_b);
    ASSERT_TRUE(a && b);
    std::unique_ptr<test::Relay> relay;
    std::uint16_t a_to = htons(b->local_port()), b_to = htons(a->local_port());
    if (c.relay) {
      relay = std::make_unique<test::Relay>(htons(a->local_port()), htons(b->local_port()), 0.2, 0.1);
      a_to = relay->port_for_a();
      b_to = relay->port_for_b();
    }
    const int ia = a->connect({loopback(), a_to}, 9);
    const int ib = b->connect({loopback(), b_to}, 9);
    ASSERT_TRUE(sink_a.wait_connected(ia) && sink_b.wait_connected(ib));

    // Big messages (well over 256 fragments in all) and small ones, each way at once.
    std::vector<std::vector<std::uint8_t>> to_b, to_a;
    for (int i = 0; i < 12; ++i) {
      const std::size_t size = i % 3 == 0 ? 400000 : 700 * static_cast<std::size_t>(i);
      to_b.push_back(bytes_of(size, seed + 2 * static_cast<std::uint32_t>(i)));
      to_a.push_back(bytes_of(size + 1, seed + 2 * static_cast<std::uint32_t>(i) + 1));
    }
    std::thread other([&] {
      for (auto& m : to_a) ASSERT_TRUE(b->send(ib, m.data(), m.size()));
    });
    for (auto& m : to_b) ASSERT_TRUE(a->send(ia, m.data(), m.size()));
    other.join();
    ASSERT_TRUE(sink_b.wait([&] { return sink_b.messages[ib].size() >= to_b.size(); }, 60000));
    ASSERT_TRUE(sink_a.wait([&] { return sink_a.messages[ia].size() >= to_a.size(); }, 60000));
    sink_b.wait([&] {
      EXPECT_TRUE(sink_b.messages[ib] == to_b) << "messages to B differ";
      return true;
    });
    sink_a.wait([&] {
      EXPECT_TRUE(sink_a.messages[ia] == to_a) << "messages to A differ";
      return true;
    });
    EXPECT_TRUE(test::eventually([&] { return a->queued_bytes(ia) == 0 && b->queued_bytes(ib) == 0; }, 20000));
    seed += 10;
  }
}

}  // namespace
}  // namespace qvn::net
