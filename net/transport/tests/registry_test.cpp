// The carrier registry: factory, port-map hook and the peer address book.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/transport/net.h"

namespace qvn::net {
namespace {

// inet_addr gives the address in network byte order, so the expectations compare it with stored
// values unchanged, just as ports go in and come out as htons values.
std::uint32_t ip4(const char* text) { return inet_addr(text); }

class RegistryTest : public ::testing::Test {
 protected:
  // The registry is state shared by free functions across the whole process, so each test resets
  // the factory, the hook and every stored address to leave nothing for the next one.
  void TearDown() override {
    set_carrier_factory({});
    set_port_map_hook({});
    clear_peer_addresses();
  }
};

// Every callback is ignored; the tests only need its address, to check that make_carrier hands the
// sink on to the factory.
class NullSink : public CarrierSink {
 public:
  void on_connected(int) override {}
  void on_message(int, const std::uint8_t*, std::size_t) override {}
  void on_closed(int, CloseReason) override {}
  void on_side(int, const std::uint8_t*, std::size_t) override {}
};

// A carrier that only remembers what it was made with.
class FakeCarrier : public Carrier {
 public:
  // Keeps the port and sink it was built with so the test can read them back; every other member
  // reports failure, closed or idle.
  FakeCarrier(std::uint16_t port, CarrierSink* sink) : port_(port), sink_(sink) {}
  int connect(const PeerAddr&, std::uint16_t) override { return -1; }
  bool send(int, const std::uint8_t*, std::size_t) override { return false; }
  bool send_side(int, const std::uint8_t*, std::size_t) override { return false; }
  std::size_t queued_bytes(int) override { return 0; }
  ConnState state(int) override { return ConnState::kClosed; }
  void disconnect(int) override {}
  std::uint16_t local_port() const override { return port_; }
  void start_stun(const std::vector<std::string>&) override {}
  StunState stun_result(std::uint32_t*, std::uint16_t*) override { return StunState::kIdle; }
  void punch(std::uint32_t, std::uint16_t) override {}
  CarrierSink* sink() const { return sink_; }

 private:
  std::uint16_t port_;
  CarrierSink* sink_;
};

TEST_F(RegistryTest, CloseReasonTexts) {
  EXPECT_STREQ(close_reason_text(CloseReason::ClosedHere), "closed here");
  EXPECT_STREQ(close_reason_text(CloseReason::ClosedByPeer), "closed by the peer");
  EXPECT_STREQ(close_reason_text(CloseReason::TimedOut), "timed out");
  EXPECT_STREQ(close_reason_text(CloseReason::Reset), "reset");
  EXPECT_STREQ(close_reason_text(CloseReason::Failed), "failed");
}

TEST_F(RegistryTest, FactoryIsUsedAndMayCallBackIntoTheRegistry) {
  NullSink sink;
  set_carrier_factory([](std::uint16_t port, CarrierSink* s) -> std::unique_ptr<Carrier> {
    set_peer_address(99, ip4("127.0.0.9"), htons(port));  // would deadlock if run under the lock
    return std::make_unique<FakeCarrier>(port, s);
  });
  auto carrier = make_carrier(4321, &sink);
  ASSERT_NE(carrier, nullptr);
  EXPECT_EQ(carrier->local_port(), 4321);
  EXPECT_EQ(static_cast<FakeCarrier*>(carrier.get())->sink(), &sink);
  std::uint16_t port = 0;
  // A null ip pointer is accepted when only the port is wanted; 4321 went in as htons(4321), so
  // ntohs restores it.
  EXPECT_TRUE(get_peer_address(99, nullptr, &port));
  EXPECT_EQ(ntohs(port), 4321);

  set_carrier_factory([](std::uint16_t, CarrierSink*) { return std::unique_ptr<Carrier>(); });
  EXPECT_EQ(make_carrier(1, &sink), nullptr);  // a factory's null is passed on
}

TEST_F(RegistryTest, PortMapHookRunsOnlyForNonZeroPorts) {
  std::vector<std::pair<std::uint16_t, bool>> calls;
  // With no hook installed, a call must simply return.
  run_port_map_hook(3658, true);  // no hook: nothing happens
  set_port_map_hook([&](std::uint16_t port, bool on) {
    calls.emplace_back(port, on);
    set_port_map_hook({});  // the hook may replace itself: it runs outside the lock
  });
  // Port 0 is filtered out before any hook is looked up, so the list stays empty.
  run_port_map_hook(0, true);
  EXPECT_TRUE(calls.empty());
  run_port_map_hook(3658, true);
  run_port_map_hook(3658, false);  // the hook removed itself
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(std::uint16_t{3658}, true));
}

TEST_F(RegistryTest, PeerAddresses) {
  std::uint32_t ip = 1;
  std::uint16_t port = 1;
  // Starting both outputs at 1 lets the test see that a failed lookup writes nothing.
  EXPECT_FALSE(get_peer_address(5, &ip, &port));
  EXPECT_EQ(ip, 1u);  // untouched on failure
  set_peer_address(5, ip4("10.0.0.5"), htons(3658));
  set_peer_address(5, ip4("10.0.0.6"), htons(3659));  // replaces
  EXPECT_TRUE(get_peer_address(5, nullptr, nullptr));
  ASSERT_TRUE(get_peer_address(5, &ip, &port));
  EXPECT_EQ(ip, ip4("10.0.0.6"));
  EXPECT_EQ(port, htons(3659));
  clear_peer_address(5);
  EXPECT_FALSE(get_peer_address(5, &ip, &port));
}

// Alternates are looked up by the public ip and port together and yield the local endpoint; when
// several keys share a public endpoint, the lowest key's entry answers.
TEST_F(RegistryTest, AlternatesFoundByPublicEndpointLowestKeyFirst) {
  const std::uint32_t a = ip4("203.0.113.7"), l = ip4("192.168.1.20"), l2 = ip4("192.168.1.30");
  const std::uint16_t p = htons(3658);
  std::uint32_t alt_ip = 0;
  std::uint16_t alt_port = 0;
  set_peer_alt(7, a, p, l, p);
  ASSERT_TRUE(get_alt_address(a, p, &alt_ip, &alt_port));
  EXPECT_EQ(alt_ip, l);
  EXPECT_EQ(alt_port, p);
  EXPECT_FALSE(get_alt_address(a, htons(3659), nullptr, nullptr));  // both must match
  EXPECT_FALSE(get_alt_address(l, p, nullptr, nullptr));

  // Key 3 is below 7, so its endpoint (l2, 4000) now wins; clearing 3 brings back key 7's l, and
  // clearing 7 leaves nothing.
  set_peer_alt(3, a, p, l2, htons(4000));  // same public endpoint under a lower key
  ASSERT_TRUE(get_alt_address(a, p, &alt_ip, &alt_port));
  EXPECT_EQ(alt_ip, l2);
  EXPECT_EQ(alt_port, htons(4000));
  clear_peer_address(3);
  ASSERT_TRUE(get_alt_address(a, p, &alt_ip, nullptr));
  EXPECT_EQ(alt_ip, l);
  clear_peer_address(7);
  EXPECT_FALSE(get_alt_address(a, p, &alt_ip, &alt_port));

  // clear_peer_addresses empties the alternates as well as the plain addresses.
  set_peer_address(8, a, p);
  set_peer_alt(8, a, p, l, p);
  clear_peer_addresses();
  EXPECT_FALSE(get_peer_address(8, nullptr, nullptr));
  EXPECT_FALSE(get_alt_address(a, p, nullptr, nullptr));
}

TEST_F(RegistryTest, UsableFromManyThreads) {
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  // Each thread has its own key range, t*10000 plus 0 to 1999, so the largest is 31999 and fits in
  // uint16 with no overlap between threads; threads only race on the registry, never on a key.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &found] {
      for (int i = 0; i < 2000; ++i) {
        const auto key = static_cast<std::uint16_t>(t * 10000 + i);
        set_peer_address(key, static_cast<std::uint32_t>(i + 1), static_cast<std::uint16_t>(t + 1));
        set_peer_alt(key, static_cast<std::uint32_t>(i + 1), 1, 2, 3);
        std::uint32_t ip = 0;
        // Each key is read right after its own thread set it and before any clearing, so every one
        // of the 4 x 2000 reads finds it, giving the 8000 expected below.
        if (get_peer_address(key, &ip, nullptr) && ip == static_cast<std::uint32_t>(i + 1)) ++found;
        get_alt_address(static_cast<std::uint32_t>(i + 1), 1, nullptr, nullptr);
        if (i % 3 == 0) clear_peer_address(key);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(found.load(), 8000);
}

}  // namespace
}  // namespace qvn::net
