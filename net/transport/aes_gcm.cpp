// AES-128-GCM framing over one instruction set's block functions: the AES-128 key expansion,
// the pre-counter block of a 96-bit nonce, the tag (the encrypted pre-counter block XOR the
// GHASH of the padded AD, the padded ciphertext and both lengths in bits) and its check.
#include "net/transport/aes_gcm.h"

#include <mbedtls/platform_util.h>

#include <cstring>

#include "net/transport/aes_gcm_kernel.h"

namespace qvn::net {
namespace {

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1, without branches on the operands.
std::uint8_t gf_mul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t product = 0;
  for (int i = 0; i < 8; ++i) {
    product ^= static_cast<std::uint8_t>(a & -(b & 1));
    a = static_cast<std::uint8_t>((a << 1) ^ (0x1B & -(a >> 7)));
    b >>= 1;
  }
  return product;
}

std::uint8_t rotate_left(std::uint8_t v, int n) { return static_cast<std::uint8_t>((v << n) | (v >> (8 - n))); }

// The S-box: the multiplicative inverse (x^254, 0 for 0) through the affine map.
std::uint8_t sub_byte(std::uint8_t x) {
  std::uint8_t inverse = 1, power = x;
  for (int bit = 1; bit < 8; ++bit) {  // 254 = 0b11111110
    power = gf_mul(power, power);
    inverse = gf_mul(inverse, power);
  }
  return static_cast<std::uint8_t>(inverse ^ rotate_left(inverse, 1) ^ rotate_left(inverse, 2) ^
                                   rotate_left(inverse, 3) ^ rotate_left(inverse, 4) ^ 0x63);
}

// The key expansion of AES-128 into eleven round keys of four words each.
void expand_key(const std::uint8_t* key, std::uint8_t (*round)[16]) {
  std::uint8_t* w = &round[0][0];
  std::memcpy(w, key, 16);
  std::uint8_t rcon = 1;
  for (int i = 4; i < 44; ++i) {
    std::uint8_t t[4];
    std::memcpy(t, w + 4 * (i - 1), 4);
    if (i % 4 == 0) {
      const std::uint8_t first = t[0];
      t[0] = static_cast<std::uint8_t>(sub_byte(t[1]) ^ rcon);
      t[1] = sub_byte(t[2]);
      t[2] = sub_byte(t[3]);
      t[3] = sub_byte(first);
      rcon = gf_mul(rcon, 2);
    }
    for (int j = 0; j < 4; ++j) w[4 * i + j] = static_cast<std::uint8_t>(w[4 * (i - 4) + j] ^ t[j]);
    mbedtls_platform_zeroize(t, sizeof t);
  }
}

const aes_gcm::Kernel* kernel_here() {
  if (const aes_gcm::Kernel* k = aes_gcm::x86_kernel()) return k;
  return aes_gcm::arm64_kernel();
}

// The counter block of a 96-bit nonce: the nonce, then the 32-bit block number.
void counter_block(const std::uint8_t* nonce, std::uint8_t number, std::uint8_t* block) {
  std::memcpy(block, nonce, AesGcm128::kNonceSize);
  block[12] = block[13] = block[14] = 0;
  block[15] = number;
}

}  // namespace

bool AesGcm128::accelerated() { return kernel_here() != nullptr; }

AesGcm128::~AesGcm128() { mbedtls_platform_zeroize(&key_, sizeof key_); }

bool AesGcm128::set_key(const std::uint8_t* key) {
  const aes_gcm::Kernel* kernel = kernel_here();
  if (kernel == nullptr) return false;
  expand_key(key, key_.round);
  kernel->prepare(key_);
  kernel_ = kernel;
  return true;
}

void AesGcm128::tag_of(const std::uint8_t* nonce, const std::uint8_t* ad, std::size_t ad_size,
                       const std::uint8_t* cipher, std::size_t size, std::uint8_t* tag) const {
  std::uint8_t s[16], j0[16];
  kernel_->ghash(key_, ad, ad_size, cipher, size, s);
  counter_block(nonce, 1, j0);
  kernel_->encrypt_block(key_, j0, j0);
  std::uint64_t a[2], b[2];
  std::memcpy(a, s, sizeof a);
  std::memcpy(b, j0, sizeof b);
  a[0] ^= b[0];
  a[1] ^= b[1];
  std::memcpy(tag, a, sizeof a);
  // The GHASH of chosen bytes tells of H; the encrypted counter block, with a tag, too.
  mbedtls_platform_zeroize(s, sizeof s);
  mbedtls_platform_zeroize(j0, sizeof j0);
  mbedtls_platform_zeroize(b, sizeof b);
}

void AesGcm128::seal(const std::uint8_t* nonce, const std::uint8_t* ad, std::size_t ad_size, const std::uint8_t* in,
                     std::size_t size, std::uint8_t* out, std::uint8_t* tag) const {
  std::uint8_t counter[16];
  counter_block(nonce, 2, counter);
  kernel_->ctr(key_, counter, in, size, out);
  tag_of(nonce, ad, ad_size, out, size, tag);
}

bool AesGcm128::open(const std::uint8_t* nonce, const std::uint8_t* ad, std::size_t ad_size, const std::uint8_t* in,
                     std::size_t size, const std::uint8_t* tag, std::uint8_t* out) const {
  std::uint8_t expected[kTagSize];
  tag_of(nonce, ad, ad_size, in, size, expected);
  // Compared whole, in the same time wherever they differ.
  std::uint64_t a[2], b[2];
  std::memcpy(a, expected, sizeof a);
  std::memcpy(b, tag, sizeof b);
  const bool differs = ((a[0] ^ b[0]) | (a[1] ^ b[1])) != 0;
  mbedtls_platform_zeroize(expected, sizeof expected);
  mbedtls_platform_zeroize(a, sizeof a);
  if (differs) return false;
  std::uint8_t counter[16];
  counter_block(nonce, 2, counter);
  kernel_->ctr(key_, counter, in, size, out);
  return true;
}

}  // namespace qvn::net
