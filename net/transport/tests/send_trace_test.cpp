// Every datagram the sender puts on the wire in a few fixed runs of the simulated path (virtual
// clock, seeded loss), compared line by line with send_trace.txt beside this file: one line per
// datagram, "TIME SEQ F" for a fragment's first transmission and "TIME SEQ R" for a resend, under
// a "# NAME" line per run. A change meant to keep the sender's behaviour must keep this trace;
// a change meant to alter it re-records the file and says so:
//
//   QVN_RECORD_SEND_TRACE=1 build/net/transport/transport_tests --gtest_filter='SendTrace*'
//
// writes the trace anew (to the source tree) and passes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "net/transport/reliability.h"
#include "net/transport/tests/path_sim.h"

#ifndef QVN_SEND_TRACE
#error "QVN_SEND_TRACE names the stored trace"
#endif

namespace qvn::net {
namespace {

struct TraceRun {
  const char* name;
  std::function<void(std::vector<std::string>*)> play;  // appends one line per datagram sent
};

void trace_into(Sim& sim, std::vector<std::string>* lines) {
  sim.on_send_ = [&sim, lines](const Frag& f) {
    lines->push_back(std::to_string(sim.now_) + " " + std::to_string(f.seq) + (f.resent ? " R" : " F"));
  };
}

// A transfer of `fragments` full fragments over `shape` with loss seeded by `seed`.
TraceRun transfer_run(const char* name, SendControl control, PathShape shape, unsigned seed, std::size_t fragments) {
  return {name, [=](std::vector<std::string>* lines) {
            Sim sim = control == SendControl::kFixed ? Sim(SendControl::kFixed, shape, seed) : Sim(shape, seed);
            trace_into(sim, lines);
            sim.transfer(fragments, 60000);
            EXPECT_EQ(sim.receiver_.delivered_bytes, sim.total_);
          }};
}

// A game's stream of 1 KiB messages every 2 ms from a fresh connection; `handshake_rtt`: the
// round trip its handshake measured, 0 for none.
TraceRun thin_run(const char* name, PathShape shape, unsigned seed, std::uint32_t messages,
                  std::function<std::uint64_t(const Frag&)> hold_back = nullptr, double handshake_rtt = 0) {
  return {name, [=](std::vector<std::string>* lines) {
            Sim sim(shape, seed);
            sim.hold_back_ = hold_back;
            if (handshake_rtt > 0) sim.tx_.seed_rtt(handshake_rtt);
            trace_into(sim, lines);
            thin_stream(sim, messages);
          }};
}

std::vector<TraceRun> runs() {
  return {
      transfer_run("transfer, 10 ms, 1 % loss", SendControl::kPaced, {10, 0.01, 30, 100000}, 11, 2000),
      transfer_run("transfer, 10 ms, 5 % loss", SendControl::kPaced, {10, 0.05, 30, 100000}, 12, 2000),
      transfer_run("transfer, 10 ms, bursts", SendControl::kPaced, {10, 0, 30, 100000, 0.004, 0.2}, 13, 2000),
      transfer_run("transfer, bottleneck of 2 per ms behind 64", SendControl::kPaced, {10, 0, 2, 64}, 2, 1500),
      transfer_run("transfer, 100 ms, 1 % loss", SendControl::kPaced, {100, 0.01, 40, 1000000}, 31, 3000),
      transfer_run("fixed sender, 10 ms, 5 % loss", SendControl::kFixed, {10, 0.05, 10, 100000}, 3, 1000),
      thin_run("thin stream, 10 ms, 10 % loss", {10, 0.10, 0, 64}, 4, 500),
      thin_run("thin stream, 100 ms, 1 % loss", {100, 0.01, 0, 64}, 1, 600),
      thin_run("thin stream, 100 ms, reordered once", {100, 0, 0, 64}, 1, 400,
               [](const Frag& f) -> std::uint64_t { return f.seq == 150 && !f.resent ? 5 : 0; }),
      thin_run("thin stream, 100 ms, 1 % loss, round trip from the handshake", {100, 0.01, 0, 64}, 2, 600, nullptr,
               200),
  };
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(SendTraceTest, EveryDatagramOfTheFixedRunsMatchesTheStoredTrace) {
  std::vector<std::string> trace;
  for (const TraceRun& run : runs()) {
    SCOPED_TRACE(run.name);
    trace.push_back(std::string("# ") + run.name);
    run.play(&trace);
  }
  const char* record = std::getenv("QVN_RECORD_SEND_TRACE");
  if (record != nullptr && std::string(record) == "1") {
    std::ofstream out(QVN_SEND_TRACE, std::ios::trunc);
    for (const std::string& line : trace) out << line << '\n';
    out.close();
    ASSERT_TRUE(out.good()) << "could not write " << QVN_SEND_TRACE;
    GTEST_SKIP() << "recorded " << trace.size() << " lines to " << QVN_SEND_TRACE;
  }
  const std::vector<std::string> stored = read_lines(QVN_SEND_TRACE);
  ASSERT_FALSE(stored.empty()) << "no trace at " << QVN_SEND_TRACE;
  std::string run = "?";
  for (std::size_t i = 0; i < std::min(trace.size(), stored.size()); ++i) {
    if (stored[i].starts_with("# ")) run = stored[i];
    ASSERT_EQ(trace[i], stored[i]) << "line " << i + 1 << ", run " << run << ": the first datagram that differs";
  }
  EXPECT_EQ(trace.size(), stored.size()) << "datagrams sent in all runs";
}

}  // namespace
}  // namespace qvn::net
