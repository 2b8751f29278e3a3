// The carrier's datagrams byte for byte, against a peer that is a plain socket writing and
// reading literal bytes: nothing here goes through the carrier's own writer or parser. The
// layout: "QV", version 1, the type, the channel twice and the sender's token (12 bytes), then
// for DATA the sequence number, a flags byte (1: last fragment) and the payload, for ACK the
// cumulative ack and the selective bitmap. Numbers are little-endian.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "net/transport/tests/carrier_fixture.h"
#include "net/transport/udp_carrier.h"

namespace qvn::net {
namespace {

using test::loopback;
using test::RawSocket;
using test::RecordingSink;
using Bytes = std::vector<std::uint8_t>;

// "51 56 01 ..." to bytes; blanks are ignored.
Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr std::uint16_t kChannel = 0x0102;
// The peer's token 0x11223344.
const Bytes kPeerToken = hex("44 33 22 11");

// The peer: a socket on loopback speaking to one carrier.
struct Peer {
  RawSocket socket;
  std::uint16_t carrier_port = 0;  // network order
  Bytes carrier_token;             // learned from the carrier's first datagram

  void send(const Bytes& b) const { socket.send_to(carrier_port, b.data(), b.size()); }
  // The next datagram of `type` from the carrier within `ms` (others are skipped), or empty.
  Bytes next(std::uint8_t type, int ms = 3000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      Bytes b = socket.receive(10);
      if (b.size() >= 4 && b[3] == type) return b;
    }
    return {};
  }
  // The carrier's header for `type`: magic, version, type, the channel twice, its token.
  Bytes header(std::uint8_t type) const { return hex("51 56 01") + Bytes{type} + hex("02 01 02 01") + carrier_token; }
};

// Connects `carrier` to the peer; the carrier's SYN and the answer the peer chose are checked.
int open(Carrier& carrier, RecordingSink& sink, Peer& peer, bool peer_sends_syn) {
  peer.carrier_port = htons(carrier.local_port());
  const int id = carrier.connect({loopback(), peer.socket.port()}, kChannel);
  const Bytes syn = peer.next(1);
  EXPECT_EQ(syn.size(), 12u);
  if (syn.size() != 12) return -1;
  EXPECT_EQ(Bytes(syn.begin(), syn.begin() + 8), hex("51 56 01 01 02 01 02 01"));
  peer.carrier_token.assign(syn.begin() + 8, syn.end());
  EXPECT_NE(peer.carrier_token, hex("00 00 00 00"));
  if (peer_sends_syn) {
    peer.send(hex("51 56 01 01 02 01 02 01") + kPeerToken);
    // A SYN is answered with a SYN-ACK carrying the carrier's token.
    EXPECT_EQ(peer.next(2), peer.header(2));
  } else {
    peer.send(hex("51 56 01 02 02 01 02 01") + kPeerToken);
  }
  EXPECT_TRUE(sink.wait_connected(id, 5000));
  return id;
}

TEST(WireBytesTest, OpeningSideDatagramsKeepaliveAndClosing) {
  for (bool peer_sends_syn : {true, false}) {
    SCOPED_TRACE(peer_sends_syn ? "peer answers with a SYN" : "peer answers with a SYN-ACK");
    RecordingSink sink;
    auto carrier = make_udp_carrier({}, &sink);
    ASSERT_TRUE(carrier);
    Peer peer;
    const int id = open(*carrier, sink, peer, peer_sends_syn);
    ASSERT_GE(id, 0);

    // SIDE: the payload right after the header, both ways.
    const Bytes hi = {'h', 'i', 0, 0xFF};
    ASSERT_TRUE(carrier->send_side(id, hi.data(), hi.size()));
    EXPECT_EQ(peer.next(7), peer.header(7) + hi);
    peer.send(hex("51 56 01 07 02 01 02 01") + kPeerToken + hex("6f 6b"));
    ASSERT_TRUE(sink.wait([&] { return sink.sides[id].size() == 1; }));
    EXPECT_EQ(sink.read([&] { return sink.sides[id][0]; }), hex("6f 6b"));

    if (peer_sends_syn) {
      // Nothing to send for a second: a KEEPALIVE, a bare header.
      EXPECT_EQ(peer.next(6, 5000), peer.header(6));
      // A FIN from the peer closes the connection.
      peer.send(hex("51 56 01 05 02 01 02 01") + kPeerToken);
      CloseReason reason{};
      ASSERT_TRUE(sink.wait_closed(id, &reason));
      EXPECT_EQ(reason, CloseReason::ClosedByPeer);
    } else {
      // Closing here sends a FIN, a bare header.
      carrier->disconnect(id);
      EXPECT_EQ(peer.next(5), peer.header(5));
    }
  }
}

TEST(WireBytesTest, DataFragmentsAndAcknowledgements) {
  RecordingSink sink;
  auto carrier = make_udp_carrier({}, &sink);
  ASSERT_TRUE(carrier);
  Peer peer;
  const int id = open(*carrier, sink, peer, true);
  ASSERT_GE(id, 0);

  // A 3000-byte message: fragments 0 and 1 of 1200 bytes, then fragment 2 of 600 marked last.
  Bytes message(3000);
  for (std::size_t i = 0; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(carrier->send(id, message.data(), message.size()));
  const struct {
    Bytes seq_and_flags;
    std::size_t from, size;
  } fragments[] = {
      {hex("00 00 00 00 00"), 0, 1200},
      {hex("01 00 00 00 00"), 1200, 1200},
      {hex("02 00 00 00 01"), 2400, 600},
  };
  std::map<std::uint8_t, Bytes> seen;  // by the low byte of the sequence number
  const auto collect = [&](std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen.size() < count && std::chrono::steady_clock::now() < end) {
      Bytes d = peer.next(3, 100);
      if (d.size() > 12) seen.emplace(d[12], d);
    }
  };
  collect(3);
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& f : fragments) {
    const Bytes payload(message.begin() + static_cast<std::ptrdiff_t>(f.from),
                        message.begin() + static_cast<std::ptrdiff_t>(f.from + f.size));
    EXPECT_EQ(seen[f.seq_and_flags[0]], peer.header(3) + f.seq_and_flags + payload) << int(f.seq_and_flags[0]);
  }
  // Cumulative ack 3 (bitmap 0) takes all three.
  peer.send(hex("51 56 01 04 02 01 02 01") + kPeerToken + hex("03 00 00 00 00 00 00 00"));
  ASSERT_TRUE(test::eventually([&] { return carrier->queued_bytes(id) == 0; }, 5000));

  // Fragments 3, 4 and 5 (1200, 1200, 100 bytes). The peer acks 4 and 5 by the bitmap alone
  // (bits 0 and 1 stand for cumulative + 1 and + 2): fragment 3's 1200 bytes stay unacknowledged.
  const Bytes second(2500, 0x5A);
  ASSERT_TRUE(carrier->send(id, second.data(), second.size()));
  seen.clear();
  collect(3);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(Bytes(seen[5].begin() + 12, seen[5].begin() + 17), hex("05 00 00 00 01"));
  EXPECT_EQ(seen[5].size(), 117u);
  peer.send(hex("51 56 01 04 02 01 02 01") + kPeerToken + hex("03 00 00 00 03 00 00 00"));
  ASSERT_TRUE(test::eventually([&] { return carrier->queued_bytes(id) == 1200; }, 5000))
      << carrier->queued_bytes(id);
  peer.send(hex("51 56 01 04 02 01 02 01") + kPeerToken + hex("06 00 00 00 00 00 00 00"));
  ASSERT_TRUE(test::eventually([&] { return carrier->queued_bytes(id) == 0; }, 5000));

  // Receiving: fragment 1 (last) ahead of fragment 0 is acked by bit 0 of the bitmap; then
  // fragment 0 completes the message "ab" and the cumulative ack moves to 2.
  peer.send(hex("51 56 01 03 02 01 02 01") + kPeerToken + hex("01 00 00 00 01 62"));
  EXPECT_EQ(peer.next(4), peer.header(4) + hex("00 00 00 00 01 00 00 00"));
  peer.send(hex("51 56 01 03 02 01 02 01") + kPeerToken + hex("00 00 00 00 00 61"));
  EXPECT_EQ(peer.next(4), peer.header(4) + hex("02 00 00 00 00 00 00 00"));
  ASSERT_TRUE(sink.wait([&] { return sink.messages[id].size() == 1; }));
  EXPECT_EQ(sink.read([&] { return sink.messages[id][0]; }), hex("61 62"));
}

}  // namespace
}  // namespace qvn::net
