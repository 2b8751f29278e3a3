// The paced sender and the fixed one (the earlier carrier's sender, with its 256 in flight and
// its timers) talk both ways over real sockets: same datagrams, same receiver rules. Each case
// pairs one carrier of each kind, through loss or a reordering and duplicating relay. Then this
// version against the earlier one (no capability block, its windows of 1024 and plain ACKs),
// and against itself with each feature refused by the other side.
#include <gtest/gtest.h>

#include <memory>

#include "net/transport/tests/carrier_pair.h"
#include "net/transport/tests/relay.h"

namespace qvn::net {
namespace {

// A pair of carriers whose sends lose `loss` each (seeded), connected directly or through the
// reordering, duplicating relay, which lives as long as the pair.
struct Linked {
  std::unique_ptr<test::Pair> p;
  std::unique_ptr<test::Relay> relay;
};
Linked link_pair(UdpCarrierOptions oa, UdpCarrierOptions ob, double loss, bool relay, std::uint32_t seed) {
  if (loss > 0) {
    oa.drop = test::random_loss(loss, seed);
    ob.drop = test::random_loss(loss, seed + 1);
  }
  Linked l{test::make_carriers(std::move(oa), std::move(ob)), nullptr};
  if (!l.p) return l;
  if (relay) {
    l.relay = std::make_unique<test::Relay>(htons(l.p->a->local_port()), htons(l.p->b->local_port()), 0.2, 0.1);
    test::connect_pair(*l.p, 9, l.relay->port_for_a(), l.relay->port_for_b());
  } else {
    test::connect_pair(*l.p, 9);
  }
  return l;
}

TEST(InteropTest, PacedAndFixedSendersCarryEachOthersMessagesBothWays) {
  struct Case {
    const char* name;
    SendControl a, b;
    double loss;    // each side's drop aid
    bool relay;     // through the reordering, duplicating relay
  } cases[] = {
      {"paced -> fixed, 5 % loss", SendControl::kPaced, SendControl::kFixed, 0.05, false},
      {"fixed -> paced, 5 % loss", SendControl::kFixed, SendControl::kPaced, 0.05, false},
      {"paced <-> fixed, reordering relay", SendControl::kPaced, SendControl::kFixed, 0, true},
  };
  std::uint32_t seed = 500;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpCarrierOptions oa, ob;
    oa.send_control = c.a;
    ob.send_control = c.b;
    const Linked l = link_pair(std::move(oa), std::move(ob), c.loss, c.relay, seed);
    ASSERT_TRUE(l.p);
    auto& p = l.p;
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

UdpCarrierOptions earlier(SendControl control) {
  UdpCarrierOptions o;
  o.send_control = control;
  o.capability_block = false;
  return o;
}

UdpCarrierOptions offering(std::uint32_t features, std::uint32_t window = kLargeWindow) {
  UdpCarrierOptions o;
  o.features = features;
  o.receive_window = window;
  return o;
}

TEST(InteropTest, ThisVersionWithEarlierCarriersAndWithRefusedFeatures) {
  struct Case {
    const char* name;
    UdpCarrierOptions b;  // A is this version with its defaults
    double loss;
    bool relay;
    bool ranges;  // what both sides must have agreed on
    std::uint32_t a_sends, b_sends;  // windows each sender uses
  } cases[] = {
      {"earlier fixed, 5 % loss", earlier(SendControl::kFixed), 0.05, false, false, 1024, 1024},
      {"earlier paced, 5 % loss", earlier(SendControl::kPaced), 0.05, false, false, 1024, 1024},
      {"earlier fixed, reordering relay", earlier(SendControl::kFixed), 0, true, false, 1024, 1024},
      {"earlier paced, reordering relay", earlier(SendControl::kPaced), 0, true, false, 1024, 1024},
      {"this version, 5 % loss", offering(kFeatureRanges | kFeatureWindow), 0.05, false, true, 8192, 8192},
      {"this version, reordering relay", offering(kFeatureRanges | kFeatureWindow), 0, true, true, 8192, 8192},
      {"no features offered", offering(0), 0.05, false, false, 1024, 1024},
      {"ranges refused", offering(kFeatureWindow, 4096), 0.05, false, false, 4096, 8192},
      {"larger window refused", offering(kFeatureRanges), 0.05, false, true, 1024, 1024},
      {"window of 1024 offered", offering(kFeatureRanges | kFeatureWindow, 1024), 0.05, true, true, 1024, 8192},
  };
  std::uint32_t seed = 700;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Linked l = link_pair({}, std::move(c.b), c.loss, c.relay, seed);
    ASSERT_TRUE(l.p);
    auto& p = l.p;
    ASSERT_TRUE(test::connected(*p));
    LinkReport ra, rb;
    ASSERT_TRUE(link_report(*p->a, p->id_a, &ra));
    ASSERT_TRUE(link_report(*p->b, p->id_b, &rb));
    EXPECT_EQ(ra.ranges, c.ranges);
    EXPECT_EQ(rb.ranges, c.ranges);
    EXPECT_EQ(ra.send_window, c.a_sends);
    EXPECT_EQ(rb.receive_window, c.a_sends);
    EXPECT_EQ(rb.send_window, c.b_sends);
    EXPECT_EQ(ra.receive_window, c.b_sends);

    // Big messages (several windows of 1024 fragments in all) and small ones, each way at once.
    std::vector<std::vector<std::uint8_t>> to_b, to_a;
    for (int i = 0; i < 9; ++i) {
      const std::size_t size = i % 3 == 0 ? 1500000 : 900 * static_cast<std::size_t>(i);
      to_b.push_back(test::random_bytes(size, seed + 2 * static_cast<std::uint32_t>(i)));
      to_a.push_back(test::random_bytes(size + 3, seed + 2 * static_cast<std::uint32_t>(i) + 1));
    }
    test::exchange_messages(*p, to_b, to_a);
    seed += 10;
  }
}

}  // namespace
}  // namespace qvn::net
