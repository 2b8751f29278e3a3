// Datagrams from anyone that are not what they should be: dropped without a crash, without
// unbounded memory, and without disturbing the connections that are open.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "net/transport/reliability.h"
#include "net/transport/tests/carrier_fixture.h"
#include "net/transport/udp_carrier.h"
#include "net/transport/wire.h"

namespace qvn::net {
namespace {

using test::loopback;
using test::RawSocket;
using test::RecordingSink;
using Bytes = std::vector<std::uint8_t>;

Bytes header(PacketType type, std::uint16_t channel, std::uint32_t token) {
  Bytes b(kHeaderSize);
  write_header(b.data(), type, channel, token);
  return b;
}

Bytes data_datagram(std::uint16_t channel, std::uint32_t token, std::uint32_t seq, bool last, std::size_t size) {
  Bytes b(kDataHeaderSize + size);
  Bytes payload(size, static_cast<std::uint8_t>(seq));
  write_data(b.data(), channel, token, seq, last, payload.data(), size);
  return b;
}

// A peer driven by hand from a plain socket: it speaks the protocol datagram by datagram.
struct HandPeer {
  static constexpr std::uint32_t kToken = 0x5EED1234;
  RawSocket socket;
  std::uint16_t carrier_port = 0;  // network order
  std::uint16_t channel = 9;
  // Connects `carrier` to this peer; true when both sides are connected.
  bool connect(Carrier& carrier, RecordingSink& sink, int* id) {
    carrier_port = htons(carrier.local_port());
    *id = carrier.connect({loopback(), socket.port()}, channel);
    const Bytes syn = socket.receive(2000);
    const auto parsed = parse_datagram(syn.data(), syn.size());
    if (!parsed || parsed->type != static_cast<std::uint8_t>(PacketType::Syn)) return false;
    send(header(PacketType::Syn, channel, kToken));
    return sink.wait_connected(*id, 5000);
  }
  void send(const Bytes& b) const { socket.send_to(carrier_port, b.data(), b.size()); }
  // The next ACK from the carrier within `ms`.
  std::optional<Datagram> next_ack(int ms, Bytes* keep) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      *keep = socket.receive(ms);
      auto d = parse_datagram(keep->data(), keep->size());
      if (d && d->type == static_cast<std::uint8_t>(PacketType::Ack)) return d;
    }
    return std::nullopt;
  }
};

TEST(BadDatagramTest, StrangerFloodLeavesATransferAlone) {
  RecordingSink sa, sb;
  auto a = make_udp_carrier({}, &sa);
  auto b = make_udp_carrier({}, &sb);
  ASSERT_TRUE(a && b);
  const int ia = a->connect({loopback(), htons(b->local_port())}, 4);
  const int ib = b->connect({loopback(), htons(a->local_port())}, 4);
  ASSERT_TRUE(sa.wait_connected(ia) && sb.wait_connected(ib));

  std::atomic<bool> stop{false};
  std::atomic<int> flooded{0};
  RawSocket stranger;
  std::thread flood([&] {
    std::mt19937 rng(9);
    const std::uint16_t to = htons(a->local_port());
    std::vector<Bytes> junk = {
        {},                                              // empty
        {'Q', 'V', 1},                                   // short
        Bytes(11, 'Q'),                                  // one byte short of a header
        {'Q', 'W', 1, 1, 4, 0, 4, 0, 1, 2, 3, 4},        // wrong magic
        {'Q', 'V', 2, 1, 4, 0, 4, 0, 1, 2, 3, 4},        // wrong version
        {'Q', 'V', 1, 1, 4, 0, 5, 0, 1, 2, 3, 4},        // channel copies differ
        data_datagram(4, 7, 0, true, kMaxFragment + 1),  // oversized fragment
        Bytes(65507, 0xEE),                              // the largest UDP datagram
        header(PacketType::Syn, 4, 7),                   // a SYN from nobody we know
        header(PacketType::Fin, 4, 7),
        data_datagram(4, 7, 0, true, 100),
        {'Q', 'V', 'N', 'H'},                            // a hole punch
    };
    for (int i = 0; i < 200000 && !stop; ++i) {
      if (i % 3 == 0) {
        Bytes random(std::uniform_int_distribution<std::size_t>(0, 1500)(rng));
        for (auto& x : random) x = static_cast<std::uint8_t>(rng());
        stranger.send_to(to, random.data(), random.size());
      } else {
        const Bytes& j = junk[static_cast<std::size_t>(i) % junk.size()];
        stranger.send_to(to, j.data(), j.size());
      }
      flooded = i + 1;
      if (i % 64 == 0) std::this_thread::yield();
    }
  });
  ASSERT_TRUE(test::eventually([&] { return flooded > 20000; }, 20000));  // the flood is on
  std::vector<Bytes> sent;
  for (int i = 0; i < 200; ++i) {
    sent.push_back(Bytes(static_cast<std::size_t>(i) * 97 % 20000, static_cast<std::uint8_t>(i)));
    ASSERT_TRUE(a->send(ia, sent.back().data(), sent.back().size()));
  }
  ASSERT_TRUE(sb.wait([&] { return sb.messages[ib].size() == sent.size(); }, 30000));
  stop = true;
  flood.join();
  sb.wait([&] {
    EXPECT_EQ(sb.messages[ib], sent);
    return true;
  });
  EXPECT_EQ(a->state(ia), ConnState::kConnected);
  EXPECT_EQ(a->state(ia + 1), ConnState::kClosed);  // no connection was made for the stranger
  EXPECT_TRUE(sa.read([&] { return sa.closed.empty(); }));
  // The stranger's SYNs were never answered.
  int answered = 0;
  while (!stranger.receive(0).empty()) ++answered;
  EXPECT_EQ(answered, 0);
}

TEST(BadDatagramTest, WrongTokenIsNotHeardAndOutOfWindowFragmentsOnlyOweAnAck) {
  RecordingSink sink;
  UdpCarrierOptions options;
  options.idle_timeout_ms = 500;
  auto carrier = make_udp_carrier(std::move(options), &sink);
  ASSERT_TRUE(carrier);
  HandPeer peer;
  int id = -1;
  ASSERT_TRUE(peer.connect(*carrier, sink, &id));

  Bytes keep;
  // Fragments outside the receive window, and an oversized one, deliver nothing but are acked.
  peer.send(data_datagram(peer.channel, HandPeer::kToken, kReceiveWindow, true, 10));
  peer.send(data_datagram(peer.channel, HandPeer::kToken, 0xFFFFFFFFu, true, 10));
  auto ack = peer.next_ack(2000, &keep);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->cumulative, 0u);
  EXPECT_EQ(ack->bitmap, 0u);
  peer.send(data_datagram(peer.channel, HandPeer::kToken, 0, true, kMaxFragment + 1));
  Bytes side = header(PacketType::Side, peer.channel, HandPeer::kToken);
  side.resize(kHeaderSize + kMaxSide + 1, 1);
  peer.send(side);  // oversized side datagram
  peer.send(data_datagram(peer.channel, HandPeer::kToken, 0, true, 3));
  ASSERT_TRUE(sink.wait([&] { return sink.messages[id].size() == 1; }));
  EXPECT_EQ(sink.read([&] { return sink.messages[id][0]; }), Bytes(3, 0));
  EXPECT_TRUE(sink.read([&] { return sink.sides[id].empty(); }));

  // Datagrams with a wrong token do not count as heard: the idle time-out still comes.
  const auto start = std::chrono::steady_clock::now();
  CloseReason reason{};
  for (int i = 0; i < 100 && !sink.wait_closed(id, &reason, 20); ++i) {
    peer.send(header(PacketType::Keepalive, peer.channel, HandPeer::kToken + 1));
    peer.send(data_datagram(peer.channel, HandPeer::kToken + 1, 1, true, 5));
  }
  ASSERT_TRUE(sink.wait_closed(id, &reason, 2000));
  EXPECT_EQ(reason, CloseReason::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(sink.message_count(id), 1u);
}

TEST(BadDatagramTest, MessagePastFourMebibytesClosesWithFailed) {
  RecordingSink sink;
  auto carrier = make_udp_carrier({}, &sink);
  ASSERT_TRUE(carrier);
  HandPeer peer;
  int id = -1;
  ASSERT_TRUE(peer.connect(*carrier, sink, &id));
  // Fragments that never end a message, sent in acknowledged batches, until the carrier gives up.
  const std::uint32_t needed = kMaxMessage / kMaxFragment + 1;
  std::uint32_t acked = 0;
  CloseReason reason{};
  Bytes keep;
  for (int round = 0; round < 400 && acked < needed; ++round) {
    const std::uint32_t end = std::min(acked + 200, needed);
    for (std::uint32_t seq = acked; seq < end; ++seq)
      peer.send(data_datagram(peer.channel, HandPeer::kToken, seq, false, kMaxFragment));
    // The newest ACK counts: take every one that is there.
    for (int wait = 300; auto ack = peer.next_ack(wait, &keep); wait = 5) acked = std::max(acked, ack->cumulative);
    if (sink.wait_closed(id, &reason, 0)) break;
  }
  ASSERT_TRUE(sink.wait_closed(id, &reason, 5000));
  EXPECT_EQ(reason, CloseReason::Failed);
  EXPECT_EQ(sink.message_count(id), 0u);
  EXPECT_EQ(carrier->state(id), ConnState::kClosed);
}

}  // namespace
}  // namespace qvn::net
