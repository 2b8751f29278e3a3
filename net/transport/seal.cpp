// X25519, HKDF-SHA256 and the AEAD of a private carrier connection, through Mbed TLS's PSA API.
#include "net/transport/seal.h"

#include "common/psa.h"

#include <mbedtls/platform_util.h>
#include <psa/crypto.h>

#include <algorithm>
#include <cstring>

namespace qvn::net {
namespace {

constexpr char kInfoLabel[] = "vantorell carrier keys 1";

std::string psa_error(const char* what, psa_status_t status) {
  return std::string(what) + " failed (PSA error " + std::to_string(static_cast<int>(status)) + ")";
}

psa_algorithm_t aead_alg(Cipher c) { return c == Cipher::kAesGcm ? PSA_ALG_GCM : PSA_ALG_CHACHA20_POLY1305; }
std::size_t key_size(Cipher c) { return c == Cipher::kAesGcm ? 16 : 32; }

// Imports one direction's AEAD key; 0 on failure.
psa_key_id_t import_aead(Cipher c, const std::uint8_t* key, psa_key_usage_t usage) {
  psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
  psa_set_key_type(&attributes, c == Cipher::kAesGcm ? PSA_KEY_TYPE_AES : PSA_KEY_TYPE_CHACHA20);
  psa_set_key_bits(&attributes, key_size(c) * 8);
  psa_set_key_usage_flags(&attributes, usage);
  psa_set_key_algorithm(&attributes, aead_alg(c));
  psa_key_id_t id = 0;
  if (psa_import_key(&attributes, key, key_size(c), &id) != PSA_SUCCESS) return 0;
  return id;
}

void nonce_for(const std::array<std::uint8_t, 12>& base, std::uint64_t counter, std::uint8_t* nonce) {
  std::memcpy(nonce, base.data(), 12);
  for (int i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<std::uint8_t>(counter >> (8 * i));
}

// Exports the public half of key `id` into `pair`, which then owns the id; on failure destroys
// the key.
bool adopt_key(psa_key_id_t id, std::uint32_t* pair_id, PublicKey* public_key, std::string* error) {
  std::size_t length = 0;
  const psa_status_t status = psa_export_public_key(id, public_key->data(), public_key->size(), &length);
  if (status != PSA_SUCCESS || length != kPublicKeySize) {
    psa_destroy_key(id);
    *error = psa_error("exporting the X25519 public key", status);
    return false;
  }
  *pair_id = id;
  return true;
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

KeyPair::KeyPair(KeyPair&& other) noexcept : id_(other.id_), public_(other.public_) { other.id_ = 0; }

KeyPair& KeyPair::operator=(KeyPair&& other) noexcept {
  if (this != &other) {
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
bool make_x25519(const char* what, Create create, std::uint32_t* pair_id, PublicKey* public_key,
                 std::string* error) {
  if (const std::int32_t status = start_psa_crypto(); status != PSA_SUCCESS) {
    *error = psa_error("starting the crypto library", status);
    return false;
  }
  const psa_key_attributes_t attributes = x25519_attributes();
  psa_key_id_t id = 0;
  if (const psa_status_t status = create(attributes, &id); status != PSA_SUCCESS) {
    *error = psa_error(what, status);
    return false;
  }
  return adopt_key(id, pair_id, public_key, error);
}

}  // namespace

std::optional<KeyPair> KeyPair::generate(std::string* error) {
  KeyPair pair;
  const auto generate = [](const psa_key_attributes_t& attributes, psa_key_id_t* id) {
    return psa_generate_key(&attributes, id);
  };
  if (!make_x25519("making an X25519 key", generate, &pair.id_, &pair.public_, error)) return std::nullopt;
  return pair;
}

std::optional<KeyPair> KeyPair::from_private(const std::uint8_t* key, std::string* error) {
  KeyPair pair;
  const auto import = [key](const psa_key_attributes_t& attributes, psa_key_id_t* id) {
    return psa_import_key(&attributes, key, kPublicKeySize, id);
  };
  if (!make_x25519("importing an X25519 key", import, &pair.id_, &pair.public_, error)) return std::nullopt;
  return pair;
}

std::unique_ptr<LinkSeal> LinkSeal::agree(const KeyPair& own, const PublicKey& peer,
                                          const std::vector<std::uint8_t>& session_secret, Cipher cipher,
                                          std::string* error) {
  if (own.id_ == 0) {
    *error = "no key pair";
    return nullptr;
  }
  if (peer == own.public_) {
    *error = "the peer's public key is this side's own";
    return nullptr;
  }
  std::unique_ptr<LinkSeal> seal(new LinkSeal);
  seal->cipher_ = cipher;
  std::uint8_t shared[32];
  std::size_t shared_size = 0;
  psa_status_t status =
      psa_raw_key_agreement(PSA_ALG_ECDH, own.id_, peer.data(), peer.size(), shared, sizeof shared, &shared_size);
  if (status != PSA_SUCCESS || shared_size != sizeof shared ||
      std::all_of(shared, shared + sizeof shared, [](std::uint8_t b) { return b == 0; })) {
    mbedtls_platform_zeroize(shared, sizeof shared);
    *error = status != PSA_SUCCESS ? psa_error("the X25519 agreement", status)
                                   : std::string("the peer's public key gives no shared secret");
    return nullptr;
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
  std::uint8_t okm[2 * (32 + 12)];
  const std::size_t okm_size = 2 * (ks + 12);
  psa_key_derivation_operation_t op = PSA_KEY_DERIVATION_OPERATION_INIT;
  status = psa_key_derivation_setup(&op, PSA_ALG_HKDF(PSA_ALG_SHA_256));
  if (status == PSA_SUCCESS && !session_secret.empty())
    status = psa_key_derivation_input_bytes(&op, PSA_KEY_DERIVATION_INPUT_SALT, session_secret.data(),
                                            session_secret.size());
  if (status == PSA_SUCCESS)
    status = psa_key_derivation_input_bytes(&op, PSA_KEY_DERIVATION_INPUT_SECRET, shared, shared_size);
  if (status == PSA_SUCCESS) status = psa_key_derivation_input_bytes(&op, PSA_KEY_DERIVATION_INPUT_INFO, info, sizeof info);
  if (status == PSA_SUCCESS) status = psa_key_derivation_output_bytes(&op, okm, okm_size);
  psa_key_derivation_abort(&op);
  mbedtls_platform_zeroize(shared, sizeof shared);
  if (status != PSA_SUCCESS) {
    mbedtls_platform_zeroize(okm, sizeof okm);
    *error = psa_error("deriving the connection's keys", status);
    return nullptr;
  }
  const std::uint8_t* low_part = okm;
  const std::uint8_t* high_part = okm + ks + 12;
  const std::uint8_t* send = own_low ? low_part : high_part;
  const std::uint8_t* receive = own_low ? high_part : low_part;
  seal->send_key_ = import_aead(cipher, send, PSA_KEY_USAGE_ENCRYPT);
  seal->receive_key_ = import_aead(cipher, receive, PSA_KEY_USAGE_DECRYPT);
  std::memcpy(seal->send_iv_.data(), send + ks, 12);
  std::memcpy(seal->receive_iv_.data(), receive + ks, 12);
  mbedtls_platform_zeroize(okm, sizeof okm);
  if (seal->send_key_ == 0 || seal->receive_key_ == 0) {
    *error = "importing the connection's keys failed";
    return nullptr;  // the destructor destroys what was imported
  }
  return seal;
}

LinkSeal::~LinkSeal() {
  if (send_key_ != 0) psa_destroy_key(send_key_);
  if (receive_key_ != 0) psa_destroy_key(receive_key_);
  mbedtls_platform_zeroize(send_iv_.data(), send_iv_.size());
  mbedtls_platform_zeroize(receive_iv_.data(), receive_iv_.size());
}

const char* LinkSeal::cipher_name() const {
  return cipher_ == Cipher::kAesGcm ? "AES-128-GCM" : "ChaCha20-Poly1305";
}

std::size_t LinkSeal::seal(const std::uint8_t* in, std::size_t clear, std::size_t size, std::uint8_t* out) {
  if (clear > size || send_counter_ == UINT64_MAX) return 0;
  const std::uint64_t counter = send_counter_;
  std::memcpy(out, in, clear);
  for (std::size_t i = 0; i < kSealCounterSize; ++i) out[clear + i] = static_cast<std::uint8_t>(counter >> (8 * i));
  std::uint8_t nonce[12];
  nonce_for(send_iv_, counter, nonce);
  const std::size_t ad = clear + kSealCounterSize;
  std::size_t written = 0;
  const psa_status_t status = psa_aead_encrypt(send_key_, aead_alg(cipher_), nonce, sizeof nonce, out, ad, in + clear,
                                               size - clear, out + ad, size - clear + kSealTagSize, &written);
  if (status != PSA_SUCCESS || written != size - clear + kSealTagSize) return 0;
  ++send_counter_;
  return ad + written;
}

std::optional<std::size_t> LinkSeal::open(const std::uint8_t* in, std::size_t clear, std::size_t size,
                                          std::uint8_t* out) {
  if (size < clear + kSealOverhead) return std::nullopt;
  std::uint64_t counter = 0;
  for (std::size_t i = 0; i < kSealCounterSize; ++i) counter |= static_cast<std::uint64_t>(in[clear + i]) << (8 * i);
  if (seen(counter)) return std::nullopt;
  std::uint8_t nonce[12];
  nonce_for(receive_iv_, counter, nonce);
  const std::size_t ad = clear + kSealCounterSize;
  const std::size_t body = size - ad - kSealTagSize;
  std::size_t written = 0;
  const psa_status_t status = psa_aead_decrypt(receive_key_, aead_alg(cipher_), nonce, sizeof nonce, in, ad, in + ad,
                                               size - ad, out + clear, body, &written);
  if (status != PSA_SUCCESS || written != body) return std::nullopt;
  std::memmove(out, in, clear);
  mark(counter);
  return clear + body;
}

bool LinkSeal::seen(std::uint64_t counter) const {
  if (counter >= top_) return false;                 // ahead of everything opened
  if (top_ - counter > kReplayWindow) return true;   // too old to tell: refused
  return (window_[(counter % kReplayWindow) / 64] >> (counter % 64) & 1) != 0;
}

void LinkSeal::mark(std::uint64_t counter) {
  if (counter >= top_) {
    // Forget the counters the window slides past.
    if (counter - top_ >= kReplayWindow) {
      window_.fill(0);
    } else {
      for (std::uint64_t c = top_; c < counter; ++c) window_[(c % kReplayWindow) / 64] &= ~(1ull << (c % 64));
    }
    top_ = counter + 1;
  }
  window_[(counter % kReplayWindow) / 64] |= 1ull << (counter % 64);
}

}  // namespace qvn::net
