// The keys and the sealing of a private connection, without sockets: both ends agree on the
// same keys from each other's public halves, whatever the order; each datagram opens once, on
// the other end only, and not after any byte changed; the replay window holds 2048 counters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/transport/seal.h"
#include "net/transport/wire.h"

namespace qvn::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Ends {
  std::optional<KeyPair> ka, kb;
  std::unique_ptr<LinkSeal> a, b;
};

Ends make_ends(Cipher cipher, const Bytes& secret_a = {}, const Bytes& secret_b = {}) {
  Ends e;
  Result<KeyPair> ka = KeyPair::generate(), kb = KeyPair::generate();
  EXPECT_TRUE(ka && kb) << ka.error() << kb.error();
  if (!ka || !kb) return e;
  e.ka = std::move(*ka);
  e.kb = std::move(*kb);
  auto a = LinkSeal::agree(*e.ka, e.kb->public_key(), secret_a, cipher);
  auto b = LinkSeal::agree(*e.kb, e.ka->public_key(), secret_b, cipher);
  EXPECT_TRUE(a && b) << a.error() << b.error();
  if (a) e.a = std::move(*a);
  if (b) e.b = std::move(*b);
  return e;
}

Bytes datagram(std::size_t body, std::uint8_t fill) {
  Bytes d(kHeaderSize + body, fill);
  write_header(d.data(), PacketType::Data, 7, 0x11223344);
  return d;
}

Bytes seal(LinkSeal& s, const Bytes& in) {
  Bytes out(in.size() + kSealOverhead);
  const std::size_t n = s.seal(in.data(), kHeaderSize, in.size(), out.data());
  EXPECT_EQ(n, out.size());
  return out;
}

std::optional<Bytes> open(LinkSeal& s, const Bytes& in) {
  Bytes out(in.size());
  const auto n = s.open(in.data(), kHeaderSize, in.size(), out.data());
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

TEST(SealTest, BothEndsOpenWhatTheOtherSealedAndNothingElse) {
  for (Cipher cipher : {Cipher::kAesGcm, Cipher::kChaChaPoly}) {
    Ends e = make_ends(cipher);
    ASSERT_TRUE(e.a && e.b);
    SCOPED_TRACE(e.a->cipher_name());
    for (std::size_t body : {std::size_t{0}, std::size_t{64}, kMaxFragment + 5}) {
      const Bytes plain = datagram(body, 0x5A);
      const Bytes sealed = seal(*e.a, plain);
      // The header stays readable; the body does not.
      EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + kHeaderSize, sealed.begin()));
      if (body >= 16) {
        EXPECT_NE(Bytes(sealed.begin() + kHeaderSize + kSealCounterSize, sealed.begin() + kHeaderSize + 24),
                  Bytes(plain.begin() + kHeaderSize, plain.begin() + kHeaderSize + 16));
      }
      EXPECT_EQ(open(*e.b, sealed), plain);
      // Its own end cannot open it (each direction has its own key): no reflection.
      EXPECT_FALSE(open(*e.a, sealed));
    }
    // The counters: 0, 1, 2 ... little-endian after the header, a resend takes a new one.
    const Bytes plain = datagram(10, 1);
    const Bytes first = seal(*e.b, plain), second = seal(*e.b, plain);
    EXPECT_EQ(first[kHeaderSize], 0);
    EXPECT_EQ(second[kHeaderSize], 1);
    EXPECT_NE(first, second);
  }
}

TEST(SealTest, AnyChangedByteOrReplayIsRefusedAndCostsTheWindowNothing) {
  Ends e = make_ends(Cipher::kAesGcm);
  ASSERT_TRUE(e.a && e.b);
  const Bytes plain = datagram(40, 0x33);
  const Bytes sealed = seal(*e.a, plain);
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    Bytes flipped = sealed;
    flipped[i] ^= 0x01;
    EXPECT_FALSE(open(*e.b, flipped)) << "byte " << i;
  }
  Bytes short_one(sealed.begin(), sealed.end() - 1);
  EXPECT_FALSE(open(*e.b, short_one));
  // After all those refusals the real one still opens, once.
  EXPECT_EQ(open(*e.b, sealed), plain);
  EXPECT_FALSE(open(*e.b, sealed));
}

TEST(SealTest, ReplayWindowTakesLateDatagramsOnceAndRefusesTooOldOnes) {
  Ends e = make_ends(Cipher::kAesGcm);
  ASSERT_TRUE(e.a && e.b);
  std::vector<Bytes> sealed;
  for (int i = 0; i < 5000; ++i) sealed.push_back(seal(*e.a, datagram(4, static_cast<std::uint8_t>(i))));
  struct Step {
    int counter;
    bool opens;
  } steps[] = {
      {10, true},   {10, false},  // a replay
      {3, true},    {3, false},   // late, within the window
      {0, true},    {2058, true}, // the window moves to 2058
      {11, true},   // the oldest counter the window still holds
      {10, false},  {9, false},   // older: refused, opened before or not
      {4999, true}, {2951, false}, {2952, true}, {2952, false}, {4998, true},
  };
  for (const Step& s : steps)
    EXPECT_EQ(open(*e.b, sealed[static_cast<std::size_t>(s.counter)]).has_value(), s.opens) << "counter " << s.counter;
}

TEST(SealTest, KeysDependOnTheSessionSecretAndRefuseTheOwnKey) {
  Ends same = make_ends(Cipher::kAesGcm, {1, 2, 3}, {1, 2, 3});
  ASSERT_TRUE(same.a && same.b);
  EXPECT_TRUE(open(*same.b, seal(*same.a, datagram(8, 1))));
  Ends other = make_ends(Cipher::kAesGcm, {1, 2, 3}, {1, 2, 4});
  ASSERT_TRUE(other.a && other.b);
  EXPECT_FALSE(open(*other.b, seal(*other.a, datagram(8, 1))));
  Ends none = make_ends(Cipher::kAesGcm, {1, 2, 3}, {});
  ASSERT_TRUE(none.a && none.b);
  EXPECT_FALSE(open(*none.b, seal(*none.a, datagram(8, 1))));

  auto k = KeyPair::generate();
  ASSERT_TRUE(k) << k.error();
  const auto own = LinkSeal::agree(*k, k->public_key(), {}, Cipher::kAesGcm);
  EXPECT_FALSE(own);
  EXPECT_NE(own.error().find("own"), std::string::npos) << own.error();
  // A point of small order gives no shared secret.
  PublicKey zero{};
  const auto small = LinkSeal::agree(*k, zero, {}, Cipher::kAesGcm);
  EXPECT_FALSE(small);
  EXPECT_FALSE(small.error().empty());
}

TEST(SealTest, KnownPrivateKeysGiveTheKnownPublicKey) {
  // RFC 7748, section 6.1: Alice's private and public key.
  const Bytes alice_private = {0x77, 0x07, 0x6d, 0x0a, 0x73, 0x18, 0xa5, 0x7d, 0x3c, 0x16, 0xc1,
                               0x72, 0x51, 0xb2, 0x66, 0x45, 0xdf, 0x4c, 0x2f, 0x87, 0xeb, 0xc0,
                               0x99, 0x2a, 0xb1, 0x77, 0xfb, 0xa5, 0x1d, 0xb9, 0x2c, 0x2a};
  const PublicKey alice_public = {0x85, 0x20, 0xf0, 0x09, 0x89, 0x30, 0xa7, 0x54, 0x74, 0x8b, 0x7d,
                                  0xdc, 0xb4, 0x3e, 0xf7, 0x5a, 0x0d, 0xbf, 0x3a, 0x0d, 0x26, 0x38,
                                  0x1a, 0xf4, 0xeb, 0xa4, 0xa9, 0x8e, 0xaa, 0x9b, 0x4e, 0x6a};
  auto k = KeyPair::from_private(alice_private.data());
  ASSERT_TRUE(k) << k.error();
  EXPECT_EQ(k->public_key(), alice_public);
}

}  // namespace
}  // namespace qvn::net
