// X25519 and HKDF-SHA256 of a private carrier connection through Mbed TLS's PSA API, and its
// AEAD through one keyed cipher per direction: AES-128-GCM on the CPU's instructions where it
// has them (aes_gcm.h), else Mbed TLS's GCM; ChaCha20-Poly1305 through Mbed TLS.
#include "net/transport/seal.h"

#include "common/psa.h"
#include "net/transport/aes_gcm.h"

#include <mbedtls/chachapoly.h>
#include <mbedtls/gcm.h>
#include <mbedtls/platform_util.h>
#include <psa/crypto.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace qvn::net {
namespace {

// The HKDF info starts with this label without its terminating NUL (the copies below use sizeof
// kInfoLabel - 1), so both sides must use the same text byte for byte.
constexpr char kInfoLabel[] = "vantorell carrier keys 1";

std::string psa_error(const char* what, psa_status_t status) {
  return std::string(what) + " failed (PSA error " + std::to_string(static_cast<int>(status)) + ")";
}

// These are the key lengths of AES-128 and ChaCha20. Each direction's part of the HKDF output is
// this size plus a 12-byte nonce base: 28 bytes for AES-GCM, 44 for ChaCha20-Poly1305.
std::size_t key_size(Cipher c) { return c == Cipher::kAesGcm ? 16 : 32; }

void nonce_for(const std::array<std::uint8_t, 12>& base, std::uint64_t counter, std::uint8_t* nonce) {
  std::memcpy(nonce, base.data(), 12);
  // The counter is XORed little-endian into bytes 4 to 11, and bytes 0 to 3 stay the base's.
  // Counter 1 flips only the low bit of byte 4, and counter 0x0100 flips the low bit of byte 5.
  // Distinct counters under one base therefore give distinct nonces.
  for (int i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<std::uint8_t>(counter >> (8 * i));
}

// Exports the public half of key `id` into `pair`, which then owns the id; on failure destroys
// the key.
Status adopt_key(psa_key_id_t id, std::uint32_t* pair_id, PublicKey* public_key) {
  std::size_t length = 0;
  const psa_status_t status = psa_export_public_key(id, public_key->data(), public_key->size(), &length);
  // A short export counts as a failure too: a pair must always carry exactly 32 public bytes.
  if (status != PSA_SUCCESS || length != kPublicKeySize) {
    psa_destroy_key(id);
    return Failure{psa_error("exporting the X25519 public key", status)};
  }
  *pair_id = id;
  return {};
}

psa_key_attributes_t x25519_attributes() {
  psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
  psa_set_key_type(&attributes, PSA_KEY_TYPE_ECC_KEY_PAIR(PSA_ECC_FAMILY_MONTGOMERY));
  psa_set_key_bits(&attributes, 255);
  psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_DERIVE);
  psa_set_key_algorithm(&attributes, PSA_ALG_ECDH);
  return attributes;
}

}  // namespace

// One direction: its cipher, keyed once, and its nonce base. Only the connection's cipher is
// keyed: AES-128-GCM in `fast` when the CPU has the instructions, else in `gcm`. All three are
// wiped when the direction goes (the Mbed TLS contexts by their free, which zeroises them).
struct LinkSeal::Direction {
  Direction() {
    mbedtls_gcm_init(&gcm);
    mbedtls_chachapoly_init(&chachapoly);
  }
  Direction(const Direction&) = delete;
  Direction& operator=(const Direction&) = delete;
  ~Direction() {
    mbedtls_gcm_free(&gcm);
    mbedtls_chachapoly_free(&chachapoly);
    mbedtls_platform_zeroize(nonce_base.data(), nonce_base.size());
  }

  // Keys the context from `key` (the cipher's key size) and takes the 12-byte nonce base that
  // follows it; the Mbed TLS error code, 0 when keyed.
  int set(Cipher cipher, const std::uint8_t* key) {
    std::memcpy(nonce_base.data(), key + key_size(cipher), nonce_base.size());
    if (cipher == Cipher::kChaChaPoly) return mbedtls_chachapoly_setkey(&chachapoly, key);
    // If `fast` refuses the key, Mbed TLS's GCM is keyed instead. seal() and open() choose their
    // path by fast.keyed(), so only one of the two AES contexts ever holds the key.
    return fast.set_key(key) ? 0 : mbedtls_gcm_setkey(&gcm, MBEDTLS_CIPHER_ID_AES, key, 128);
  }

  AesGcm128 fast;
  mbedtls_gcm_context gcm;
  mbedtls_chachapoly_context chachapoly;
  std::array<std::uint8_t, 12> nonce_base{};
};

// Zeroing the source's id leaves exactly one KeyPair owning the PSA key, so only one destructor
// destroys it.
KeyPair::KeyPair(KeyPair&& other) noexcept : id_(other.id_), public_(other.public_) { other.id_ = 0; }

KeyPair& KeyPair::operator=(KeyPair&& other) noexcept {
  if (this != &other) {
    // The key this pair held before is destroyed before it takes the other's; without that it
    // would stay in the key store with no owner.
    if (id_ != 0) psa_destroy_key(id_);
    id_ = other.id_;
    public_ = other.public_;
    other.id_ = 0;
  }
  return *this;
}

KeyPair::~KeyPair() {
  if (id_ != 0) psa_destroy_key(id_);
}

namespace {

// Makes an X25519 key with `create` (generated or imported) and adopts it as a pair's.
template <class Create>
Status make_x25519(const char* what, Create create, std::uint32_t* pair_id, PublicKey* public_key) {
  // The PSA library has to be started before any key call; this is done on every make so that
  // either entry point works first.
  if (const std::int32_t status = start_psa_crypto(); status != PSA_SUCCESS)
    return Failure{psa_error("starting the crypto library", status)};
  const psa_key_attributes_t attributes = x25519_attributes();
  psa_key_id_t id = 0;
  if (const psa_status_t status = create(attributes, &id); status != PSA_SUCCESS) return Failure{psa_error(what, status)};
  return adopt_key(id, pair_id, public_key);
}

}  // namespace

Result<KeyPair> KeyPair::generate() {
  KeyPair pair;
  const auto generate = [](const psa_key_attributes_t& attributes, psa_key_id_t* id) {
    return psa_generate_key(&attributes, id);
  };
  if (Status made = make_x25519("making an X25519 key", generate, &pair.id_, &pair.public_); !made)
    return Failure{made.why()};
  return pair;
}

Result<KeyPair> KeyPair::from_private(const std::uint8_t* key) {
  KeyPair pair;
  const auto import = [key](const psa_key_attributes_t& attributes, psa_key_id_t* id) {
    // kPublicKeySize serves here as the length of the private key too, as both X25519 halves are
    // 32 bytes.
    return psa_import_key(&attributes, key, kPublicKeySize, id);
  };
  if (Status made = make_x25519("importing an X25519 key", import, &pair.id_, &pair.public_); !made)
    return Failure{made.why()};
  return pair;
}

LinkSeal::LinkSeal() : send_(new Direction), receive_(new Direction) {}

Result<std::unique_ptr<LinkSeal>> LinkSeal::agree(const KeyPair& own, const PublicKey& peer,
                                                  const std::vector<std::uint8_t>& session_secret, Cipher cipher) {
  // An id of 0 means a moved-from pair, which has no private key to agree with.
  if (own.id_ == 0) return Failure{"no key pair"};
  if (peer == own.public_) return Failure{"the peer's public key is this side's own"};
  std::uint8_t shared[32];
  std::size_t shared_size = 0;
  psa_status_t status =
      psa_raw_key_agreement(PSA_ALG_ECDH, own.id_, peer.data(), peer.size(), shared, sizeof shared, &shared_size);
  if (status != PSA_SUCCESS || shared_size != sizeof shared ||
      std::all_of(shared, shared + sizeof shared, [](std::uint8_t b) { return b == 0; })) {
    mbedtls_platform_zeroize(shared, sizeof shared);
    return Failure{status != PSA_SUCCESS ? psa_error("the X25519 agreement", status)
                                         : std::string("the peer's public key gives no shared secret")};
  }
  // Info: the label, then both public keys, the lower first; the output holds the lower key's
  // sending direction first (key, nonce base), then the higher one's.
  const bool own_low = own.public_ < peer;
  const PublicKey& low = own_low ? own.public_ : peer;
  const PublicKey& high = own_low ? peer : own.public_;
  std::uint8_t info[sizeof kInfoLabel - 1 + 2 * kPublicKeySize];
  std::memcpy(info, kInfoLabel, sizeof kInfoLabel - 1);
  std::memcpy(info + sizeof kInfoLabel - 1, low.data(), kPublicKeySize);
  std::memcpy(info + sizeof kInfoLabel - 1 + kPublicKeySize, high.data(), kPublicKeySize);
  const std::size_t ks = key_size(cipher);
  // The buffer is sized for the larger cipher (88 bytes); only okm_size bytes are filled, 56 for
  // AES-GCM.
  std::uint8_t okm[2 * (32 + 12)];
  const std::size_t okm_size = 2 * (ks + 12);
  psa_key_derivation_operation_t op = PSA_KEY_DERIVATION_OPERATION_INIT;
  status = psa_key_derivation_setup(&op, PSA_ALG_HKDF(PSA_ALG_SHA_256));
  // An empty session secret is not given to HKDF as a salt at all.
  if (status == PSA_SUCCESS && !session_secret.empty())
    status = psa_key_derivation_input_bytes(&op, PSA_KEY_DERIVATION_INPUT_SALT, session_secret.data(),
                                            session_secret.size());
  if (status == PSA_SUCCESS)
    status = psa_key_derivation_input_bytes(&op, PSA_KEY_DERIVATION_INPUT_SECRET, shared, shared_size);
  if (status == PSA_SUCCESS) status = psa_key_derivation_input_bytes(&op, PSA_KEY_DERIVATION_INPUT_INFO, info, sizeof info);
  if (status == PSA_SUCCESS) status = psa_key_derivation_output_bytes(&op, okm, okm_size);
  // The operation is aborted on success as well, which releases its state whichever step stopped
  // the chain.
  psa_key_derivation_abort(&op);
  mbedtls_platform_zeroize(shared, sizeof shared);
  if (status != PSA_SUCCESS) {
    mbedtls_platform_zeroize(okm, sizeof okm);
    return Failure{psa_error("deriving the connection's keys", status)};
  }
  const std::uint8_t* low_part = okm;
  const std::uint8_t* high_part = okm + ks + 12;
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<LinkSeal> seal(new LinkSeal);
  seal->cipher_ = cipher;
  // Each side sends with its own part and receives with the peer's; that crossing is what lets one
  // side's seal open on the other.
  int keyed = seal->send_->set(cipher, own_low ? low_part : high_part);
  if (keyed == 0) keyed = seal->receive_->set(cipher, own_low ? high_part : low_part);
  mbedtls_platform_zeroize(okm, sizeof okm);
  // The destructor frees what was keyed.
  if (keyed != 0) return Failure{"keying the connection's ciphers failed (Mbed TLS error " + std::to_string(keyed) + ")"};
  return seal;
}

LinkSeal::~LinkSeal() = default;

const char* LinkSeal::cipher_name() const {
  return cipher_ == Cipher::kAesGcm ? "AES-128-GCM" : "ChaCha20-Poly1305";
}

std::size_t LinkSeal::seal(const std::uint8_t* in, std::size_t clear, std::size_t size, std::uint8_t* out) {
  // Counter UINT64_MAX is never used, so the counter cannot wrap and reuse a nonce; from then on
  // every seal returns 0.
  if (clear > size || send_counter_ == UINT64_MAX) return 0;
  const std::uint64_t counter = send_counter_;
  std::memcpy(out, in, clear);
  // Example: counter 0x0102 is written as 02 01 00 00 00 00 00 00 right after the readable bytes.
  for (std::size_t i = 0; i < kSealCounterSize; ++i) out[clear + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  std::uint8_t nonce[12];
  nonce_for(send_->nonce_base, counter, nonce);
  // The readable bytes and the counter together form the AD, authenticated but not encrypted. With
  // a 12-byte header, ad is 20.
  const std::size_t ad = clear + kSealCounterSize;
  const std::size_t body = size - clear;
  // Example: clear 12 and size 112 give ad 20 and body 100, so the tag sits at byte 120 and 136
  // bytes come back, which is size plus kSealOverhead.
  std::uint8_t* tag = out + ad + body;
  int status = 0;
  if (send_->fast.keyed())
    send_->fast.seal(nonce, out, ad, in + clear, body, out + ad, tag);
  else if (cipher_ == Cipher::kAesGcm)
    status = mbedtls_gcm_crypt_and_tag(&send_->gcm, MBEDTLS_GCM_ENCRYPT, body, nonce, sizeof nonce, out, ad,
                                       in + clear, out + ad, kSealTagSize, tag);
  else
    status = mbedtls_chachapoly_encrypt_and_tag(&send_->chachapoly, body, nonce, out, ad, in + clear, out + ad, tag);
  if (status != 0) return 0;
  // The counter advances only after a successful seal.
  ++send_counter_;
  return ad + body + kSealTagSize;
}

std::optional<std::size_t> LinkSeal::open(const std::uint8_t* in, std::size_t clear, std::size_t size,
                                          std::uint8_t* out) {
  // Shorter input cannot hold the readable bytes, the counter and the tag, and the body
  // subtraction below would underflow.
  if (size < clear + kSealOverhead) return std::nullopt;
  std::uint64_t counter = 0;
  for (std::size_t i = 0; i < kSealCounterSize; ++i) counter |= static_cast<std::uint64_t>(in[clear + i]) << (8 * i);
  // Replays and counters that are too old are refused before any decryption work is done.
  if (seen(counter)) return std::nullopt;
  std::uint8_t nonce[12];
  nonce_for(receive_->nonce_base, counter, nonce);
  const std::size_t ad = clear + kSealCounterSize;
  const std::size_t body = size - ad - kSealTagSize;
  const std::uint8_t* tag = in + ad + body;
  int status = 0;
  if (receive_->fast.keyed())
    status = receive_->fast.open(nonce, in, ad, in + ad, body, tag, out + clear) ? 0 : MBEDTLS_ERR_GCM_AUTH_FAILED;
  else if (cipher_ == Cipher::kAesGcm)
    status = mbedtls_gcm_auth_decrypt(&receive_->gcm, body, nonce, sizeof nonce, in, ad, tag, kSealTagSize, in + ad,
                                      out + clear);
  else
    status = mbedtls_chachapoly_auth_decrypt(&receive_->chachapoly, body, nonce, in, ad, tag, in + ad, out + clear);
  if (status != 0) return std::nullopt;
  // The readable bytes are copied only after the datagram verifies.
  std::memcpy(out, in, clear);
  // The window moves only for a datagram that verified, so a forged counter cannot push genuine
  // ones out of it.
  mark(counter);
  return clear + body;
}

bool LinkSeal::seen(std::uint64_t counter) const {
  if (counter >= top_) return false;                 // ahead of everything opened
  // Example: with top_ at 5000, counter 2952 (5000 - 2952 = 2048) is still inside and is looked
  // up, while 2951 is refused.
  if (top_ - counter > kReplayWindow) return true;   // too old to tell: refused
  // Counter 2952 lives in slot 2952 % 2048 = 904, which is word 14, bit 8. Counters exactly 2048
  // apart share a slot, which is why older ones are refused above.
  return (window_[(counter % kReplayWindow) / 64] >> (counter % 64) & 1) != 0;
}

void LinkSeal::mark(std::uint64_t counter) {
  if (counter >= top_) {
    // Forget the counters the window slides past.
    if (counter - top_ >= kReplayWindow) {
      window_.fill(0);
    } else {
      // The slots of skipped counters still hold bits of counters 2048 lower and must read as
      // unopened.
      for (std::uint64_t c = top_; c < counter; ++c) window_[(c % kReplayWindow) / 64] &= ~(1ull << (c % 64));
    }
    top_ = counter + 1;
  }
  // This also marks a counter below top_ that arrived late inside the window.
  window_[(counter % kReplayWindow) / 64] |= 1ull << (counter % 64);
}

}  // namespace qvn::net
