// Private connections against an attacker on the path: two real carriers on loopback talk
// through the test relay, whose tamper function plays the attacker. It records every byte,
// flips bits, replays, injects datagrams with the right token and no key, strips the keys, or
// stands in the middle with keys of its own and re-seals everything (which works without a
// session secret, as the threat model says, and gets no connection with one).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "net/transport/bench/path_relay.h"
#include "net/transport/seal.h"
#include "net/transport/tests/carrier_pair.h"
#include "net/transport/tests/relay.h"
#include "net/transport/wire.h"

namespace qvn::net {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::Relay;

const std::string kMarker = "MARKER: meet me at the north gate";

std::uint8_t type_of(const Bytes& b) { return b.size() >= kHeaderSize ? b[3] : 0; }
bool is_handshake(const Bytes& b) {
  return type_of(b) == static_cast<std::uint8_t>(PacketType::Syn) ||
         type_of(b) == static_cast<std::uint8_t>(PacketType::SynAck);
}
bool contains(const Bytes& hay, const std::string& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// A pair of carriers connected through a relay with the given tamper function.
struct Through {
  std::unique_ptr<test::Pair> p;
  std::unique_ptr<Relay> relay;
};
Through through(UdpCarrierOptions oa, UdpCarrierOptions ob, Relay::Tamper tamper, double hold = 0) {
  Through t{test::make_carriers(std::move(oa), std::move(ob)), nullptr};
  if (!t.p) return t;
  t.relay = std::make_unique<Relay>(htons(t.p->a->local_port()), htons(t.p->b->local_port()), hold, 0,
                                    std::move(tamper));
  test::connect_pair(*t.p, 9, t.relay->port_for_a(), t.relay->port_for_b());
  return t;
}

UdpCarrierOptions plaintext() {
  UdpCarrierOptions o;
  o.features &= ~kFeaturePrivate;
  return o;
}

UdpCarrierOptions with_secret(Bytes secret, std::uint32_t connect_timeout_ms = 15000) {
  UdpCarrierOptions o;
  o.session_secret = std::move(secret);
  o.connect_timeout_ms = connect_timeout_ms;
  return o;
}

// Messages and side datagrams with the marker each way; checks they all arrive.
void talk(test::Pair& p) {
  std::vector<Bytes> to_b, to_a;
  for (int i = 0; i < 6; ++i) {
    Bytes m = test::random_bytes(i % 2 == 0 ? 50 : 30000, 900 + static_cast<std::uint32_t>(i));
    std::copy(kMarker.begin(), kMarker.end(), m.begin() + 3);
    to_b.push_back(m);
    to_a.push_back(m);
  }
  const Bytes side(kMarker.begin(), kMarker.end());
  ASSERT_TRUE(p.a->send_side(p.id_a, side.data(), side.size()));
  test::exchange_messages(p, to_b, to_a);
}

TEST(PrivateTest, APlaintextHandshakeTimesThePathAsAPrivateOneDoes) {
  // 40 ms each way, both sides connecting at once. A plaintext side is connected by the peer's
  // SYN a round trip before the answer to its own SYN comes; a private side waits for that
  // answer, which verifies. Either way the answer gives the first timer and the first window the
  // path's round trip (80 ms: a window of 80), not the guess of 100 ms and a window of 10.
  for (bool private_link : {true, false}) {
    SCOPED_TRACE(private_link ? "private" : "plaintext");
    auto p = test::make_carriers(private_link ? UdpCarrierOptions{} : plaintext(),
                                 private_link ? UdpCarrierOptions{} : plaintext());
    ASSERT_TRUE(p);
    bench::PathRelay relay(p->a->local_port(), p->b->local_port(), {40, 0, 0, 64});
    test::connect_pair(*p, 9, htons(relay.for_a()), htons(relay.for_b()));
    ASSERT_TRUE(test::connected(*p));
    for (auto [carrier, id] : {std::pair{p->a.get(), p->id_a}, std::pair{p->b.get(), p->id_b}}) {
      LinkReport r;
      EXPECT_TRUE(test::eventually([&] { return link_report(*carrier, id, &r) && r.window >= 80; }, 5000))
          << "window " << r.window << ", srtt " << r.srtt;
      EXPECT_EQ(r.encrypted, private_link);
      EXPECT_GE(r.srtt, 80.0);
      EXPECT_NE(r.srtt, 100.0) << "the guess";
    }
  }
}

TEST(PrivateTest, ARecordedWireNeverShowsAMessageOfAPrivateConnection) {
  struct Case {
    const char* name;
    UdpCarrierOptions a, b;
    bool encrypted;
  } cases[] = {
      {"private", {}, {}, true},
      {"private with a session secret", with_secret({9, 9, 9}), with_secret({9, 9, 9}), true},
      {"encryption refused by one side", {}, plaintext(), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto wire = std::make_shared<std::pair<std::mutex, Bytes>>();
    Through t = through(std::move(c.a), std::move(c.b), [wire](bool, Bytes& b) {
      std::lock_guard lock(wire->first);
      wire->second.insert(wire->second.end(), b.begin(), b.end());
      return true;
    });
    ASSERT_TRUE(t.p);
    ASSERT_TRUE(test::connected(*t.p));
    LinkReport ra, rb;
    ASSERT_TRUE(link_report(*t.p->a, t.p->id_a, &ra));
    ASSERT_TRUE(link_report(*t.p->b, t.p->id_b, &rb));
    EXPECT_EQ(ra.encrypted, c.encrypted);
    EXPECT_EQ(rb.encrypted, c.encrypted);
    if (c.encrypted) {
      EXPECT_EQ(ra.protection.rfind("X25519, HKDF-SHA256, AES-128-GCM", 0), 0u) << ra.protection;
    } else {
      EXPECT_EQ(ra.protection, "");
    }
    talk(*t.p);
    t.relay.reset();
    // The plaintext case shows the recording would have caught it.
    EXPECT_EQ(contains(wire->second, kMarker), !c.encrypted);
  }
}

TEST(PrivateTest, FlippedBitsReplaysAndInjectionsAreDroppedAndCostNothing) {
  // Every datagram from A that is not a handshake suffers one of the attacks, in turn.
  struct Attack {
    const char* name;
    int kind;  // 0: a bit flipped, 1: sent on and replayed three times, 2: a plaintext copy injected
  } attacks[] = {{"bit flips", 0}, {"replays", 1}, {"injection with the right token", 2}};
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    auto count = std::make_shared<std::atomic<int>>(0);
    // Set and cleared by this thread, read by the relay's.
    auto relay_ptr = std::make_shared<std::atomic<Relay*>>(nullptr);
    const int kind = attack.kind;
    Through t = through({}, {}, [count, relay_ptr, kind](bool to_b, Bytes& b) {
      Relay* const relay = relay_ptr->load();
      if (!to_b || is_handshake(b) || relay == nullptr) return true;
      const int n = ++*count;
      if (kind == 0) {
        if (n % 4 == 0) b[kHeaderSize + static_cast<std::size_t>(n) % (b.size() - kHeaderSize)] ^= 0x10;
      } else if (kind == 1) {
        for (int i = 0; i < 3; ++i) relay->inject(true, b);
      } else {
        // The right header (so the right token), a body of its own: a FIN, a SIDE, a DATA.
        Bytes forged(b.begin(), b.begin() + kHeaderSize);
        const std::uint8_t types[] = {5, 7, 3};
        forged[3] = types[n % 3];
        if (forged[3] == 7) forged.insert(forged.end(), {'f', 'o', 'r', 'g', 'e', 'd'});
        if (forged[3] == 3) forged.insert(forged.end(), 5 + 16, 0);
        relay->inject(true, forged);
      }
      return true;
    });
    ASSERT_TRUE(t.p);
    *relay_ptr = t.relay.get();
    ASSERT_TRUE(test::connected(*t.p));
    const std::vector<Bytes> sides = {{1}, {2}, {3}, {4}, {5}};
    for (const Bytes& s : sides) ASSERT_TRUE(t.p->a->send_side(t.p->id_a, s.data(), s.size()));
    test::exchange(*t.p, 40, 20000, 77);
    EXPECT_GT(count->load(), 40);
    // Nothing forged or replayed got through: no side twice, none forged, no close.
    auto got = t.p->sink_b.read([&] { return t.p->sink_b.sides[t.p->id_b]; });
    for (const Bytes& s : got) {
      EXPECT_EQ(s.size(), 1u);
      EXPECT_LE(std::count(got.begin(), got.end(), s), 1);
    }
    if (kind != 0) {
      EXPECT_EQ(got.size(), sides.size());
    }
    EXPECT_TRUE(t.p->sink_b.read([&] { return t.p->sink_b.closed.empty(); }));
    EXPECT_EQ(t.p->b->state(t.p->id_b), ConnState::kConnected);
    *relay_ptr = nullptr;
  }
}

// The attacker in the middle: its own key pair towards each side, and the seals it agrees on.
struct Middle {
  std::mutex mutex;
  std::optional<KeyPair> to_a, to_b;  // the keys it shows A (in place of B's) and B
  std::unique_ptr<LinkSeal> with_a, with_b;
  bool read_marker = false;
  int opened = 0;
};

// Replaces the public key of a handshake and re-seals its key confirmation; opens and re-seals
// everything else. `from_a`: the datagram goes from A to B.
bool stand_between(Middle& m, bool from_a, Bytes& b) {
  std::lock_guard lock(m.mutex);
  constexpr std::size_t kKeyAt = kHeaderSize + kCapsSize, kBlockEnd = kHeaderSize + kCapsKeySize;
  std::unique_ptr<LinkSeal>& from = from_a ? m.with_a : m.with_b;
  std::unique_ptr<LinkSeal>& to = from_a ? m.with_b : m.with_a;
  if (is_handshake(b)) {
    if (b.size() < kBlockEnd) return true;
    PublicKey sender;
    std::copy(b.begin() + kKeyAt, b.begin() + kBlockEnd, sender.begin());
    const KeyPair& own_from = from_a ? *m.to_a : *m.to_b;
    const KeyPair& own_to = from_a ? *m.to_b : *m.to_a;
    if (!from) {
      if (auto agreed = LinkSeal::agree(own_from, sender, {}, Cipher::kAesGcm)) from = std::move(*agreed);
    }
    if (b.size() == kBlockEnd + kSealOverhead) {
      Bytes plain(b.size());
      if (!from || !from->open(b.data(), kBlockEnd, b.size(), plain.data())) return false;
    }
    const bool confirm = b.size() == kBlockEnd + kSealOverhead;
    b.resize(kBlockEnd);
    std::copy(own_to.public_key().begin(), own_to.public_key().end(), b.begin() + kKeyAt);
    if (confirm) {
      if (!to) return false;
      Bytes sealed(b.size() + kSealOverhead);
      to->seal(b.data(), kBlockEnd, b.size(), sealed.data());
      b = sealed;
    }
    return true;
  }
  if (!from || !to) return false;
  Bytes plain(b.size());
  const auto n = from->open(b.data(), kHeaderSize, b.size(), plain.data());
  if (!n) return false;
  plain.resize(*n);
  ++m.opened;
  if (contains(plain, kMarker)) m.read_marker = true;
  Bytes sealed(plain.size() + kSealOverhead);
  to->seal(plain.data(), kHeaderSize, plain.size(), sealed.data());
  b = sealed;
  return true;
}

TEST(PrivateTest, SwappedKeysInTheMiddleReadEverythingWithoutASessionSecretAndGetNoConnectionWithOne) {
  for (bool secret : {false, true}) {
    SCOPED_TRACE(secret ? "with a session secret" : "without a session secret");
    auto m = std::make_shared<Middle>();
    Result<KeyPair> to_a = KeyPair::generate(), to_b = KeyPair::generate();
    ASSERT_TRUE(to_a && to_b) << to_a.error() << to_b.error();
    m->to_a = std::move(*to_a);
    m->to_b = std::move(*to_b);
    UdpCarrierOptions oa = secret ? with_secret({4, 2}, 1500) : UdpCarrierOptions{};
    UdpCarrierOptions ob = secret ? with_secret({4, 2}, 1500) : UdpCarrierOptions{};
    Through t = through(std::move(oa), std::move(ob), [m](bool to_b, Bytes& b) { return stand_between(*m, to_b, b); });
    ASSERT_TRUE(t.p);
    if (!secret) {
      ASSERT_TRUE(test::connected(*t.p));
      talk(*t.p);
      std::lock_guard lock(m->mutex);
      EXPECT_TRUE(m->read_marker);
      continue;
    }
    CloseReason ra{}, rb{};
    ASSERT_TRUE(t.p->sink_a.wait_closed(t.p->id_a, &ra, 10000));
    ASSERT_TRUE(t.p->sink_b.wait_closed(t.p->id_b, &rb, 10000));
    EXPECT_EQ(ra, CloseReason::TimedOut);
    EXPECT_EQ(rb, CloseReason::TimedOut);
    EXPECT_TRUE(t.p->sink_a.read([&] { return t.p->sink_a.connected.empty(); }));
    EXPECT_TRUE(t.p->sink_b.read([&] { return t.p->sink_b.connected.empty(); }));
    std::lock_guard lock(m->mutex);
    EXPECT_EQ(m->opened, 0);
  }
}

TEST(PrivateTest, StrippedKeysGivePlaintextOnlyWhereNeitherSideRequiresPrivacy) {
  // The attacker removes the key from every handshake (the block then ends after the window).
  const Relay::Tamper strip = [](bool, Bytes& b) {
    if (is_handshake(b) && b.size() >= kHeaderSize + kCapsKeySize) {
      b.resize(kHeaderSize + kCapsSize);
      b[15] = kCapsSize;
      b[16] &= static_cast<std::uint8_t>(~kFeaturePrivate);
    }
    return true;
  };
  UdpCarrierOptions required;
  required.require_encryption = true;
  struct Case {
    const char* name;
    UdpCarrierOptions a, b;
    bool connects;
  } cases[] = {
      {"neither requires it", {}, {}, true},
      {"A requires it", required, {}, false},
      {"both have a session secret", with_secret({7}), with_secret({7}), false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Through t = through(std::move(c.a), std::move(c.b), strip);
    ASSERT_TRUE(t.p);
    if (c.connects) {
      ASSERT_TRUE(test::connected(*t.p));
      LinkReport r;
      ASSERT_TRUE(link_report(*t.p->a, t.p->id_a, &r));
      EXPECT_FALSE(r.encrypted);
      continue;
    }
    CloseReason reason{};
    ASSERT_TRUE(t.p->sink_a.wait_closed(t.p->id_a, &reason));
    EXPECT_EQ(reason, CloseReason::NotPrivate);
    EXPECT_STREQ(close_reason_text(reason), "refused: the peer does not encrypt");
  }
}

TEST(PrivateTest, APeerIsFollowedToANewAddressOnlyOnceADatagramFromThereVerified) {
  // A's datagrams reach B through the relay, which then answers from another port (A's router
  // picked a new mapping). Before that, a datagram with A's token and no key comes from a
  // stranger's address and must not move B.
  struct Case {
    const char* name;
    bool private_link;
  } cases[] = {{"private: B follows", true}, {"plaintext: B does not (as before)", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UdpCarrierOptions oa = c.private_link ? UdpCarrierOptions{} : plaintext();
    UdpCarrierOptions ob = c.private_link ? UdpCarrierOptions{} : plaintext();
    ob.idle_timeout_ms = 1500;
    auto header = std::make_shared<std::pair<std::mutex, Bytes>>();
    Through t = through(std::move(oa), std::move(ob), [header](bool to_b, Bytes& b) {
      std::lock_guard lock(header->first);
      if (to_b && !is_handshake(b)) header->second.assign(b.begin(), b.begin() + kHeaderSize);
      return true;
    });
    ASSERT_TRUE(t.p);
    ASSERT_TRUE(test::connected(*t.p));
    // Each exchange checks the messages of the whole connection: start each from none.
    auto forget = [&] {
      t.p->sink_a.read([&] { return t.p->sink_a.messages.erase(t.p->id_a); });
      t.p->sink_b.read([&] { return t.p->sink_b.messages.erase(t.p->id_b); });
    };
    test::exchange(*t.p, 4, 3000, 11);
    forget();
    test::RawSocket stranger;
    Bytes forged;
    if (t.p->a->state(t.p->id_a) == ConnState::kConnected) {
      std::lock_guard lock(header->first);
      forged = header->second;
    }
    forged.resize(kHeaderSize + 40, 0x77);
    stranger.send_to(htons(t.p->b->local_port()), forged.data(), forged.size());
    test::exchange(*t.p, 4, 3000, 12);  // B still answers through the relay's first port
    forget();

    t.relay->move_b_side();
    if (c.private_link) {
      test::exchange(*t.p, 10, 20000, 13);
      EXPECT_EQ(t.p->b->state(t.p->id_b), ConnState::kConnected);
    } else {
      CloseReason reason{};
      ASSERT_TRUE(t.p->sink_b.wait_closed(t.p->id_b, &reason, 10000));
      EXPECT_EQ(reason, CloseReason::TimedOut);
    }
  }
}

}  // namespace
}  // namespace qvn::net
