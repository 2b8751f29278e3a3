// CPU per sealed and per opened datagram (64 and 1200 bytes of body after the 12-byte header)
// with each AEAD a private connection can use, and the handshake's X25519 work per connection.
// Beside LinkSeal (a cipher context keyed once per direction), the same datagram layout sealed
// and opened by PSA's one-shot AEAD calls with a key in the key store, which set the cipher up
// on every call: the cost the keyed contexts save.
#include <benchmark/benchmark.h>
#include <psa/crypto.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/psa.h"
#include "net/transport/seal.h"

namespace {

using qvn::net::Cipher;
using qvn::net::KeyPair;
using qvn::net::LinkSeal;
using qvn::net::kSealCounterSize;
using qvn::net::kSealOverhead;
using qvn::net::kSealTagSize;

// Bytes at the front of each datagram that stay readable; both sealers copy them through unchanged
// and authenticate them without encrypting them.
constexpr std::size_t kClear = 12;

// Both ends of one connection.
struct Ends {
  std::unique_ptr<LinkSeal> a, b;
};
// Generates two key pairs and agrees each side's LinkSeal from its own pair and the other's public
// key, so `a` can seal what `b` opens; any failure aborts, since a benchmark without both ends
// measures nothing.
Ends make_ends(Cipher cipher) {
  auto ka = KeyPair::generate();
  auto kb = KeyPair::generate();
  if (!ka || !kb) std::abort();
  auto a = LinkSeal::agree(*ka, kb->public_key(), {}, cipher);
  auto b = LinkSeal::agree(*kb, ka->public_key(), {}, cipher);
  if (!a || !b) std::abort();
  return Ends{std::move(*a), std::move(*b)};
}

// One key in PSA's key store used for both directions, sealing the layout LinkSeal uses
// (readable header, counter, sealed body, tag) through psa_aead_encrypt / psa_aead_decrypt.
class PsaSeal {
 public:
  // One key serves both directions, so it gets both usage flags; AES-GCM gets a 128-bit key and
  // ChaCha20-Poly1305 a 256-bit one.
  explicit PsaSeal(Cipher cipher)
      : alg_(cipher == Cipher::kAesGcm ? PSA_ALG_GCM : PSA_ALG_CHACHA20_POLY1305) {
    if (qvn::start_psa_crypto() != PSA_SUCCESS) std::abort();
    psa_key_attributes_t attributes = PSA_KEY_ATTRIBUTES_INIT;
    psa_set_key_type(&attributes, cipher == Cipher::kAesGcm ? PSA_KEY_TYPE_AES : PSA_KEY_TYPE_CHACHA20);
    psa_set_key_bits(&attributes, cipher == Cipher::kAesGcm ? 128 : 256);
    psa_set_key_usage_flags(&attributes, PSA_KEY_USAGE_ENCRYPT | PSA_KEY_USAGE_DECRYPT);
    psa_set_key_algorithm(&attributes, alg_);
    if (psa_generate_key(&attributes, &key_) != PSA_SUCCESS) std::abort();
  }
  PsaSeal(const PsaSeal&) = delete;
  PsaSeal& operator=(const PsaSeal&) = delete;
  ~PsaSeal() { psa_destroy_key(key_); }

  // Writes the header, then the counter, then the sealed body and tag to `out`, which must hold at
  // least `size` plus the counter and tag bytes. Returns the whole sealed length, or 0 when PSA
  // refuses.
  std::size_t seal(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    // Post-increment, so every seal of this object takes a new counter and therefore a new nonce.
    const std::uint64_t counter = counter_++;
    std::memcpy(out, in, kClear);
    // Stores the counter low byte first; counter 258 gives the bytes 0x02, 0x01, then zeros.
    for (std::size_t i = 0; i < kSealCounterSize; ++i) out[kClear + i] = static_cast<std::uint8_t>(counter >> (8 * i));
    std::uint8_t nonce[12];
    nonce_for(counter, nonce);
    // The header and the counter together are the additional data, so changing either makes the
    // open fail.
    const std::size_t ad = kClear + kSealCounterSize;
    std::size_t written = 0;
    if (psa_aead_encrypt(key_, alg_, nonce, sizeof nonce, out, ad, in + kClear, size - kClear, out + ad,
                         size - kClear + kSealTagSize, &written) != PSA_SUCCESS)
      return 0;
    return ad + written;
  }

  // Reads the counter back from the datagram, rebuilds the same nonce and decrypts the body behind
  // the header. On success the result equals the size of the datagram before sealing, which
  // open_datagram_psa checks.
  std::size_t open(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    std::uint64_t counter = 0;
    for (std::size_t i = 0; i < kSealCounterSize; ++i) counter |= static_cast<std::uint64_t>(in[kClear + i]) << (8 * i);
    std::uint8_t nonce[12];
    nonce_for(counter, nonce);
    const std::size_t ad = kClear + kSealCounterSize;
    const std::size_t body = size - ad - kSealTagSize;
    std::size_t written = 0;
    if (psa_aead_decrypt(key_, alg_, nonce, sizeof nonce, in, ad, in + ad, size - ad, out + kClear, body, &written) !=
        PSA_SUCCESS)
      return 0;
    // The header is copied only once authentication has passed.
    std::memcpy(out, in, kClear);
    return kClear + written;
  }

 private:
  // Fills the nonce with a fixed byte, then XORs the counter's eight bytes into the last eight, so
  // distinct counters give distinct nonces under the one key.
  void nonce_for(std::uint64_t counter, std::uint8_t* nonce) const {
    std::memset(nonce, 0x5a, 12);
    for (int i = 0; i < 8; ++i) nonce[4 + i] ^= static_cast<std::uint8_t>(counter >> (8 * i));
  }

  psa_algorithm_t alg_;
  psa_key_id_t key_ = 0;
  std::uint64_t counter_ = 0;
};

// The argument is the body length: Arg(64) gives a 76-byte datagram. The bytes processed include
// the header.
void seal_datagram(benchmark::State& state, Cipher cipher) {
  Ends e = make_ends(cipher);
  const std::size_t size = kClear + static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> in(size, 7), out(size + kSealOverhead);
  for (auto _ : state) benchmark::DoNotOptimize(e.a->seal(in.data(), kClear, size, out.data()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Aborts unless the sealed length equals `out.size()`, the datagram plus kSealOverhead, so a
// failed call or a wrong length stops the run instead of being timed.
void seal_datagram_psa(benchmark::State& state, Cipher cipher) {
  PsaSeal s(cipher);
  const std::size_t size = kClear + static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> in(size, 7), out(size + kSealOverhead);
  for (auto _ : state)
    if (s.seal(in.data(), size, out.data()) != out.size()) std::abort();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Each open needs a fresh counter: `refill` seals a batch ahead, outside the timing.
template <class Refill, class Open>
void open_batches(benchmark::State& state, std::size_t size, Refill refill, Open open) {
  // 4096 sealed datagrams per refill, so sealing runs outside the timing once every 4096
  // iterations.
  std::vector<std::vector<std::uint8_t>> batch(4096, std::vector<std::uint8_t>(size + kSealOverhead));
  std::vector<std::uint8_t> out(size + kSealOverhead);
  // Starts at the end, so the first iteration fills the batch before any open.
  std::size_t next = batch.size();
  for (auto _ : state) {
    if (next == batch.size()) {
      state.PauseTiming();
      for (auto& b : batch) refill(b);
      next = 0;
      state.ResumeTiming();
    }
    // A failed open aborts the run.
    if (!open(batch[next], out)) std::abort();
    ++next;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// `a` seals and `b` opens, so the open uses the other end's key for that direction, as on a real
// connection.
void open_datagram(benchmark::State& state, Cipher cipher) {
  Ends e = make_ends(cipher);
  const std::size_t size = kClear + static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> in(size, 7);
  open_batches(
      state, size, [&](std::vector<std::uint8_t>& b) { e.a->seal(in.data(), kClear, size, b.data()); },
      [&](const std::vector<std::uint8_t>& b, std::vector<std::uint8_t>& out) {
        return e.b->open(b.data(), kClear, b.size(), out.data()).has_value();
      });
}

// The one PsaSeal object both seals and opens, because its single key serves both directions.
void open_datagram_psa(benchmark::State& state, Cipher cipher) {
  PsaSeal s(cipher);
  const std::size_t size = kClear + static_cast<std::size_t>(state.range(0));
  const std::vector<std::uint8_t> in(size, 7);
  open_batches(
      state, size, [&](std::vector<std::uint8_t>& b) { s.seal(in.data(), size, b.data()); },
      [&](const std::vector<std::uint8_t>& b, std::vector<std::uint8_t>& out) {
        return s.open(b.data(), b.size(), out.data()) == size;
      });
}

// The peer's key pair is made once. Each iteration generates a new own pair and agrees, so both
// key generation and agreement are timed.
void handshake(benchmark::State& state) {
  auto peer = KeyPair::generate();
  if (!peer) std::abort();
  for (auto _ : state) {
    auto own = KeyPair::generate();
    benchmark::DoNotOptimize(LinkSeal::agree(*own, peer->public_key(), {}, Cipher::kAesGcm));
  }
}

// Each AEAD measured with bodies of 64 and 1200 bytes, once with LinkSeal and once with PSA's
// one-shot calls.
BENCHMARK_CAPTURE(seal_datagram, aes_128_gcm, Cipher::kAesGcm)->Arg(64)->Arg(1200);
BENCHMARK_CAPTURE(seal_datagram_psa, aes_128_gcm, Cipher::kAesGcm)->Arg(64)->Arg(1200);
BENCHMARK_CAPTURE(seal_datagram, chacha20_poly1305, Cipher::kChaChaPoly)->Arg(64)->Arg(1200);
BENCHMARK_CAPTURE(seal_datagram_psa, chacha20_poly1305, Cipher::kChaChaPoly)->Arg(64)->Arg(1200);
BENCHMARK_CAPTURE(open_datagram, aes_128_gcm, Cipher::kAesGcm)->Arg(64)->Arg(1200);
BENCHMARK_CAPTURE(open_datagram_psa, aes_128_gcm, Cipher::kAesGcm)->Arg(64)->Arg(1200);
BENCHMARK_CAPTURE(open_datagram, chacha20_poly1305, Cipher::kChaChaPoly)->Arg(64)->Arg(1200);
BENCHMARK_CAPTURE(open_datagram_psa, chacha20_poly1305, Cipher::kChaChaPoly)->Arg(64)->Arg(1200);
// Reported in milliseconds.
BENCHMARK(handshake)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main(), which runs every benchmark registered above.
BENCHMARK_MAIN();
