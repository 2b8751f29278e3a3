// AES-128-GCM's block functions on arm64: AESE/AESMC for the cipher (eight counter blocks in
// flight), PMULL for GHASH in the reflected form of aes_gcm_kernel.h, as on x86-64
// (aes_gcm_x86.cpp): four blocks multiplied by H^4..H^1 and summed before one reduction modulo
// x^128 + x^7 + x^2 + x + 1. Only these functions are compiled for the cryptographic extension;
// the kernel's HWCAP bits are asked before they are handed out.
#include "net/transport/aes_gcm_kernel.h"

#if defined(__aarch64__)

#include <arm_neon.h>
#include <asm/hwcap.h>
#include <sys/auxv.h>

#include <cstring>

#define QVN_AES_TARGET __attribute__((target("+crypto")))

namespace qvn::net::aes_gcm {
namespace {

QVN_AES_TARGET inline uint8x16_t reversed(uint8x16_t v) {
  const uint8x16_t swapped = vrev64q_u8(v);
  return vextq_u8(swapped, swapped, 8);
}

struct RoundKeys {
  uint8x16_t k[11];
};

QVN_AES_TARGET inline RoundKeys round_keys(const Key& key) {
  RoundKeys r;
#pragma GCC unroll 16
  for (int i = 0; i < 11; ++i) r.k[i] = vld1q_u8(key.round[i]);
  return r;
}

// Encrypts N blocks side by side: AESE is AddRoundKey, SubBytes and ShiftRows, AESMC
// MixColumns; the last round has no MixColumns and ends with the last round key.
template <int N>
QVN_AES_TARGET inline void encrypt_blocks(const RoundKeys& r, uint8x16_t* b) {
#pragma GCC unroll 16
  for (int round = 0; round < 9; ++round) {
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) b[i] = vaesmcq_u8(vaeseq_u8(b[i], r.k[round]));
  }
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) b[i] = veorq_u8(vaeseq_u8(b[i], r.k[9]), r.k[10]);
}

// The next N counter blocks; `c` holds the counter block byte-reversed, so that its block
// number is the lowest 32-bit lane.
template <int N>
QVN_AES_TARGET inline void next_counters(uint32x4_t& c, uint8x16_t* b) {
  const uint32x4_t one = {1, 0, 0, 0};
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    b[i] = reversed(vreinterpretq_u8_u32(c));
    c = vaddq_u32(c, one);
  }
}

template <int N>
QVN_AES_TARGET inline void ctr_blocks(const RoundKeys& r, uint32x4_t& c, const std::uint8_t* in, std::uint8_t* out) {
  uint8x16_t b[N];
  next_counters<N>(c, b);
  encrypt_blocks<N>(r, b);
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) vst1q_u8(out + 16 * i, veorq_u8(b[i], vld1q_u8(in + 16 * i)));
}

QVN_AES_TARGET void encrypt_block(const Key& key, const std::uint8_t* in, std::uint8_t* out) {
  const RoundKeys r = round_keys(key);
  uint8x16_t b = vld1q_u8(in);
  encrypt_blocks<1>(r, &b);
  vst1q_u8(out, b);
}

QVN_AES_TARGET void ctr(const Key& key, const std::uint8_t* counter, const std::uint8_t* in, std::size_t size,
                        std::uint8_t* out) {
  const RoundKeys r = round_keys(key);
  uint32x4_t c = vreinterpretq_u32_u8(reversed(vld1q_u8(counter)));
  for (; size >= 128; size -= 128, in += 128, out += 128) ctr_blocks<8>(r, c, in, out);
  for (; size >= 64; size -= 64, in += 64, out += 64) ctr_blocks<4>(r, c, in, out);
  if (size == 0) return;
  // The last blocks, up to four, the last one partial perhaps.
  uint8x16_t b[4];
  next_counters<4>(c, b);
  encrypt_blocks<4>(r, b);
  int i = 0;
  for (; size >= 16; size -= 16, in += 16, out += 16, ++i) vst1q_u8(out, veorq_u8(b[i], vld1q_u8(in)));
  if (size == 0) return;
  std::uint8_t stream[16];
  vst1q_u8(stream, b[i]);
  for (std::size_t j = 0; j < size; ++j) out[j] = static_cast<std::uint8_t>(in[j] ^ stream[j]);
}

// An unreduced product: low and high halves and the Karatsuba middle term.
struct Wide {
  uint64x2_t lo = vdupq_n_u64(0), mid = vdupq_n_u64(0), hi = vdupq_n_u64(0);
};

QVN_AES_TARGET inline uint64x2_t multiply(std::uint64_t a, std::uint64_t b) {
  return vreinterpretq_u64_p128(vmull_p64(a, b));
}

// w += a * h, `h_halves` holding h's two halves XORed (in both lanes).
QVN_AES_TARGET inline void multiply_add(Wide& w, uint64x2_t a, uint64x2_t h, uint64x2_t h_halves) {
  w.lo = veorq_u64(w.lo, multiply(vgetq_lane_u64(a, 0), vgetq_lane_u64(h, 0)));
  w.hi = veorq_u64(w.hi, vreinterpretq_u64_p128(vmull_high_p64(vreinterpretq_p64_u64(a), vreinterpretq_p64_u64(h))));
  const uint64x2_t a_halves = veorq_u64(a, vextq_u64(a, a, 1));
  w.mid = veorq_u64(w.mid, multiply(vgetq_lane_u64(a_halves, 0), vgetq_lane_u64(h_halves, 0)));
}

// [x1:x0] as [x0:0] and as [0:x1]: the 64-bit lane moves up or down.
QVN_AES_TARGET inline uint64x2_t lane_up(uint64x2_t v) { return vextq_u64(vdupq_n_u64(0), v, 1); }
QVN_AES_TARGET inline uint64x2_t lane_down(uint64x2_t v) { return vextq_u64(v, vdupq_n_u64(0), 1); }

// The reduction of aes_gcm_x86.cpp: the lower lane of `lo` folds first (its product by the
// constant reaches into the upper lane), then the upper lane, and `lo` itself into `hi`.
QVN_AES_TARGET inline uint64x2_t reduce(const Wide& w) {
  const uint64x2_t mid = veorq_u64(w.mid, veorq_u64(w.lo, w.hi));
  uint64x2_t lo = veorq_u64(w.lo, lane_up(mid));
  uint64x2_t hi = veorq_u64(w.hi, lane_down(mid));
  constexpr std::uint64_t kFold = 0xC200000000000000ull;
  const uint64x2_t low_lane = multiply(vgetq_lane_u64(lo, 0), kFold);
  lo = veorq_u64(lo, lane_up(low_lane));
  hi = veorq_u64(hi, veorq_u64(lane_down(low_lane), lo));
  return veorq_u64(hi, multiply(vgetq_lane_u64(lo, 1), kFold));
}

QVN_AES_TARGET inline uint64x2_t load_reversed(const std::uint8_t* p) {
  return vreinterpretq_u64_u8(reversed(vld1q_u8(p)));
}
QVN_AES_TARGET inline uint64x2_t load_lanes(const std::uint8_t* p) {
  return vreinterpretq_u64_u8(vld1q_u8(p));
}

QVN_AES_TARGET void prepare(Key& key) {
  std::uint8_t block[16] = {};
  encrypt_block(key, block, block);
  uint64x2_t power = load_reversed(block);
  std::memset(block, 0, sizeof block);
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      Wide w;
      multiply_add(w, power, load_lanes(key.h[0]), load_lanes(key.h_halves[0]));
      power = reduce(w);
    }
    vst1q_u8(key.h[i], vreinterpretq_u8_u64(power));
    divide_by_x(key.h[i]);
    const uint64x2_t stored = load_lanes(key.h[i]);
    vst1q_u8(key.h_halves[i], vreinterpretq_u8_u64(veorq_u64(stored, vextq_u64(stored, stored, 1))));
  }
}

// Folds `size` bytes (the last block padded with zeros) into `y`, four blocks per reduction.
QVN_AES_TARGET inline uint64x2_t fold(uint64x2_t y, const std::uint8_t* data, std::size_t size, const uint64x2_t* h,
                                      const uint64x2_t* halves) {
  for (; size >= 64; size -= 64, data += 64) {
    Wide w;
    multiply_add(w, veorq_u64(y, load_reversed(data)), h[3], halves[3]);
    multiply_add(w, load_reversed(data + 16), h[2], halves[2]);
    multiply_add(w, load_reversed(data + 32), h[1], halves[1]);
    multiply_add(w, load_reversed(data + 48), h[0], halves[0]);
    y = reduce(w);
  }
  for (; size > 0; size -= size < 16 ? size : 16, data += 16) {
    uint64x2_t block;
    if (size >= 16) {
      block = load_reversed(data);
    } else {
      std::uint8_t padded[16] = {};
      std::memcpy(padded, data, size);
      block = load_reversed(padded);
    }
    Wide w;
    multiply_add(w, veorq_u64(y, block), h[0], halves[0]);
    y = reduce(w);
  }
  return y;
}

QVN_AES_TARGET void ghash(const Key& key, const std::uint8_t* ad, std::size_t ad_size, const std::uint8_t* text,
                          std::size_t size, std::uint8_t* s) {
  uint64x2_t h[4], halves[4];
  for (int i = 0; i < 4; ++i) {
    h[i] = load_lanes(key.h[i]);
    halves[i] = load_lanes(key.h_halves[i]);
  }
  uint64x2_t y = fold(vdupq_n_u64(0), ad, ad_size, h, halves);
  y = fold(y, text, size, h, halves);
  // The lengths block (both lengths in bits, big-endian) is, reversed, these two lanes.
  const uint64x2_t lengths = vcombine_u64(vcreate_u64(size * 8), vcreate_u64(ad_size * 8));
  Wide w;
  multiply_add(w, veorq_u64(y, lengths), h[0], halves[0]);
  vst1q_u8(s, reversed(vreinterpretq_u8_u64(reduce(w))));
}

constexpr Kernel kArm64{encrypt_block, prepare, ctr, ghash};

}  // namespace

const Kernel* arm64_kernel() {
  const unsigned long hwcap = getauxval(AT_HWCAP);
  return (hwcap & HWCAP_AES) != 0 && (hwcap & HWCAP_PMULL) != 0 ? &kArm64 : nullptr;
}

}  // namespace qvn::net::aes_gcm

#else

namespace qvn::net::aes_gcm {
const Kernel* arm64_kernel() { return nullptr; }
}  // namespace qvn::net::aes_gcm

#endif
