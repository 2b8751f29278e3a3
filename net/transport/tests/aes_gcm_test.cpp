// AES-128-GCM on the CPU's instructions: the published known answers for 128-bit keys and
// 96-bit nonces, then byte for byte against Mbed TLS's GCM over bodies of every length up to
// 80 bytes and scattered longer ones, with AD of the lengths a carrier uses and others; each
// opens back, and a flipped bit anywhere (AD, body, tag) makes the open fail and leave its
// output alone. On a CPU without the instructions the comparison is skipped (LinkSeal then keys
// Mbed TLS's own GCM, which seal_test covers).
#include <gtest/gtest.h>
#include <mbedtls/gcm.h>

#include <string>
#include <vector>

#include "net/transport/aes_gcm.h"
#include "net/transport/tests/carrier_pair.h"

namespace qvn::net {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes from_hex(const std::string& hex) {
  Bytes out;
  // Hex is read two digits at a time; a trailing odd digit is ignored.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

struct Sealed {
  Bytes body, tag;
};

Sealed seal_fast(const Bytes& key, const Bytes& nonce, const Bytes& ad, const Bytes& plain) {
  AesGcm128 gcm;
  // A failed set_key is recorded but sealing goes on, so the comparisons below fail and show it.
  EXPECT_TRUE(gcm.set_key(key.data()));
  Sealed s{Bytes(plain.size()), Bytes(AesGcm128::kTagSize)};
  gcm.seal(nonce.data(), ad.data(), ad.size(), plain.data(), plain.size(), s.body.data(), s.tag.data());
  return s;
}

Sealed seal_mbedtls(const Bytes& key, const Bytes& nonce, const Bytes& ad, const Bytes& plain) {
  mbedtls_gcm_context gcm;
  mbedtls_gcm_init(&gcm);
  Sealed s{Bytes(plain.size()), Bytes(AesGcm128::kTagSize)};
  EXPECT_EQ(mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key.data(), 128), 0);
  EXPECT_EQ(mbedtls_gcm_crypt_and_tag(&gcm, MBEDTLS_GCM_ENCRYPT, plain.size(), nonce.data(), nonce.size(), ad.data(),
                                      ad.size(), plain.data(), s.body.data(), s.tag.size(), s.tag.data()),
            0);
  // The context is freed on every path, since the EXPECTs do not return early.
  mbedtls_gcm_free(&gcm);
  return s;
}

TEST(AesGcmTest, KnownAnswers) {
  // The known answers test only the instruction path; without it, set_key would not key `fast`.
  if (!AesGcm128::accelerated()) GTEST_SKIP() << "no AES and carry-less multiply instructions here";
  const std::string key3 = "feffe9928665731c6d6a8f9467308308", nonce3 = "cafebabefacedbaddecaf888";
  const std::string plain3 =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
      "b16aedf5aa0de657ba637b391aafd255";
  const std::string cipher3 =
      "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa05"
      "1ba30b396a0aac973d58e091473f5985";
  struct Case {
    std::string key, nonce, ad, plain, cipher, tag;
  } cases[] = {
      {std::string(32, '0'), std::string(24, '0'), "", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
      {std::string(32, '0'), std::string(24, '0'), "", std::string(32, '0'), "0388dace60b6a392f328c2b971b2fe78",
       "ab6e47d42cec13bdf53a67b21257bddf"},
      {key3, nonce3, "", plain3, cipher3, "4d5c2af327cd64a62cf35abd2ba6fab4"},
      {key3, nonce3, "feedfacedeadbeeffeedfacedeadbeefabaddad2", plain3.substr(0, 120), cipher3.substr(0, 120),
       "5bc94fbc3221a5db94fae95ae7121a47"},
  };
  for (const Case& c : cases) {
    // The expected tag is unique to each case, so it names the case that failed.
    SCOPED_TRACE(c.tag);
    const Sealed s = seal_fast(from_hex(c.key), from_hex(c.nonce), from_hex(c.ad), from_hex(c.plain));
    EXPECT_EQ(s.body, from_hex(c.cipher));
    EXPECT_EQ(s.tag, from_hex(c.tag));
  }
}

TEST(AesGcmTest, AgreesWithMbedTlsAndOpensOnlyWhatItSealed) {
  if (!AesGcm128::accelerated()) GTEST_SKIP() << "no AES and carry-less multiply instructions here";
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 80; ++n) sizes.push_back(n);
  // These sizes sit on and around multiples of 16 and of larger strides, and reach past a typical
  // datagram, to exercise whole and partial blocks in every loop shape.
  for (std::size_t n : {95, 127, 128, 129, 143, 191, 192, 200, 255, 256, 257, 319, 500, 1023, 1200, 1211, 1400,
                        1473, 2047, 2100})
    sizes.push_back(n);
  std::uint32_t seed = 1;
  // 12 and 20 are the carrier's header and header-plus-counter AD lengths; 0 and 33 cover no AD
  // and AD with a partial block.
  for (std::size_t ad_size : {0, 12, 20, 33}) {
    for (std::size_t size : sizes) {
      SCOPED_TRACE("ad " + std::to_string(ad_size) + ", body " + std::to_string(size));
      ++seed;
      // The offsets give the key, nonce, AD and body their own random streams from one seed.
      const Bytes key = test::random_bytes(16, seed), nonce = test::random_bytes(12, seed + 10000);
      const Bytes ad = test::random_bytes(ad_size, seed + 20000), plain = test::random_bytes(size, seed + 30000);
      const Sealed fast = seal_fast(key, nonce, ad, plain);
      const Sealed reference = seal_mbedtls(key, nonce, ad, plain);
      ASSERT_EQ(fast.body, reference.body);
      ASSERT_EQ(fast.tag, reference.tag);

      AesGcm128 gcm;
      ASSERT_TRUE(gcm.set_key(key.data()));
      // Filling with 0xEE means any unwritten byte would make the output differ from `plain`.
      Bytes opened(size, 0xEE);
      ASSERT_TRUE(gcm.open(nonce.data(), ad.data(), ad.size(), fast.body.data(), size, fast.tag.data(), opened.data()));
      ASSERT_EQ(opened, plain);
      // One bit flipped in the AD, the body or the tag, at a place that moves with the seed.
      const std::size_t total = ad_size + size + AesGcm128::kTagSize;
      // Positions run over AD, then body, then tag, and total - 1 is always the tag's last byte.
      // Example: with ad 12, size 0 and seed 2, total is 28, and position 17 lands in tag byte 5.
      for (std::size_t at : {seed % total, (seed * 7 + 3) % total, total - 1}) {
        Bytes a = ad, body = fast.body, tag = fast.tag;
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << (at % 8));
        if (at < ad_size) a[at] ^= bit;
        else if (at < ad_size + size) body[at - ad_size] ^= bit;
        else tag[at - ad_size - size] ^= bit;
        Bytes untouched(size, 0xEE);
        EXPECT_FALSE(gcm.open(nonce.data(), a.data(), a.size(), body.data(), size, tag.data(), untouched.data()))
            << "flipped at " << at;
        // A failed open must not have written any part of the body.
        EXPECT_EQ(untouched, Bytes(size, 0xEE));
      }
    }
  }
}

TEST(AesGcmTest, SealsInPlace) {
  if (!AesGcm128::accelerated()) GTEST_SKIP() << "no AES and carry-less multiply instructions here";
  const Bytes key = test::random_bytes(16, 5), nonce = test::random_bytes(12, 6), plain = test::random_bytes(300, 7);
  AesGcm128 gcm;
  ASSERT_TRUE(gcm.set_key(key.data()));
  Bytes buffer = plain, tag(AesGcm128::kTagSize);
  // The output pointer is the input here, and the AD is null with length 0.
  gcm.seal(nonce.data(), nullptr, 0, buffer.data(), buffer.size(), buffer.data(), tag.data());
  // The reference seals a separate copy, so it sees the original plaintext.
  const Sealed reference = seal_mbedtls(key, nonce, {}, plain);
  EXPECT_EQ(buffer, reference.body);
  EXPECT_EQ(tag, reference.tag);
  // An in-place open restores the plaintext in the same buffer.
  ASSERT_TRUE(gcm.open(nonce.data(), nullptr, 0, buffer.data(), buffer.size(), tag.data(), buffer.data()));
  EXPECT_EQ(buffer, plain);
}

}  // namespace
}  // namespace qvn::net
