// Redacting the 128 KiB log tail of a bug report, with sanitising the same bytes (one pass
// that every report also makes) as the reference. The "sent_bytes" counter is the size of the
// report message as it goes out (JSON text of the rid-2 request).
#include "net/report.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

using namespace qvn::net;

// Lines like a game run's output: paths under the home folder, peers with ports, hashes,
// account ids, plain progress lines.
std::string game_log(std::size_t bytes) {
  std::mt19937 gen(7);
  auto rng = [&gen] { return static_cast<unsigned>(gen()); };
  std::string out;
  char line[256];
  for (unsigned n = 0; out.size() < bytes; ++n) {
    switch (rng() % 6) {
      case 0:
        std::snprintf(line, sizeof line, "[%8u] vfs: open /home/deckuser/.local/share/Vantorell/saves/SAVEDATA00/slot%u.bin\n", n, n % 4);
        break;
      case 1:
        std::snprintf(line, sizeof line, "[%8u] net: peer %u.%u.%u.%u:%u rtt=%ums\n", n, rng() % 223 + 1, rng() % 256,
                      rng() % 256, rng() % 256, 3658u, rng() % 200);
        break;
      case 2:
        std::snprintf(line, sizeof line, "[%8u] pak: QUORVA.CPK sha256=%08x%08x%08x%08x%08x%08x%08x%08x\n", n, rng(), rng(), rng(),
                      rng(), rng(), rng(), rng(), rng());
        break;
      case 3:
        std::snprintf(line, sizeof line, "[%8u] lobby: friend %llu online in room\n", n,
                      static_cast<unsigned long long>(rng()) * 4294967291ull + 1000000000000000ull);
        break;
      default:
        std::snprintf(line, sizeof line, "[%8u] render: frame %u took %u.%02u ms (deckuser on steamdeck)\n", n, n, rng() % 20, rng() % 100);
    }
    out += line;
  }
  out.resize(bytes);
  return out;
}

RedactionFacts facts() {
  RedactionFacts f;
  f.secret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  f.account_id = 1234567890123456789ull;
  f.homes = {"/home/deckuser"};
  f.users = {"deckuser"};
  f.hosts = {"steamdeck"};
  return f;
}

void BM_RedactLogTail(benchmark::State& state) {
  const std::string log = game_log(kReportLogBytes);
  const RedactionFacts f = facts();
  std::size_t out = 0;
  for (auto _ : state) {
    std::string r = redact_log(log, f);
    out = r.size();
    benchmark::DoNotOptimize(r);
  }
  BugReport report = make_bug_report("The game froze after the second boss.", "OS: x\n\n" + redact_log(log, f), Identity{});
  state.counters["sent_bytes"] = static_cast<double>(bug_report_message(report).dump().size());
  state.counters["redacted_bytes"] = static_cast<double>(out);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_RedactLogTail)->Unit(benchmark::kMillisecond);

void BM_SanitiseLogTailReference(benchmark::State& state) {
  const std::string log = game_log(kReportLogBytes);
  for (auto _ : state) benchmark::DoNotOptimize(printable_bytes(log));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * log.size()));
}
BENCHMARK(BM_SanitiseLogTailReference)->Unit(benchmark::kMillisecond);

}  // namespace
