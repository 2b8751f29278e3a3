// The carrier's relay against a real TURN server (Debian's coturn) on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "net/transport/tests/carrier_pair.h"
#include "net/transport/tests/turn_server.h"

namespace qvn::net {
namespace {

Result<RelayState> wait_relay(Carrier& carrier, PeerAddr* relayed) {
  Result<RelayState> state = RelayState::kRunning;
  test::eventually([&] { return !(state = relay_result(carrier, relayed)) || *state != RelayState::kRunning; }, 15000);
  return state;
}

TEST(RelayTest, ConnectsThroughCoturnBesideADirectConnectionAndEndsWhenTheRelayDies) {
  test::TempFolder dir("relay");
  test::TurnServer server(dir, "turn", "127.0.0.1", test::free_port(true),
                          {"-a", "-u", "alice:pw", "-r", "lab", "--allow-loopback-peers"});
  ASSERT_TRUE(server.ready()) << server.peer.log_text();

  UdpCarrierOptions options;
  options.idle_timeout_ms = 3000;
  auto p = test::make_carriers(options, options);
  ASSERT_TRUE(p);
  PeerAddr relayed;
  // Unknown user and wrong password: refused after the realm/nonce round.
  ASSERT_TRUE(start_relay(*p->a, {server.entry(), "alice", "nope", "", 3000, true}));
  Result<RelayState> state = wait_relay(*p->a, &relayed);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().rfind("relay refused the credentials (401", 0), 0u) << state.error();
  // A relay on loopback is refused unless allowed (B's socket: coturn keeps a freed allocation's
  // addresses for a while and answers 437 to a new Allocate from them).
  start_relay(*p->b, {server.entry(), "alice", "pw", "", 3000, false});
  state = wait_relay(*p->b, &relayed);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error(), "relay gave a private relayed address 127.0.0.1");
  start_relay(*p->a, {server.entry(), "alice", "pw", "", 3000, true});
  state = wait_relay(*p->a, &relayed);
  ASSERT_TRUE(state) << state.error() << "\n" << server.peer.log_text();
  ASSERT_EQ(*state, RelayState::kDone) << server.peer.log_text();
  EXPECT_EQ(relayed.ip, test::loopback());
  EXPECT_NE(ntohs(relayed.port), server.port);

  // A relays towards B's own endpoint; B connects plainly to A's relayed address. A direct
  // connection between them on another channel runs alongside, untouched.
  p->id_a = connect_relayed(*p->a, {test::loopback(), htons(p->b->local_port())}, 7);
  p->id_b = p->b->connect(relayed, 7);
  const int direct_a = p->a->connect({test::loopback(), htons(p->b->local_port())}, 8);
  const int direct_b = p->b->connect({test::loopback(), htons(p->a->local_port())}, 8);
  ASSERT_TRUE(test::connected(*p));
  ASSERT_TRUE(p->sink_a.wait_connected(direct_a) && p->sink_b.wait_connected(direct_b));

  std::vector<std::vector<std::uint8_t>> to_b, to_a;
  to_b.push_back(test::random_bytes(4 << 20, 1));
  to_a.push_back(test::random_bytes(4 << 20, 2));
  for (std::uint32_t i = 0; i < 50; ++i) {
    to_b.push_back(test::random_bytes(i * 13, 10 + i));
    to_a.push_back(test::random_bytes(i * 17, 100 + i));
  }
  const auto start = std::chrono::steady_clock::now();
  test::exchange_messages(*p, to_b, to_a);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("relayed 2 x 4 MiB both ways at once in %.2f s (%.1f MB/s each way)\n", seconds, 4.194304 / seconds);
  const std::uint8_t ping[3] = {1, 2, 3};
  ASSERT_TRUE(p->a->send(direct_a, ping, 3));
  ASSERT_TRUE(p->sink_b.wait([&] { return p->sink_b.messages[direct_b].size() == 1; }));

  // The relay dies mid-transfer: the relayed connection ends with TimedOut on both sides; the
  // direct one lives on.
  const std::vector<std::uint8_t> big = test::random_bytes(4 << 20, 3);
  ASSERT_TRUE(p->a->send(p->id_a, big.data(), big.size()));
  ASSERT_TRUE(test::eventually([&] { return p->a->queued_bytes(p->id_a) < big.size(); }));
  server.peer.stop();
  CloseReason reason_a = CloseReason::ClosedHere, reason_b = CloseReason::ClosedHere;
  ASSERT_TRUE(p->sink_a.wait_closed(p->id_a, &reason_a, 15000));
  ASSERT_TRUE(p->sink_b.wait_closed(p->id_b, &reason_b, 15000));
  EXPECT_EQ(reason_a, CloseReason::TimedOut);
  EXPECT_EQ(reason_b, CloseReason::TimedOut);
  EXPECT_EQ(p->a->state(direct_a), ConnState::kConnected);
  EXPECT_EQ(p->b->state(direct_b), ConnState::kConnected);
}

TEST(RelayTest, RestCredentialsFromASharedSecret) {
  test::TempFolder dir("relay-rest");
  test::TurnServer server(dir, "turn", "127.0.0.1", test::free_port(true),
                          {"--use-auth-secret", "--static-auth-secret=north-wind", "-r", "lab",
                           "--allow-loopback-peers"});
  ASSERT_TRUE(server.ready()) << server.peer.log_text();
  test::RecordingSink sink;
  auto a = make_udp_carrier({}, &sink);
  ASSERT_TRUE(a);
  PeerAddr relayed;
  start_relay(*a, {server.entry(), "player-1", "", "south-wind", 3000, true});
  EXPECT_FALSE(wait_relay(*a, &relayed));
  start_relay(*a, {server.entry(), "player-1", "", "north-wind", 3000, true});
  const Result<RelayState> done = wait_relay(*a, &relayed);
  ASSERT_TRUE(done) << done.error();
  ASSERT_EQ(*done, RelayState::kDone);
  EXPECT_NE(relayed.port, 0);
  stop_relay(*a);
  const Result<RelayState> idle = relay_result(*a);
  ASSERT_TRUE(idle) << idle.error();
  EXPECT_EQ(*idle, RelayState::kIdle);
  // The name of an unreachable server fails within its deadline.
  start_relay(*a, {"127.0.0.1:" + std::to_string(test::free_port(true)), "u", "p", "", 1000, true});
  const Result<RelayState> unreachable = wait_relay(*a, &relayed);
  EXPECT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "relay did not answer within 1 s");
}

}  // namespace
}  // namespace qvn::net
