// Privacy of one carrier connection: an ephemeral X25519 key pair per connection, a key and a
// nonce base for each direction derived with HKDF-SHA256 (both through Mbed TLS's PSA API), and
// the AEAD that seals every datagram after the handshake. The AEAD of each direction is keyed
// once when the keys are agreed, so a datagram costs no key schedule and no copy of its buffers:
// AES-128-GCM through AesGcm128 (aes_gcm.h: the CPU's AES and carry-less multiply instructions)
// where the CPU has them, else through Mbed TLS's mbedtls_gcm context; ChaCha20-Poly1305 through
// mbedtls_chachapoly. The bytes on the wire are the same either way.
//
// A sealed datagram keeps its first bytes (the 12-byte header) readable and authenticated, then
// carries the sender's 64-bit counter (little-endian, also authenticated), the sealed body and a
// 16-byte tag. The nonce is the direction's nonce base with the counter XORed into its last 8
// bytes; every datagram takes the next counter, a resend too. The receiver keeps a window of the
// last 2048 counters and opens each counter once; only a datagram that verifies moves it.
//
// Threads: Mbed TLS is built with its threading layer (common/psa.h), so its key store and
// random generator take their own locks and different connections agree on different threads
// in parallel, beside the TLS sessions. The two keyed ciphers of a LinkSeal are its own and
// take no lock: one LinkSeal may seal on one thread while it opens on another (each direction
// has its own context and state); two seals or two opens of the same LinkSeal at once are not
// allowed, nor its destruction during either. In the UDP carrier every seal and open of a
// connection runs with the carrier's lock held: opens on its worker thread, seals there too
// (acknowledgements, resends, timers) or on the thread that calls send() or send_side().
// The X25519 private key lives in the key store and is destroyed with its KeyPair; with their
// LinkSeal go the keyed ciphers (AesGcm128's round keys and powers of H wiped, the Mbed TLS
// contexts freed, which zeroises them) and the nonce bases (wiped); the derived key bytes are
// wiped as soon as the ciphers are keyed. Nothing here logs key material.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/result.h"

namespace qvn::net {

inline constexpr std::size_t kPublicKeySize = 32;
inline constexpr std::size_t kSealCounterSize = 8;
inline constexpr std::size_t kSealTagSize = 16;
inline constexpr std::size_t kSealOverhead = kSealCounterSize + kSealTagSize;
inline constexpr std::uint64_t kReplayWindow = 2048;  // counters a receiver remembers

// The AEADs a connection can seal with; kAesGcm is the carrier's (measured faster here).
enum class Cipher { kAesGcm, kChaChaPoly };

using PublicKey = std::array<std::uint8_t, kPublicKeySize>;

// One side's ephemeral X25519 key pair; the private half never leaves the key store.
class KeyPair {
 public:
  // A fresh pair, or why the library failed.
  static Result<KeyPair> generate();
  // Test aid: the pair of a known 32-byte private key.
  static Result<KeyPair> from_private(const std::uint8_t* key);
  KeyPair(KeyPair&& other) noexcept;
  KeyPair& operator=(KeyPair&& other) noexcept;
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;
  ~KeyPair();  // destroys the private key

  const PublicKey& public_key() const { return public_; }

 private:
  KeyPair() = default;
  friend class LinkSeal;
  std::uint32_t id_ = 0;  // PSA key id, 0: none
  PublicKey public_{};
};

// Both directions of one connection.
class LinkSeal {
 public:
  // X25519 of `own` with `peer`, then HKDF-SHA256 with `session_secret` as the salt (may be
  // empty), the shared secret as the input and both public keys (the lower first) in the info.
  // A failure when the peer's key is unusable (the same as the own one, or a point that gives no
  // shared secret) or the library fails.
  static Result<std::unique_ptr<LinkSeal>> agree(const KeyPair& own, const PublicKey& peer,
                                                 const std::vector<std::uint8_t>& session_secret, Cipher cipher);
  LinkSeal(const LinkSeal&) = delete;
  LinkSeal& operator=(const LinkSeal&) = delete;
  ~LinkSeal();  // wipes both keyed ciphers and the nonce bases

  // Seals `size` bytes of `in` whose first `clear` stay readable: `out` (room for size +
  // kSealOverhead, not overlapping `in`) gets them, the next counter, the sealed rest and the
  // tag. Returns the sealed size, or 0 when the library fails.
  std::size_t seal(const std::uint8_t* in, std::size_t clear, std::size_t size, std::uint8_t* out);
  // Opens a datagram the peer sealed with the same `clear`: `out` (room for `size`, not
  // overlapping `in`) gets the readable bytes and the opened body. The opened size, or nothing
  // when it does not verify or its counter is outside the window or was opened before; nothing
  // changes then.
  std::optional<std::size_t> open(const std::uint8_t* in, std::size_t clear, std::size_t size, std::uint8_t* out);

  const char* cipher_name() const;  // "AES-128-GCM" or "ChaCha20-Poly1305"
  std::uint64_t sealed() const { return send_counter_; }

 private:
  struct Direction;  // one direction's keyed cipher and nonce base (seal.cpp)

  LinkSeal();
  bool seen(std::uint64_t counter) const;
  void mark(std::uint64_t counter);

  Cipher cipher_ = Cipher::kAesGcm;
  std::unique_ptr<Direction> send_, receive_;
  std::uint64_t send_counter_ = 0;
  // Receive window: `top_` is one past the highest counter opened (0: none yet); bit c % 2048
  // of `window_` is set when counter c (within the window) was opened.
  std::uint64_t top_ = 0;
  std::array<std::uint64_t, kReplayWindow / 64> window_{};
};

}  // namespace qvn::net
