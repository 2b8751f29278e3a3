// A measurement, not a check (disabled by default): transport_bench's small messages (1 KiB
// every 2 ms, 2000 of them, from a fresh connection whose handshake measured the round trip) on
// a 10 ms path with 1, 5 and 10 % random loss each way, over many loss patterns on the virtual
// clock. Prints per loss rate the median and the worst pattern's 99th percentile of the delay
// from queueing to delivery, and the worst patterns. Runs in seconds:
//
//   build/net/transport/transport_tests --gtest_also_run_disabled_tests --gtest_filter='*SmallMessageSweep*'
//
// QVN_SWEEP_SEEDS=N sweeps seeds 1 to N (default 200; 0: none). QVN_SWEEP_WARM=F sweeps them
// again with the stream following a transfer of F full fragments on the same connection, as the
// benchmark's table rows do. QVN_SWEEP_TRACE=LOSS:SEED[:F] (loss in percent) also prints, for
// that pattern, every message delayed to its 99th percentile or more and why: each transmission
// of its fragment (first or resent, by which cause, lost or not on the way), when the sender
// heard of it, and the ACKs the path lost meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "net/transport/reliability.h"
#include "net/transport/tests/path_sim.h"

namespace qvn::net {
namespace {

constexpr std::uint32_t kMessages = 2000;
constexpr int kDelayMs = 10;

// The simulated path, noting what became of every datagram the sender sent and why it went.
class TracedSim : public Sim {
 public:
  TracedSim(PathShape shape, unsigned seed) : Sim(shape, seed) {
    on_step_ = [this] {
      settle_cause();
      for (auto& [seq, note] : notes_)
        if (note.acked == 0 && tx_.flight().count(seq) == 0 && !note.sends.empty()) note.acked = now_;
    };
  }

  struct Send {
    std::uint64_t at;
    bool resent, arrived;
    std::string cause;  // of a resend: fast, probe (or silent), timer; "copy": a thin stream's second copy
  };
  struct Note {
    std::vector<Send> sends;
    std::uint64_t acked = 0;  // when the sender first held no more of it in flight
  };

  void send_fragment(const Frag& f) override {
    settle_cause();
    const std::size_t before = data_.size();
    Sim::send_fragment(f);
    notes_[f.seq].sends.push_back({now_, f.resent, data_.size() > before, ""});
    if (f.resent) {
      pending_ = &notes_[f.seq].sends.back();
      pending_stats_ = tx_.stats();
    }
  }

  std::map<std::uint64_t, Note> notes_;

 private:
  // The engine counts a resend after putting it on the wire: its cause shows in the counters at
  // the next datagram or at the end of the step.
  void settle_cause() {
    if (pending_ == nullptr) return;
    const LinkStats& now = tx_.stats();
    pending_->cause = now.resends_fast > pending_stats_.resends_fast     ? "fast"
                      : now.resends_probe > pending_stats_.resends_probe ? "probe"
                      : now.resends_timed > pending_stats_.resends_timed ? "timer"
                                                                         : "copy";
    pending_ = nullptr;
  }

  Send* pending_ = nullptr;
  LinkStats pending_stats_;
};

// `warm`: the stream follows a transfer of so many full fragments on the same connection, as
// transport_bench's table rows send theirs after the throughput phase (0: a fresh connection).
std::uint64_t run_pattern(double loss, unsigned seed, std::size_t warm, bool trace) {
  TracedSim sim({kDelayMs, loss, 0, 64}, seed);
  sim.tx_.seed_rtt(2.0 * kDelayMs);
  if (warm > 0) {
    sim.transfer(warm, 120000);
    sim.receiver_.delivered_bytes = 0;
    sim.notes_.clear();
    sim.acks_lost_.clear();
  }
  const std::uint64_t first_seq = sim.rx_.next_expected();
  const LinkStats before = sim.tx_.stats();
  const std::uint64_t start = sim.now_;
  const std::vector<std::uint64_t> delay = thin_stream(sim, kMessages);
  const std::uint64_t worst = p99(delay);
  if (!trace) return worst;
  const LinkStats& s = sim.tx_.stats();
  std::printf("loss %.0f %% seed %u, after %zu fragments: p99 %llu ms; resends %llu fast / %llu probe / %llu timed, "
              "%llu timeouts; srtt %.1f rttvar %.1f min %.1f\n",
              loss * 100, seed, warm, static_cast<unsigned long long>(worst),
              static_cast<unsigned long long>(s.resends_fast - before.resends_fast),
              static_cast<unsigned long long>(s.resends_probe - before.resends_probe),
              static_cast<unsigned long long>(s.resends_timed - before.resends_timed),
              static_cast<unsigned long long>(s.timeouts - before.timeouts), sim.tx_.srtt(), sim.tx_.rttvar(),
              sim.tx_.min_rtt());
  for (std::uint32_t i = 0; i < kMessages; ++i) {
    if (delay[i] < worst) continue;
    const TracedSim::Note& note = sim.notes_[first_seq + i];
    const std::uint64_t queued = note.sends.front().at;
    std::string line;
    for (const TracedSim::Send& send : note.sends)
      line += " +" + std::to_string(send.at - queued) + (send.resent ? ":" + send.cause : ":first") +
              (send.arrived ? "" : "(lost)");
    std::string acks;
    for (std::uint64_t at : sim.acks_lost_)
      if (at >= queued && at <= note.acked) acks += " +" + std::to_string(at - queued);
    std::printf("  msg %u at %llu: delay %llu, heard +%llu;%s; ACKs lost%s\n", i,
                static_cast<unsigned long long>(queued - start), static_cast<unsigned long long>(delay[i]),
                static_cast<unsigned long long>(note.acked - queued), line.c_str(), acks.empty() ? " none" : acks.c_str());
  }
  return worst;
}

// Per loss rate: the median and the worst seed's 99th percentile, and the five worst seeds.
void sweep(unsigned seeds, std::size_t warm) {
  std::printf(warm == 0 ? "from a fresh connection:\n" : "after a transfer of %zu fragments:\n", warm);
  std::printf("%6s %8s %8s  %s\n", "loss", "median", "worst", "worst seeds (p99)");
  for (double loss : {0.01, 0.05, 0.10}) {
    std::vector<std::pair<std::uint64_t, unsigned>> by_seed;
    for (unsigned seed = 1; seed <= seeds; ++seed) by_seed.push_back({run_pattern(loss, seed, warm, false), seed});
    std::sort(by_seed.begin(), by_seed.end());
    std::string worst;
    for (std::size_t i = 0; i < 5 && i < by_seed.size(); ++i) {
      const auto& [p, seed] = by_seed[by_seed.size() - 1 - i];
      worst += " " + std::to_string(seed) + " (" + std::to_string(p) + ")";
    }
    std::printf("%5.0f%% %8llu %8llu  %s\n", loss * 100,
                static_cast<unsigned long long>(by_seed[by_seed.size() / 2].first),
                static_cast<unsigned long long>(by_seed.back().first), worst.c_str());
  }
}

TEST(SmallMessageSweep, DISABLED_TheNinetyNinthPercentileOverManyLossPatterns) {
  const char* seeds_text = std::getenv("QVN_SWEEP_SEEDS");
  const int seeds = seeds_text != nullptr ? std::atoi(seeds_text) : 200;
  const char* warm_text = std::getenv("QVN_SWEEP_WARM");
  const std::size_t warm = warm_text != nullptr ? std::strtoul(warm_text, nullptr, 10) : 0;
  std::printf("10 ms each way, 1 KiB every 2 ms, %u messages, seeds 1-%d: p99 of the delay in ms\n", kMessages, seeds);
  if (seeds > 0) {
    sweep(static_cast<unsigned>(seeds), 0);
    if (warm > 0) sweep(static_cast<unsigned>(seeds), warm);
  }
  double loss = -1;
  unsigned seed = 0;
  std::size_t trace_warm = 0;
  if (const char* trace = std::getenv("QVN_SWEEP_TRACE"); trace != nullptr)
    if (std::sscanf(trace, "%lf:%u:%zu", &loss, &seed, &trace_warm) >= 2) run_pattern(loss / 100, seed, trace_warm, true);
}

}  // namespace
}  // namespace qvn::net
