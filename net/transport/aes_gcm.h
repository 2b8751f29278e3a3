// AES-128-GCM with 96-bit nonces and 16-byte tags on the CPU's own instructions: AES-NI with
// PCLMULQDQ on x86-64, the ARMv8 AES and PMULL instructions on arm64. Keyed once (the round
// keys, then H and its powers H^2..H^4, so that GHASH folds four blocks per reduction); each
// seal or open is then one call. Where the CPU lacks the instructions nothing is keyed:
// accelerated() says so, set_key() fails, and the caller keeps its portable implementation.
// The key material is wiped when the object goes. One object seals or opens on one thread at a
// time; its calls only read it once keyed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvn::net {

namespace aes_gcm {

// The expanded key: eleven round keys in the byte order of the AES state, and the powers of H
// (H^1 first) in the form the instructions multiply them, with the XOR of each one's two
// 64-bit halves.
struct Key {
  alignas(16) std::uint8_t round[11][16];
  alignas(16) std::uint8_t h[4][16];
  alignas(16) std::uint8_t h_halves[4][16];
};

struct Kernel;  // one instruction set's block functions (aes_gcm_kernel.h)

}  // namespace aes_gcm

class AesGcm128 {
 public:
  static constexpr std::size_t kKeySize = 16, kNonceSize = 12, kTagSize = 16;

  // Whether this CPU has the instructions this class needs.
  static bool accelerated();

  AesGcm128() = default;
  AesGcm128(const AesGcm128&) = delete;
  AesGcm128& operator=(const AesGcm128&) = delete;
  ~AesGcm128();  // wipes the round keys and the powers of H

  // Keys from kKeySize bytes; false, nothing keyed, when the CPU lacks the instructions.
  bool set_key(const std::uint8_t* key);
  bool keyed() const { return kernel_ != nullptr; }

  // Encrypts `size` bytes of `in` into `out` (the same buffer or apart) and writes the tag of
  // `ad` and the ciphertext to `tag`.
  void seal(const std::uint8_t* nonce, const std::uint8_t* ad, std::size_t ad_size, const std::uint8_t* in,
            std::size_t size, std::uint8_t* out, std::uint8_t* tag) const;
  // Checks `tag` against `ad` and the ciphertext `in` (in constant time), then decrypts into
  // `out`; false, with `out` untouched, when the tag does not match.
  bool open(const std::uint8_t* nonce, const std::uint8_t* ad, std::size_t ad_size, const std::uint8_t* in,
            std::size_t size, const std::uint8_t* tag, std::uint8_t* out) const;

 private:
  void tag_of(const std::uint8_t* nonce, const std::uint8_t* ad, std::size_t ad_size, const std::uint8_t* cipher,
              std::size_t size, std::uint8_t* tag) const;

  aes_gcm::Key key_{};
  const aes_gcm::Kernel* kernel_ = nullptr;
};

}  // namespace qvn::net
