// The carrier's datagrams byte for byte, against a peer that is a plain socket writing and
// reading literal bytes: nothing here goes through the carrier's own writer or parser. The
// layout: "QV", version 1, the type, the channel twice and the sender's token (12 bytes), then
// for DATA the sequence number, a flags byte (1: last fragment) and the payload, for ACK the
// cumulative ack and the selective bitmap. Numbers are little-endian. A carrier of this version
// adds its capability block to SYN and SYN-ACK ("QC", version 1, length 44, the features, the
// window it offers, its public key for the connection); with a peer that sends none, or one
// without the private feature, every other datagram is the earlier one, byte for byte, so each
// of those cases runs against a carrier with the block and one without.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "net/transport/tests/carrier_fixture.h"
#include "net/transport/seal.h"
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

// The block a carrier with the defaults sends: ranges, the larger window and privacy (features
// 7), 8192 fragments offered; its 32-byte public key follows (a new one per connection).
const Bytes kDefaultBlock = hex("51 43 01 2c 07 00 00 00 00 20 00 00");

// The carrier as an earlier version (no block) and as this one, facing a peer without a block.
struct Variant {
  const char* name;
  bool block;
  Bytes syn_tail;  // what follows the header of the carrier's SYN and SYN-ACK
};
const Variant kVariants[] = {{"carrier without a capability block", false, {}},
                             {"carrier with its capability block", true, kDefaultBlock}};

UdpCarrierOptions options_for(const Variant& v) {
  UdpCarrierOptions o;
  o.capability_block = v.block;
  return o;
}

// The peer: a socket on loopback speaking to one carrier.
struct Peer {
  RawSocket socket;
  std::uint16_t carrier_port = 0;  // network order
  Bytes carrier_token;             // learned from the carrier's first datagram
  Bytes syn_tail;                  // the carrier's capability block, or nothing
  Bytes own_tail;                  // the peer's own block after its SYN or SYN-ACK, or nothing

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
  const std::size_t key = peer.syn_tail.empty() ? 0 : 32;
  EXPECT_EQ(syn.size(), 12u + peer.syn_tail.size() + key);
  if (syn.size() != 12 + peer.syn_tail.size() + key) return -1;
  EXPECT_EQ(Bytes(syn.begin(), syn.begin() + 8), hex("51 56 01 01 02 01 02 01"));
  peer.carrier_token.assign(syn.begin() + 8, syn.begin() + 12);
  EXPECT_NE(peer.carrier_token, hex("00 00 00 00"));
  EXPECT_EQ(Bytes(syn.begin() + 12, syn.end() - static_cast<std::ptrdiff_t>(key)), peer.syn_tail);
  peer.syn_tail.assign(syn.begin() + 12, syn.end());  // with the key, as every later SYN-ACK has it
  if (peer_sends_syn) {
    peer.send(hex("51 56 01 01 02 01 02 01") + kPeerToken + peer.own_tail);
    // A SYN is answered with a SYN-ACK carrying the carrier's token (and its block).
    EXPECT_EQ(peer.next(2), peer.header(2) + peer.syn_tail);
  } else {
    peer.send(hex("51 56 01 02 02 01 02 01") + kPeerToken + peer.own_tail);
  }
  EXPECT_TRUE(sink.wait_connected(id, 5000));
  return id;
}

TEST(WireBytesTest, OpeningSideDatagramsKeepaliveAndClosing) {
  for (const Variant& v : kVariants)
  for (bool peer_sends_syn : {true, false}) {
    SCOPED_TRACE(v.name);
    SCOPED_TRACE(peer_sends_syn ? "peer answers with a SYN" : "peer answers with a SYN-ACK");
    RecordingSink sink;
    auto carrier = make_udp_carrier(options_for(v), &sink);
    ASSERT_TRUE(carrier);
    Peer peer;
    peer.syn_tail = v.syn_tail;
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
  for (const Variant& v : kVariants) {
  SCOPED_TRACE(v.name);
  RecordingSink sink;
  auto carrier = make_udp_carrier(options_for(v), &sink);
  ASSERT_TRUE(carrier);
  Peer peer;
  peer.syn_tail = v.syn_tail;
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
}

// Fragment `seq` (1 byte of payload, its low byte) from the peer.
Bytes data_from_peer(std::uint32_t seq) {
  Bytes b = hex("51 56 01 03 02 01 02 01") + kPeerToken;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(seq >> (8 * i)));
  b.push_back(0);
  b.push_back(static_cast<std::uint8_t>(seq));
  return b;
}

TEST(WireBytesTest, CapabilityBlocksDecideWhatTheConnectionUses) {
  const struct Case {
    const char* name;
    Bytes peer_block;  // after the peer's SYN
    bool ranges;
    std::uint32_t send_window, receive_window;
  } cases[] = {
      {"both features, 4096 offered", hex("51 43 01 0c 03 00 00 00 00 10 00 00"), true, 4096, 8192},
      // A later version: a longer block, unknown feature bits, a window past what anyone uses.
      {"later block", hex("51 43 02 14 ff ff ff ff 00 00 01 00 aa bb cc dd ee ff 00 11"), true, 8192, 8192},
      {"ranges only", hex("51 43 01 0c 01 00 00 00 00 20 00 00"), true, 1024, 1024},
      {"window only", hex("51 43 01 0c 02 00 00 00 00 08 00 00"), false, 2048, 8192},
      {"a window below 1024", hex("51 43 01 0c 02 00 00 00 10 00 00 00"), false, 1024, 8192},
      {"no features", hex("51 43 01 0c 00 00 00 00 00 20 00 00"), false, 1024, 1024},
      {"no block", {}, false, 1024, 1024},
      {"not a block (wrong magic)", hex("51 44 01 0c 03 00 00 00 00 20 00 00"), false, 1024, 1024},
      {"block cut short", hex("51 43 01 0c 03 00 00 00 00 20"), false, 1024, 1024},
  };
  for (const Case& c : cases) {
    for (bool peer_sends_syn : {true, false}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(peer_sends_syn ? "in a SYN" : "in a SYN-ACK");
      RecordingSink sink;
      auto carrier = make_udp_carrier({}, &sink);
      ASSERT_TRUE(carrier);
      Peer peer;
      peer.syn_tail = kDefaultBlock;
      peer.own_tail = c.peer_block;
      const int id = open(*carrier, sink, peer, peer_sends_syn);
      ASSERT_GE(id, 0);
      LinkReport r;
      ASSERT_TRUE(link_report(*carrier, id, &r));
      EXPECT_EQ(r.ranges, c.ranges);
      EXPECT_EQ(r.send_window, c.send_window);
      EXPECT_EQ(r.receive_window, c.receive_window);
    }
  }
}

TEST(WireBytesTest, AckRangesBeyondTheBitmapBothWays) {
  RecordingSink sink;
  auto carrier = make_udp_carrier({}, &sink);
  ASSERT_TRUE(carrier);
  Peer peer;
  peer.syn_tail = kDefaultBlock;
  peer.own_tail = hex("51 43 01 0c 03 00 00 00 00 20 00 00");
  const int id = open(*carrier, sink, peer, true);
  ASSERT_GE(id, 0);

  // Receiving, fragment 0 missing: 3 sits in the bitmap (bit 2); 40-42 and 50 lie beyond it
  // (the bitmap ends at 32) and come as ranges, the highest first: after the 20-byte head the
  // count, then the first seq and the length of each.
  for (std::uint32_t seq : {3u, 40u, 41u, 42u, 50u}) peer.send(data_from_peer(seq));
  const Bytes expected = peer.header(4) + hex("00 00 00 00 04 00 00 00") +
                         hex("02  32 00 00 00 01 00  28 00 00 00 03 00");
  Bytes ack;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ack != expected && std::chrono::steady_clock::now() < end) ack = peer.next(4, 100);
  EXPECT_EQ(ack, expected);
  // Within the window of 8192 offered: 8191 ahead is kept (a range of its own), 8192 is not.
  peer.send(data_from_peer(8191));
  peer.send(data_from_peer(8192));
  const Bytes with_far = peer.header(4) + hex("00 00 00 00 04 00 00 00") +
                         hex("03  ff 1f 00 00 01 00  32 00 00 00 01 00  28 00 00 00 03 00");
  while (ack != with_far && std::chrono::steady_clock::now() < end + std::chrono::seconds(5)) ack = peer.next(4, 100);
  EXPECT_EQ(ack, with_far);
  // Fragment 0 is delivered; 1 and 2 are still missing, so the six others stay stored.
  peer.send(data_from_peer(0));
  LinkReport r;
  ASSERT_TRUE(test::eventually([&] { return link_report(*carrier, id, &r) && r.stored_ahead == 6; }, 5000));

  // Sending: ten fragments of 1200 bytes (a first window). An ACK with cumulative 0, no bitmap
  // and the range 5-7 takes three of them; an ACK whose range count promises more than it holds
  // is read as a plain ACK (its head still counts): cumulative 2 takes two more.
  const Bytes message(10 * 1200, 0x33);
  ASSERT_TRUE(carrier->send(id, message.data(), message.size()));
  ASSERT_TRUE(test::eventually([&] { return link_report(*carrier, id, &r) && r.stats.fragments_sent == 10; }, 5000));
  peer.send(hex("51 56 01 04 02 01 02 01") + kPeerToken + hex("00 00 00 00 00 00 00 00") +
            hex("01 05 00 00 00 03 00"));
  ASSERT_TRUE(test::eventually([&] { return carrier->queued_bytes(id) == 7 * 1200; }, 5000))
      << carrier->queued_bytes(id);
  peer.send(hex("51 56 01 04 02 01 02 01") + kPeerToken + hex("02 00 00 00 00 00 00 00") +
            hex("02 00 00 00 00 0a 00"));
  ASSERT_TRUE(test::eventually([&] { return carrier->queued_bytes(id) == 5 * 1200; }, 5000))
      << carrier->queued_bytes(id);
}

TEST(WireBytesTest, RangesAreNeitherSentToNorTakenFromAPeerWithoutThem) {
  RecordingSink sink;
  auto carrier = make_udp_carrier({}, &sink);
  ASSERT_TRUE(carrier);
  Peer peer;
  peer.syn_tail = kDefaultBlock;  // the peer sends no block: an earlier carrier
  const int id = open(*carrier, sink, peer, true);
  ASSERT_GE(id, 0);
  for (std::uint32_t seq : {40u, 41u}) peer.send(data_from_peer(seq));
  // Without ranges the ACK stays 20 bytes; 40 and 41 lie outside the bitmap.
  EXPECT_EQ(peer.next(4), peer.header(4) + hex("00 00 00 00 00 00 00 00"));
  // Beyond 1023 ahead nothing is kept.
  peer.send(data_from_peer(1024));
  LinkReport r;
  ASSERT_TRUE(test::eventually([&] { return link_report(*carrier, id, &r) && r.stored_ahead == 2; }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(link_report(*carrier, id, &r));
  EXPECT_EQ(r.stored_ahead, 2u);

  // A range from a peer that never offered them takes nothing.
  const Bytes message(20 * 1200, 0x44);
  ASSERT_TRUE(carrier->send(id, message.data(), message.size()));
  peer.send(hex("51 56 01 04 02 01 02 01") + kPeerToken + hex("00 00 00 00 00 00 00 00") +
            hex("01 0a 00 00 00 0a 00"));
  peer.send(hex("51 56 01 04 02 01 02 01") + kPeerToken + hex("02 00 00 00 00 00 00 00"));
  ASSERT_TRUE(test::eventually([&] { return carrier->queued_bytes(id) == 18 * 1200; }, 5000))
      << carrier->queued_bytes(id);
}

TEST(WireBytesTest, APrivateHandshakeAndSealedDatagrams) {
  // The peer: RFC 7748's key of "Bob", its seal.h ends agreed with the carrier's public key.
  const std::uint8_t bob[32] = {0x5d, 0xab, 0x08, 0x7e, 0x62, 0x4a, 0x8a, 0x4b, 0x79, 0xe1, 0x7f,
                                0x8b, 0x83, 0x80, 0x0e, 0xe6, 0x6f, 0x3b, 0xb1, 0x29, 0x26, 0x18,
                                0xb6, 0xfd, 0x1c, 0x2f, 0x8b, 0x27, 0xff, 0x88, 0xe0, 0xeb};
  auto keys = KeyPair::from_private(bob);
  ASSERT_TRUE(keys) << keys.error();
  const Bytes bob_public(keys->public_key().begin(), keys->public_key().end());
  RecordingSink sink;
  auto carrier = make_udp_carrier({}, &sink);
  ASSERT_TRUE(carrier);
  Peer peer;
  peer.carrier_port = htons(carrier->local_port());
  const int id = carrier->connect({loopback(), peer.socket.port()}, kChannel);
  // The carrier's SYN: header, the block of 44 with its key, no confirmation yet.
  const Bytes syn = peer.next(1);
  ASSERT_EQ(syn.size(), 12u + 44u);
  EXPECT_EQ(Bytes(syn.begin() + 12, syn.begin() + 24), kDefaultBlock);
  peer.carrier_token.assign(syn.begin() + 8, syn.begin() + 12);
  PublicKey carrier_key;
  std::copy(syn.begin() + 24, syn.end(), carrier_key.begin());
  auto agreed = LinkSeal::agree(*keys, carrier_key, {}, Cipher::kAesGcm);
  ASSERT_TRUE(agreed) << agreed.error();
  const std::unique_ptr<LinkSeal>& seal = *agreed;

  // The peer's SYN with its key: a SYN-ACK with the carrier's block and a key confirmation
  // (counter 0, tag), which the peer verifies; the carrier is not connected yet.
  peer.send(hex("51 56 01 01 02 01 02 01") + kPeerToken + hex("51 43 01 2c 07 00 00 00 00 20 00 00") + bob_public);
  Bytes synack = peer.next(2);
  ASSERT_EQ(synack.size(), 12u + 44u + 24u);
  EXPECT_EQ(Bytes(synack.begin(), synack.begin() + 56), peer.header(2) + Bytes(syn.begin() + 12, syn.end()));
  EXPECT_EQ(Bytes(synack.begin() + 56, synack.begin() + 64), hex("00 00 00 00 00 00 00 00"));
  Bytes scratch(synack.size());
  EXPECT_TRUE(seal->open(synack.data(), 56, synack.size(), scratch.data()));
  EXPECT_FALSE(sink.wait_connected(id, 300));

  // The peer's SYN-ACK with its confirmation connects it; a forged one first does not.
  Bytes answer = hex("51 56 01 02 02 01 02 01") + kPeerToken + hex("51 43 01 2c 07 00 00 00 00 20 00 00") + bob_public;
  Bytes forged = answer + Bytes(24, 0x5a);
  peer.send(forged);
  EXPECT_FALSE(sink.wait_connected(id, 300));
  Bytes confirmed(answer.size() + kSealOverhead);
  ASSERT_EQ(seal->seal(answer.data(), answer.size(), answer.size(), confirmed.data()), confirmed.size());
  peer.send(confirmed);
  ASSERT_TRUE(sink.wait_connected(id, 5000));

  // SIDE from the carrier: the header readable, then the counter, "hi" sealed and the tag.
  const Bytes hi = {'h', 'i'};
  ASSERT_TRUE(carrier->send_side(id, hi.data(), hi.size()));
  const Bytes side = peer.next(7);
  ASSERT_EQ(side.size(), 12u + 8u + 2u + 16u);
  EXPECT_EQ(Bytes(side.begin(), side.begin() + 12), peer.header(7));
  Bytes opened(side.size());
  const auto n = seal->open(side.data(), 12, side.size(), opened.data());
  ASSERT_TRUE(n);
  opened.resize(*n);
  EXPECT_EQ(opened, peer.header(7) + hi);

  // From the peer: a plaintext SIDE with the right token is dropped, a sealed one delivered.
  peer.send(hex("51 56 01 07 02 01 02 01") + kPeerToken + hex("70 6c"));
  const Bytes plain_side = hex("51 56 01 07 02 01 02 01") + kPeerToken + hex("6f 6b");
  Bytes sealed_side(plain_side.size() + kSealOverhead);
  seal->seal(plain_side.data(), 12, plain_side.size(), sealed_side.data());
  peer.send(sealed_side);
  peer.send(sealed_side);  // a replay
  ASSERT_TRUE(sink.wait([&] { return !sink.sides[id].empty(); }));
  EXPECT_FALSE(sink.wait([&] { return sink.sides[id].size() > 1; }, 300));
  EXPECT_EQ(sink.read([&] { return sink.sides[id][0]; }), hex("6f 6b"));
}

}  // namespace
}  // namespace qvn::net
