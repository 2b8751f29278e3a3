// The carrier learns its public endpoint by STUN from its own socket (coturn on loopback).
#include <gtest/gtest.h>

#include "net/stun.h"
#include "net/tests/peer.h"
#include "net/transport/tests/carrier_fixture.h"
#include "net/transport/udp_carrier.h"

namespace qvn::net {
namespace {

TEST(CarrierStunTest, PassesOverBadServersAndLearnsTheEndpointBesideAConnection) {
  test::TempFolder dir("carrier-stun");
  const int stun_port = test::free_port(true);
  test::Peer coturn({"turnserver", "-n", "--stun-only", "-L", "127.0.0.1", "-p", std::to_string(stun_port),
                     "--no-cli", "--no-tls", "--no-dtls", "--log-file", "stdout", "--pidfile", dir.file("t.pid"),
                     "--db", dir.file("t.db")},
                    dir.file("t.log"));
  const std::string entry = "127.0.0.1:" + std::to_string(stun_port);
  // coturn logs no line when it listens: ask until it answers, within a bound.
  bool ready = false;
  for (int i = 0; i < 50 && coturn.running() && !ready; ++i)
    ready = stun::query_blocking({entry}, 200, 0).ok();
  ASSERT_TRUE(ready) << coturn.log_text();

  test::RecordingSink sa, sb;
  auto a = make_udp_carrier({}, &sa);
  auto b = make_udp_carrier({}, &sb);
  ASSERT_TRUE(a && b);
  const int ia = a->connect({test::loopback(), htons(b->local_port())}, 1);
  const int ib = b->connect({test::loopback(), htons(a->local_port())}, 1);
  ASSERT_TRUE(sa.wait_connected(ia) && sb.wait_connected(ib));

  test::RawSocket silent;
  a->start_stun({"127.0.0.1:0", "127.0.0.1:" + std::to_string(ntohs(silent.port())), entry});
  EXPECT_EQ(a->stun_result(nullptr, nullptr), StunState::kRunning);
  a->start_stun({entry});  // ignored while running
  // The carrier's own datagrams keep flowing while it asks.
  const std::vector<std::uint8_t> message(50000, 3);
  ASSERT_TRUE(a->send(ia, message.data(), message.size()));
  ASSERT_TRUE(sb.wait([&] { return sb.messages[ib].size() == 1; }));
  // The silent server gets its 3 s, with requests at 0, 250, 750 and 1750 ms, then coturn answers.
  ASSERT_TRUE(test::eventually([&] { return a->stun_result(nullptr, nullptr) != StunState::kRunning; }, 8000));
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  ASSERT_EQ(a->stun_result(&ip, &port), StunState::kDone);
  EXPECT_EQ(ip, test::loopback());
  EXPECT_EQ(ntohs(port), a->local_port());
  int requests = 0;
  while (!silent.receive(0).empty()) ++requests;
  EXPECT_EQ(requests, 4);
  EXPECT_EQ(a->state(ia), ConnState::kConnected);

  // Only unresolvable entries: failed once they are looked up.
  a->start_stun({"127.0.0.1:70000", ":5"});
  ASSERT_TRUE(test::eventually([&] { return a->stun_result(nullptr, nullptr) != StunState::kRunning; }));
  EXPECT_EQ(a->stun_result(&ip, &port), StunState::kFailed);
}

}  // namespace
}  // namespace qvn::net
