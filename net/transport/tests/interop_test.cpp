// The paced sender and the fixed one (the earlier carrier's sender, with its 256 in flight and
// its timers) talk both ways over real sockets: same datagrams, same receiver rules. Each case
// pairs one carrier of each kind, through loss or a reordering and duplicating relay.
#include <gtest/gtest.h>

#include <memory>

#include "net/transport/tests/carrier_pair.h"
#include "net/transport/tests/relay.h"

namespace qvn::net {
namespace {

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
    UdpCarrierOptions oa, ob;
    oa.send_control = c.a;
    ob.send_control = c.b;
    if (c.loss > 0) {
      oa.drop = test::random_loss(c.loss, seed);
      ob.drop = test::random_loss(c.loss, seed + 1);
    }
    auto p = test::make_carriers(std::move(oa), std::move(ob));
    ASSERT_TRUE(p);
    std::unique_ptr<test::Relay> relay;
    if (c.relay) {
      relay = std::make_unique<test::Relay>(htons(p->a->local_port()), htons(p->b->local_port()), 0.2, 0.1);
      test::connect_pair(*p, 9, relay->port_for_a(), relay->port_for_b());
    } else {
      test::connect_pair(*p, 9);
    }
    ASSERT_TRUE(test::connected(*p));

    // Big messages (well over 256 fragments in all) and small ones, each way at once.
    std::vector<std::vector<std::uint8_t>> to_b, to_a;
    for (int i = 0; i < 12; ++i) {
      const std::size_t size = i % 3 == 0 ? 400000 : 700 * static_cast<std::size_t>(i);
      to_b.push_back(test::random_bytes(size, seed + 2 * static_cast<std::uint32_t>(i)));
      to_a.push_back(test::random_bytes(size + 1, seed + 2 * static_cast<std::uint32_t>(i) + 1));
    }
    test::exchange_messages(*p, to_b, to_a);
    seed += 10;
  }
}

}  // namespace
}  // namespace qvn::net
