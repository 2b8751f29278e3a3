// A carrier here and one in another process (transport_echo_peer, which sends every message
// back): delivery in order under loss, reordering and duplication, a peer process killed and
// started again, and a frozen peer process.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "net/tests/peer.h"
#include "net/transport/tests/carrier_fixture.h"
#include "net/transport/tests/relay.h"
#include "net/transport/udp_carrier.h"

namespace qvn::net {
namespace {

using test::loopback;
using test::RecordingSink;
using Bytes = std::vector<std::uint8_t>;

// The echo peer as a real process; killed with its process group on destruction.
class EchoPeer {
 public:
  // Each instance gets its own log through `count_`. The arguments are the echo binary, the port
  // it binds, the port it sends to and the channel, followed by the case's extra arguments.
  EchoPeer(test::TempFolder& dir, int port, int peer_port, int channel, std::vector<std::string> extra = {}) {
    log_ = dir.file("peer" + std::to_string(count_++) + ".log");
    std::vector<std::string> argv{QVN_ECHO_PEER, std::to_string(port), std::to_string(peer_port),
                                  std::to_string(channel)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    peer_ = test::Peer(argv, log_);
  }
  int pid() const { return peer_.pid(); }
  std::string log() const { return test::slurp(log_); }
  // Waits up to 15 s for the text in the peer's log.
  bool wait_line(const std::string& text) { return peer_.wait_line(text, nullptr, std::chrono::seconds(15)); }

 private:
  // Shared by every EchoPeer in the process, so a restarted peer in the same folder writes to a
  // new log.
  static inline int count_ = 0;
  std::string log_;
  test::Peer peer_;
};

// A random length from 0 to 12000 bytes covers empty messages as well as ones spanning many
// fragments. The first byte is the index, so a swapped message shows in the first byte.
Bytes message(int i, std::mt19937& rng) {
  Bytes m(std::uniform_int_distribution<std::size_t>(0, 12000)(rng));
  for (auto& b : m) b = static_cast<std::uint8_t>(rng());
  if (!m.empty()) m[0] = static_cast<std::uint8_t>(i);
  return m;
}

// Sends `count` messages and expects each back, in order.
void echo_round(Carrier& c, RecordingSink& sink, int id, int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Bytes> sent;
  // Messages already received on this connection are skipped, so a later round compares only its
  // own.
  const std::size_t before = sink.message_count(id);
  for (int i = 0; i < count; ++i) {
    sent.push_back(message(i, rng));
    ASSERT_TRUE(c.send(id, sent.back().data(), sent.back().size()));
  }
  ASSERT_TRUE(sink.wait([&] { return sink.messages[id].size() >= before + sent.size(); }, 60000))
      << sink.message_count(id) - before << " of " << count;
  // The predicate returns true at once, so the comparison runs a single time, from within the
  // sink's wait, against the received list.
  sink.wait([&] {
    const auto& got = sink.messages[id];
    EXPECT_TRUE(std::equal(sent.begin(), sent.end(), got.begin() + static_cast<std::ptrdiff_t>(before)));
    return true;
  });
}

TEST(TwoProcessTest, EchoInOrderUnderLossReorderingAndDuplication) {
  test::TempFolder dir("carrier-two");
  struct Case {
    const char* name;
    std::uint32_t drop_every_here;
    std::vector<std::string> peer_args;
    double loss_here;
    bool relay;
  } cases[] = {
      {"drop_every 2 here, 3 there", 2, {"3"}, 0, false},
      {"10 % loss both ways", 0, {"0", "10"}, 0.10, false},
      {"reordering and duplicating relay", 0, {}, 0, true},
  };
  // Raised per case, so each case's loss draws and messages differ.
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSink sink;
    UdpCarrierOptions options;
    options.drop_every = c.drop_every_here;
    if (c.loss_here > 0) {
      auto rng = std::make_shared<std::mt19937>(seed);
      // The generator is held by shared_ptr, so the drop function keeps it alive inside the
      // carrier it is moved into. Each datagram draws one uniform number, and one below `share` is
      // dropped.
      options.drop = [rng, share = c.loss_here](std::size_t) {
        return std::uniform_real_distribution<double>(0, 1)(*rng) < share;
      };
    }
    auto carrier = make_udp_carrier(std::move(options), &sink);
    ASSERT_TRUE(carrier);
    const int peer_port = test::free_port(true);
    std::unique_ptr<test::Relay> relay;
    int target = peer_port, peer_target = carrier->local_port();
    // Through the relay, the carrier sends to the port it gives for side a and the echo peer to
    // the one for side b.
    if (c.relay) {
      relay = std::make_unique<test::Relay>(htons(carrier->local_port()), htons(static_cast<std::uint16_t>(peer_port)),
                                            0.2, 0.1);
      target = ntohs(relay->port_for_a());
      peer_target = ntohs(relay->port_for_b());
    }
    EchoPeer peer(dir, peer_port, peer_target, 3, c.peer_args);
    const int id = carrier->connect({loopback(), htons(static_cast<std::uint16_t>(target))}, 3);
    ASSERT_TRUE(sink.wait_connected(id, 15000)) << peer.log();
    echo_round(*carrier, sink, id, 30, seed++);
    if (relay) {
      // Proves the relay really held back and doubled datagrams during the round.
      EXPECT_GT(relay->held(), 0);
      EXPECT_GT(relay->doubled(), 0);
    }
  }
}

TEST(TwoProcessTest, KilledAndRestartedPeerResetsTheConnection) {
  test::TempFolder dir("carrier-restart");
  RecordingSink sink;
  auto carrier = make_udp_carrier({}, &sink);
  ASSERT_TRUE(carrier);
  const int peer_port = test::free_port(true);
  // Kept on the heap so it can be destroyed, freeing the port, before the second peer binds the
  // same one.
  auto first = std::make_unique<EchoPeer>(dir, peer_port, carrier->local_port(), 5);
  const int id = carrier->connect({loopback(), htons(static_cast<std::uint16_t>(peer_port))}, 5);
  ASSERT_TRUE(sink.wait_connected(id, 15000));
  echo_round(*carrier, sink, id, 5, 7);
  kill(first->pid(), SIGKILL);  // no FIN
  first.reset();
  EchoPeer second(dir, peer_port, carrier->local_port(), 5);
  CloseReason reason{};
  // The new process knows nothing of the old connection, and the carrier must see this as a Reset.
  ASSERT_TRUE(sink.wait_closed(id, &reason, 15000)) << second.log();
  EXPECT_EQ(reason, CloseReason::Reset);
  carrier->disconnect(id);
  // A fresh connection to the same port must work after the reset one is dropped.
  const int again = carrier->connect({loopback(), htons(static_cast<std::uint16_t>(peer_port))}, 5);
  ASSERT_TRUE(sink.wait_connected(again, 15000));
  echo_round(*carrier, sink, again, 5, 8);
}

TEST(TwoProcessTest, FrozenPeerProcessTimesOutAndAStoppedOneSaysFin) {
  test::TempFolder dir("carrier-frozen");
  RecordingSink sink;
  UdpCarrierOptions options;
  // With the peer stopped, nothing arrives; after 800 ms idle the carrier closes within the 5 s
  // wait.
  options.idle_timeout_ms = 800;
  auto carrier = make_udp_carrier(std::move(options), &sink);
  ASSERT_TRUE(carrier);
  const int peer_port = test::free_port(true);
  EchoPeer peer(dir, peer_port, carrier->local_port(), 6);
  const int id = carrier->connect({loopback(), htons(static_cast<std::uint16_t>(peer_port))}, 6);
  ASSERT_TRUE(sink.wait_connected(id, 15000));
  kill(peer.pid(), SIGSTOP);
  CloseReason reason{};
  ASSERT_TRUE(sink.wait_closed(id, &reason, 5000));
  EXPECT_EQ(reason, CloseReason::TimedOut);
  // Resumes the process before its destruction.
  kill(peer.pid(), SIGCONT);

  // A peer ended with SIGTERM destroys its carrier, which says FIN.
  RecordingSink sink2;
  auto carrier2 = make_udp_carrier({}, &sink2);
  const int port2 = test::free_port(true);
  EchoPeer peer2(dir, port2, carrier2->local_port(), 6);
  const int id2 = carrier2->connect({loopback(), htons(static_cast<std::uint16_t>(port2))}, 6);
  ASSERT_TRUE(sink2.wait_connected(id2, 15000));
  ASSERT_TRUE(peer2.wait_line("connected")) << peer2.log();  // both ends know the connection
  kill(peer2.pid(), SIGTERM);
  ASSERT_TRUE(sink2.wait_closed(id2, &reason, 5000));
  EXPECT_EQ(reason, CloseReason::ClosedByPeer);
}

}  // namespace
}  // namespace qvn::net
