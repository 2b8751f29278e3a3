// Two UDP carriers in one process over loopback: handshake, delivery under loss, reordering and
// duplication, resets, time-outs, side datagrams, and datagrams from strangers.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "net/transport/tests/carrier_fixture.h"
#include "net/transport/tests/carrier_pair.h"
#include "net/transport/tests/relay.h"
#include "net/transport/udp_carrier.h"
#include "net/transport/wire.h"

namespace qvn::net {
namespace {

using test::loopback;
using test::RawSocket;
using test::RecordingSink;
using test::connected;
using test::exchange;
using test::make_pair;
using test::Pair;
using test::random_bytes;
using test::random_loss;

TEST(CarrierTest, SimultaneousOpenAndMessagesBothWays) {
  auto p = make_pair({}, {});
  ASSERT_TRUE(p);
  ASSERT_TRUE(connected(*p));
  EXPECT_EQ(p->a->state(p->id_a), ConnState::kConnected);
  EXPECT_EQ(p->a->connect({loopback(), htons(p->b->local_port())}, 7), -1);  // already there
  exchange(*p, 40, 10000, 1);
}

TEST(CarrierTest, EveryMessageInOrderUnderLoss) {
  // drop_every on one side: the same count on both sides can fall into step with a pass that
  // sends an ACK and one resend, so that both sides' ACKs are always the dropped ones for a while.
  struct Case {
    const char* name;
    std::uint32_t drop_every_a, drop_every_b;
    double loss;
  } cases[] = {{"drop_every 2", 2, 0, 0}, {"drop_every 3", 0, 3, 0}, {"10 % random loss", 0, 0, 0.10}};
  std::uint32_t seed = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpCarrierOptions oa, ob;
    oa.drop_every = c.drop_every_a;
    ob.drop_every = c.drop_every_b;
    if (c.loss > 0) {
      oa.drop = random_loss(c.loss, seed);
      ob.drop = random_loss(c.loss, seed + 1);
    }
    auto p = make_pair(std::move(oa), std::move(ob));
    ASSERT_TRUE(p);
    ASSERT_TRUE(connected(*p));
    exchange(*p, 30, 30000, seed);
    seed += 10;
  }
}

TEST(CarrierTest, EveryMessageInOrderThroughAReorderingDuplicatingRelay) {
  auto p = std::make_unique<Pair>();
  p->a = make_udp_carrier({}, &p->sink_a);
  p->b = make_udp_carrier({}, &p->sink_b);
  ASSERT_TRUE(p->a && p->b);
  test::Relay relay(htons(p->a->local_port()), htons(p->b->local_port()), 0.2, 0.1);
  p->id_a = p->a->connect({loopback(), relay.port_for_a()}, 3);
  p->id_b = p->b->connect({loopback(), relay.port_for_b()}, 3);
  ASSERT_TRUE(connected(*p));
  exchange(*p, 40, 20000, 300);
  EXPECT_GT(relay.held(), 0);
  EXPECT_GT(relay.doubled(), 0);
}

TEST(CarrierTest, DifferentChannelsNeverConnect) {
  UdpCarrierOptions oa, ob;
  oa.connect_timeout_ms = ob.connect_timeout_ms = 400;
  auto p = std::make_unique<Pair>();
  p->a = make_udp_carrier(std::move(oa), &p->sink_a);
  p->b = make_udp_carrier(std::move(ob), &p->sink_b);
  ASSERT_TRUE(p->a && p->b);
  p->id_a = p->a->connect({loopback(), htons(p->b->local_port())}, 1);
  p->id_b = p->b->connect({loopback(), htons(p->a->local_port())}, 2);
  CloseReason ra{}, rb{};
  ASSERT_TRUE(p->sink_a.wait_closed(p->id_a, &ra));
  ASSERT_TRUE(p->sink_b.wait_closed(p->id_b, &rb));
  EXPECT_EQ(ra, CloseReason::TimedOut);
  EXPECT_EQ(rb, CloseReason::TimedOut);
  EXPECT_TRUE(p->sink_a.read([&] { return p->sink_a.connected.empty(); }));
  EXPECT_TRUE(p->sink_b.read([&] { return p->sink_b.connected.empty(); }));
  EXPECT_EQ(p->a->state(p->id_a), ConnState::kClosed);
  EXPECT_FALSE(p->a->send(p->id_a, nullptr, 0));
}

TEST(CarrierTest, PeerRestartResetsAndAFreshConnectWorks) {
  auto silent = std::make_shared<std::atomic<bool>>(false);
  UdpCarrierOptions ob;
  ob.drop = [silent](std::size_t) { return silent->load(); };
  auto p = make_pair({}, std::move(ob));
  ASSERT_TRUE(p);
  ASSERT_TRUE(connected(*p));
  const std::uint16_t b_port = p->b->local_port();
  *silent = true;  // the old process dies without a FIN
  p->b.reset();
  RecordingSink sink_b2;
  UdpCarrierOptions again;
  again.port = b_port;
  auto b2 = make_udp_carrier(std::move(again), &sink_b2);
  ASSERT_TRUE(b2);
  const int id_b2 = b2->connect({loopback(), htons(p->a->local_port())}, 7);
  CloseReason reason{};
  ASSERT_TRUE(p->sink_a.wait_closed(p->id_a, &reason));
  EXPECT_EQ(reason, CloseReason::Reset);
  EXPECT_EQ(p->a->state(p->id_a), ConnState::kClosed);
  p->a->disconnect(p->id_a);
  const int id_a2 = p->a->connect({loopback(), htons(b_port)}, 7);
  ASSERT_TRUE(p->sink_a.wait_connected(id_a2));
  ASSERT_TRUE(sink_b2.wait_connected(id_b2));
  const std::uint8_t hello[] = {1, 2, 3};
  ASSERT_TRUE(b2->send(id_b2, hello, sizeof hello));
  ASSERT_TRUE(p->sink_a.wait([&] { return p->sink_a.messages[id_a2].size() == 1; }));
}

TEST(CarrierTest, IdlePeerTimesOut) {
  auto silent = std::make_shared<std::atomic<bool>>(false);
  UdpCarrierOptions oa, ob;
  oa.idle_timeout_ms = 600;
  ob.drop = [silent](std::size_t) { return silent->load(); };
  auto p = make_pair(std::move(oa), std::move(ob));
  ASSERT_TRUE(p);
  ASSERT_TRUE(connected(*p));
  *silent = true;
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::uint8_t> data(5000, 1);
  ASSERT_TRUE(p->a->send(p->id_a, data.data(), data.size()));  // in flight when the peer vanishes
  CloseReason reason{};
  ASSERT_TRUE(p->sink_a.wait_closed(p->id_a, &reason));
  EXPECT_EQ(reason, CloseReason::TimedOut);
  // The idle time counts from the peer's last datagram, which came moments before `start` (the
  // handshake's last answer): not sooner than the bound less those moments.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(p->a->queued_bytes(p->id_a), 0u);
}

TEST(CarrierTest, KeepalivesHoldAQuietConnectionOpen) {
  UdpCarrierOptions oa, ob;
  oa.idle_timeout_ms = ob.idle_timeout_ms = 1500;
  auto p = make_pair(std::move(oa), std::move(ob));
  ASSERT_TRUE(p);
  ASSERT_TRUE(connected(*p));
  // Nothing is sent for twice the idle time-out; only keepalives cross.
  EXPECT_FALSE(p->sink_a.wait([&] { return !p->sink_a.closed.empty(); }, 3000));
  EXPECT_EQ(p->a->state(p->id_a), ConnState::kConnected);
  EXPECT_EQ(p->b->state(p->id_b), ConnState::kConnected);
}

TEST(CarrierTest, SideDatagrams) {
  auto sizes = std::make_shared<std::vector<std::size_t>>();
  auto mutex = std::make_shared<std::mutex>();
  UdpCarrierOptions oa;
  oa.drop = [sizes, mutex](std::size_t n) {
    std::lock_guard lock(*mutex);
    sizes->push_back(n);
    return false;
  };
  auto p = make_pair(std::move(oa), {});
  ASSERT_TRUE(p);
  ASSERT_TRUE(connected(*p));
  const std::vector<std::uint8_t> big(513, 9), ok(512, 8);
  EXPECT_FALSE(p->a->send_side(p->id_a, big.data(), big.size()));
  EXPECT_FALSE(p->a->send_side(999, ok.data(), ok.size()));
  ASSERT_TRUE(p->a->send_side(p->id_a, ok.data(), ok.size()));
  ASSERT_TRUE(p->sink_b.wait([&] { return !p->sink_b.sides[p->id_b].empty(); }));
  p->sink_b.wait([&] {
    EXPECT_EQ(p->sink_b.sides[p->id_b][0], ok);
    return true;
  });
  std::lock_guard lock(*mutex);
  // 524 bytes, sealed (the pair is private): the counter and the tag on top.
  EXPECT_NE(std::find(sizes->begin(), sizes->end(), 524u + kSealOverhead), sizes->end());
}

TEST(CarrierTest, DisconnectForgetsTheConnectionAndThePeerHearsAFin) {
  auto p = make_pair({}, {});
  ASSERT_TRUE(p);
  ASSERT_TRUE(connected(*p));
  p->a->disconnect(p->id_a);
  EXPECT_EQ(p->a->state(p->id_a), ConnState::kClosed);
  EXPECT_EQ(p->a->queued_bytes(p->id_a), 0u);
  EXPECT_FALSE(p->a->send(p->id_a, nullptr, 0));
  CloseReason reason{};
  ASSERT_TRUE(p->sink_b.wait_closed(p->id_b, &reason));
  EXPECT_EQ(reason, CloseReason::ClosedByPeer);
  EXPECT_TRUE(p->sink_a.read([&] { return p->sink_a.closed.empty(); }));
}

TEST(CarrierTest, ACarrierDestroyedInItsHandshakeStillTellsThePeer) {
  // B counts the connection connected while A still waits for B's answer (B's datagrams are
  // lost, on a private connection after its SYN, whose key A needs for its confirmation); then
  // A's carrier goes. B hears a FIN (sealed on a private connection)
  // long before its idle time-out.
  for (bool private_link : {false, true}) {
    SCOPED_TRACE(private_link ? "private" : "plaintext");
    UdpCarrierOptions oa, ob;
    if (!private_link) {
      oa.features &= ~kFeaturePrivate;
      ob.features &= ~kFeaturePrivate;
    }
    auto sent = std::make_shared<std::atomic<int>>(0);
    const int through = private_link ? 1 : 0;
    ob.drop = [sent, through](std::size_t) { return ++*sent > through; };
    ob.idle_timeout_ms = 60000;
    RecordingSink sa, sb;
    auto a = make_udp_carrier(std::move(oa), &sa);
    auto b = make_udp_carrier(std::move(ob), &sb);
    ASSERT_TRUE(a && b);
    const int ia = a->connect({loopback(), htons(b->local_port())}, 3);
    const int ib = b->connect({loopback(), htons(a->local_port())}, 3);
    ASSERT_TRUE(sb.wait_connected(ib));
    EXPECT_EQ(a->state(ia), ConnState::kConnecting);
    a.reset();
    CloseReason reason{};
    ASSERT_TRUE(sb.wait_closed(ib, &reason, 5000));
    EXPECT_EQ(reason, CloseReason::ClosedByPeer);
  }
}

TEST(CarrierTest, LanCandidateAndChangedPeerPort) {
  // A knows B only by a "public" endpoint that never answers, filed with B's LAN endpoint.
  RawSocket nobody;
  RecordingSink sa, sb;
  auto a = make_udp_carrier({}, &sa);
  auto b = make_udp_carrier({}, &sb);
  ASSERT_TRUE(a && b);
  set_peer_alt(42, loopback(), nobody.port(), loopback(), htons(b->local_port()));
  const int ia = a->connect({loopback(), nobody.port()}, 5);
  clear_peer_addresses();
  const int ib = b->connect({loopback(), htons(a->local_port())}, 5);
  ASSERT_TRUE(sa.wait_connected(ia));
  ASSERT_TRUE(sb.wait_connected(ib));
  const std::uint8_t byte = 1;
  ASSERT_TRUE(a->send(ia, &byte, 1));
  ASSERT_TRUE(sb.wait([&] { return sb.messages[ib].size() == 1; }));

  // C expects D on a wrong port (its router mapped another one): D's SYN corrects it.
  RecordingSink sc, sd;
  auto c = make_udp_carrier({}, &sc);
  auto d = make_udp_carrier({}, &sd);
  ASSERT_TRUE(c && d);
  const int ic = c->connect({loopback(), nobody.port()}, 6);
  const int id = d->connect({loopback(), htons(c->local_port())}, 6);
  ASSERT_TRUE(sc.wait_connected(ic));
  ASSERT_TRUE(sd.wait_connected(id));
  ASSERT_TRUE(d->send(id, &byte, 1));
  ASSERT_TRUE(sc.wait([&] { return sc.messages[ic].size() == 1; }));
}

TEST(CarrierTest, MakeCarrierDefaultsToUdpAndPunchSendsThree) {
  RecordingSink sink;
  RawSocket taken, target;
  EXPECT_EQ(make_carrier(ntohs(taken.port()), &sink), nullptr);
  auto carrier = make_carrier(0, &sink);
  ASSERT_TRUE(carrier);
  EXPECT_NE(carrier->local_port(), 0);
  carrier->punch(loopback(), target.port());
  for (int i = 0; i < 3; ++i) {
    auto got = target.receive(2000);
    ASSERT_EQ(got, std::vector<std::uint8_t>({'Q', 'V', 'N', 'H'}));
  }
  EXPECT_EQ(carrier->stun_result(nullptr, nullptr), StunState::kIdle);
  carrier->start_stun({});
  EXPECT_EQ(carrier->stun_result(nullptr, nullptr), StunState::kFailed);
}

}  // namespace
}  // namespace qvn::net
