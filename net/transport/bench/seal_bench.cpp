// CPU per sealed and per opened datagram (64 and 1200 bytes of body after the 12-byte header)
// with each AEAD a private connection can use, and the handshake's X25519 work per connection.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "net/transport/seal.h"

namespace {

using qvn::net::Cipher;
using qvn::net::KeyPair;
using qvn::net::LinkSeal;

// Both ends of one connection.
struct Ends {
  std::unique_ptr<LinkSeal> a, b;
};
Ends make_ends(Cipher cipher) {
  std::string error;
  auto ka = KeyPair::generate(&error);
  auto kb = KeyPair::generate(&error);
  if (!ka || !kb) std::abort();
  Ends e{LinkSeal::agree(*ka, kb->public_key(), {}, cipher, &error),
         LinkSeal::agree(*kb, ka->public_key(), {}, cipher, &error)};
  if (!e.a || !e.b) std::abort();
  return e;
}

void seal_datagram(benchmark::State& state, Cipher cipher) {
  Ends e = make_ends(cipher);
  const std::size_t size = 12 + static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> in(size, 7), out(size + qvn::net::kSealOverhead);
  for (auto _ : state) benchmark::DoNotOptimize(e.a->seal(in.data(), 12, size, out.data()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void open_datagram(benchmark::State& state, Cipher cipher) {
  Ends e = make_ends(cipher);
  const std::size_t size = 12 + static_cast<std::size_t>(state.range(0));
  std::vector<std::uint8_t> in(size, 7), sealed(size + qvn::net::kSealOverhead), out(sealed.size());
  // Each open needs a fresh counter: seal a batch ahead, outside the timing.
  std::vector<std::vector<std::uint8_t>> batch(4096, sealed);
  std::size_t next = batch.size();
  for (auto _ : state) {
    if (next == batch.size()) {
      state.PauseTiming();
      for (auto& b : batch) e.a->seal(in.data(), 12, size, b.data());
      next = 0;
      state.ResumeTiming();
    }
    if (!e.b->open(batch[next].data(), 12, batch[next].size(), out.data())) std::abort();
    ++next;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void handshake(benchmark::State& state) {
  std::string error;
  auto peer = KeyPair::generate(&error);
  for (auto _ : state) {
    auto own = KeyPair::generate(&error);
    benchmark::DoNotOptimize(LinkSeal::agree(*own, peer->public_key(), {}, Cipher::kAesGcm, &error));
  }
}

BENCHMARK_CAPTURE(seal_datagram, aes_128_gcm, Cipher::kAesGcm)->Arg(64)->Arg(1200);
BENCHMARK_CAPTURE(seal_datagram, chacha20_poly1305, Cipher::kChaChaPoly)->Arg(64)->Arg(1200);
BENCHMARK_CAPTURE(open_datagram, aes_128_gcm, Cipher::kAesGcm)->Arg(64)->Arg(1200);
BENCHMARK_CAPTURE(open_datagram, chacha20_poly1305, Cipher::kChaChaPoly)->Arg(64)->Arg(1200);
BENCHMARK(handshake)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
