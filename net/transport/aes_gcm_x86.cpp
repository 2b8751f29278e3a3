// AES-128-GCM's block functions on x86-64: AES-NI for the cipher (eight counter blocks in
// flight), PCLMULQDQ for GHASH in the reflected form of aes_gcm_kernel.h. Four blocks are
// multiplied by H^4..H^1 and summed (three carry-less products each, Karatsuba) before one
// reduction modulo x^128 + x^7 + x^2 + x + 1 (two more carry-less products). The loops over
// blocks and rounds are unrolled. Only these functions are compiled for the instructions; the
// CPU is asked before they are handed out.
#include "net/transport/aes_gcm_kernel.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

#define QVN_AES_TARGET __attribute__((target("aes,pclmul,sse4.1")))

namespace qvn::net::aes_gcm {
namespace {

QVN_AES_TARGET inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
QVN_AES_TARGET inline void store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

QVN_AES_TARGET inline __m128i reversed(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

struct RoundKeys {
  __m128i k[11];
};

QVN_AES_TARGET inline RoundKeys round_keys(const Key& key) {
  RoundKeys r;
#pragma GCC unroll 16
  for (int i = 0; i < 11; ++i) r.k[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(key.round[i]));
  return r;
}

// Encrypts N blocks side by side, round by round.
template <int N>
QVN_AES_TARGET inline void encrypt_blocks(const RoundKeys& r, __m128i* b) {
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) b[i] = _mm_xor_si128(b[i], r.k[0]);
#pragma GCC unroll 16
  for (int round = 1; round < 10; ++round) {
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) b[i] = _mm_aesenc_si128(b[i], r.k[round]);
  }
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) b[i] = _mm_aesenclast_si128(b[i], r.k[10]);
}

// The next N counter blocks; `c` holds the counter block byte-reversed, so that its block
// number is the lowest 32-bit lane.
template <int N>
QVN_AES_TARGET inline void next_counters(__m128i& c, __m128i* b) {
  const __m128i one = _mm_set_epi32(0, 0, 0, 1);
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    b[i] = reversed(c);
    c = _mm_add_epi32(c, one);
  }
}

template <int N>
QVN_AES_TARGET inline void ctr_blocks(const RoundKeys& r, __m128i& c, const std::uint8_t* in, std::uint8_t* out) {
  __m128i b[N];
  next_counters<N>(c, b);
  encrypt_blocks<N>(r, b);
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) store(out + 16 * i, _mm_xor_si128(b[i], load(in + 16 * i)));
}

QVN_AES_TARGET void encrypt_block(const Key& key, const std::uint8_t* in, std::uint8_t* out) {
  const RoundKeys r = round_keys(key);
  __m128i b = load(in);
  encrypt_blocks<1>(r, &b);
  store(out, b);
}

QVN_AES_TARGET void ctr(const Key& key, const std::uint8_t* counter, const std::uint8_t* in, std::size_t size,
                        std::uint8_t* out) {
  const RoundKeys r = round_keys(key);
  __m128i c = reversed(load(counter));
  for (; size >= 128; size -= 128, in += 128, out += 128) ctr_blocks<8>(r, c, in, out);
  for (; size >= 64; size -= 64, in += 64, out += 64) ctr_blocks<4>(r, c, in, out);
  if (size == 0) return;
  // The last blocks, up to four, the last one partial perhaps.
  __m128i b[4];
  next_counters<4>(c, b);
  encrypt_blocks<4>(r, b);
  int i = 0;
  for (; size >= 16; size -= 16, in += 16, out += 16, ++i) store(out, _mm_xor_si128(b[i], load(in)));
  if (size == 0) return;
  alignas(16) std::uint8_t stream[16];
  store(stream, b[i]);
  for (std::size_t j = 0; j < size; ++j) out[j] = static_cast<std::uint8_t>(in[j] ^ stream[j]);
}

// An unreduced product: low and high halves and the Karatsuba middle term.
struct Wide {
  __m128i lo = _mm_setzero_si128(), mid = _mm_setzero_si128(), hi = _mm_setzero_si128();
};

// w += a * h, `h_halves` holding h's two halves XORed (in both lanes).
QVN_AES_TARGET inline void multiply_add(Wide& w, __m128i a, __m128i h, __m128i h_halves) {
  w.lo = _mm_xor_si128(w.lo, _mm_clmulepi64_si128(a, h, 0x00));
  w.hi = _mm_xor_si128(w.hi, _mm_clmulepi64_si128(a, h, 0x11));
  const __m128i a_halves = _mm_xor_si128(a, _mm_shuffle_epi32(a, 0x4E));
  w.mid = _mm_xor_si128(w.mid, _mm_clmulepi64_si128(a_halves, h_halves, 0x00));
}

QVN_AES_TARGET inline __m128i reduce(const Wide& w) {
  // The 256-bit product [hi:lo]; `lo` holds the terms x^128..x^255.
  const __m128i mid = _mm_xor_si128(w.mid, _mm_xor_si128(w.lo, w.hi));
  __m128i lo = _mm_xor_si128(w.lo, _mm_slli_si128(mid, 8));
  __m128i hi = _mm_xor_si128(w.hi, _mm_srli_si128(mid, 8));
  // x^(128+m) = x^m (1 + x + x^2 + x^7): each bit of `lo` comes back 128 bits up (into `hi`)
  // and also 127, 126 and 121 bits up, which is a carry-less product by the constant with bits
  // 63, 62 and 57 moved up by 64. The lower 64-bit lane goes first, as its product reaches
  // into the upper lane of `lo`; the upper lane's product lands in `hi` whole.
  const __m128i fold = _mm_set_epi64x(0, static_cast<long long>(0xC200000000000000ull));
  const __m128i low_lane = _mm_clmulepi64_si128(lo, fold, 0x00);
  lo = _mm_xor_si128(lo, _mm_slli_si128(low_lane, 8));
  hi = _mm_xor_si128(hi, _mm_xor_si128(_mm_srli_si128(low_lane, 8), lo));
  return _mm_xor_si128(hi, _mm_clmulepi64_si128(lo, fold, 0x01));
}

QVN_AES_TARGET inline __m128i load_aligned(const std::uint8_t* p) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(p));
}

QVN_AES_TARGET void prepare(Key& key) {
  alignas(16) std::uint8_t block[16] = {};
  encrypt_block(key, block, block);
  const __m128i h = reversed(load(block));
  std::memset(block, 0, sizeof block);
  __m128i power = h;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      Wide w;
      multiply_add(w, power, load_aligned(key.h[0]), load_aligned(key.h_halves[0]));
      power = reduce(w);
    }
    _mm_store_si128(reinterpret_cast<__m128i*>(key.h[i]), power);
    divide_by_x(key.h[i]);
    const __m128i stored = load_aligned(key.h[i]);
    _mm_store_si128(reinterpret_cast<__m128i*>(key.h_halves[i]),
                    _mm_xor_si128(stored, _mm_shuffle_epi32(stored, 0x4E)));
  }
}

// Folds `size` bytes (the last block padded with zeros) into `y`, four blocks per reduction.
QVN_AES_TARGET inline __m128i fold(__m128i y, const std::uint8_t* data, std::size_t size, const __m128i* h,
                                   const __m128i* halves) {
  for (; size >= 64; size -= 64, data += 64) {
    Wide w;
    multiply_add(w, _mm_xor_si128(y, reversed(load(data))), h[3], halves[3]);
    multiply_add(w, reversed(load(data + 16)), h[2], halves[2]);
    multiply_add(w, reversed(load(data + 32)), h[1], halves[1]);
    multiply_add(w, reversed(load(data + 48)), h[0], halves[0]);
    y = reduce(w);
  }
  for (; size > 0; size -= size < 16 ? size : 16, data += 16) {
    __m128i block;
    if (size >= 16) {
      block = load(data);
    } else {
      alignas(16) std::uint8_t padded[16] = {};
      std::memcpy(padded, data, size);
      block = load(padded);
    }
    Wide w;
    multiply_add(w, _mm_xor_si128(y, reversed(block)), h[0], halves[0]);
    y = reduce(w);
  }
  return y;
}

QVN_AES_TARGET void ghash(const Key& key, const std::uint8_t* ad, std::size_t ad_size, const std::uint8_t* text,
                          std::size_t size, std::uint8_t* s) {
  __m128i h[4], halves[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    h[i] = load_aligned(key.h[i]);
    halves[i] = load_aligned(key.h_halves[i]);
  }
  __m128i y = fold(_mm_setzero_si128(), ad, ad_size, h, halves);
  y = fold(y, text, size, h, halves);
  // The lengths block (both lengths in bits, big-endian) is, reversed, these two lanes.
  Wide w;
  const __m128i lengths = _mm_set_epi64x(static_cast<long long>(ad_size * 8), static_cast<long long>(size * 8));
  multiply_add(w, _mm_xor_si128(y, lengths), h[0], halves[0]);
  store(s, reversed(reduce(w)));
}

bool cpu_has_instructions() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("aes") && __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

constexpr Kernel kX86{encrypt_block, prepare, ctr, ghash};

}  // namespace

const Kernel* x86_kernel() { return cpu_has_instructions() ? &kX86 : nullptr; }

}  // namespace qvn::net::aes_gcm

#else

namespace qvn::net::aes_gcm {
const Kernel* x86_kernel() { return nullptr; }
}  // namespace qvn::net::aes_gcm

#endif
