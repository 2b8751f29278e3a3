// The block functions AES-128-GCM needs from one instruction set (aes_gcm_x86.cpp,
// aes_gcm_arm64.cpp); aes_gcm.cpp frames them into seal and open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "net/transport/aes_gcm.h"

namespace qvn::net::aes_gcm {

struct Kernel {
  // Encrypts one 16-byte block with the round keys.
  void (*encrypt_block)(const Key& key, const std::uint8_t* in, std::uint8_t* out);
  // Fills key.h and key.h_halves (H = the encrypted zero block, then H^2, H^3, H^4) from the
  // round keys.
  void (*prepare)(Key& key);
  // XORs `size` bytes of `in` into `out` with the key stream of the counter blocks from
  // `counter` on (16 bytes; its last four, big-endian, count up modulo 2^32).
  void (*ctr)(const Key& key, const std::uint8_t* counter, const std::uint8_t* in, std::size_t size,
              std::uint8_t* out);
  // Writes to `s` the GHASH of the AD and the text, each padded with zeros to whole blocks,
  // then of the block of both lengths in bits.
  void (*ghash)(const Key& key, const std::uint8_t* ad, std::size_t ad_size, const std::uint8_t* text,
                std::size_t size, std::uint8_t* s);
};

// GHASH's field elements in the kernels' reflected form: the block's bytes reversed, so that the
// element is a 128-bit integer (two little-endian 64-bit lanes) whose bit 127 is the
// coefficient of x^0 and bit 0 that of x^127. The carry-less product of two such integers is
// then the 256-bit reflected product shifted down one bit; the kernels keep the powers of H
// multiplied by x^-1, which makes up for it. This is that step, on a stored element: the
// integer one bit up, and a term x^0 pushed out comes back as x^-1 = x^127 + x^6 + x + 1.
inline void divide_by_x(std::uint8_t* element) {
  std::uint64_t lane[2];
  std::memcpy(lane, element, sizeof lane);
  const std::uint64_t carry = 0 - (lane[1] >> 63);
  lane[1] = (lane[1] << 1 | lane[0] >> 63) ^ (carry & 0xC200000000000000ull);
  lane[0] = lane[0] << 1 ^ (carry & 1);
  std::memcpy(element, lane, sizeof lane);
}

// The instruction set's functions, or nullptr when this CPU (or this build's architecture)
// lacks them.
const Kernel* x86_kernel();
const Kernel* arm64_kernel();

}  // namespace qvn::net::aes_gcm
