// One progress read of a long first-run log, as the status line does twice a second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/testing/temp_folder.h"
#include "launcher/run/game.h"
#include "launcher/run/progress.h"

namespace {

// A first-run log of `lines` lines: traced steps, then mostly build counters and compiler talk.
std::string write_log(int lines) {
  static const qvn::test::TempFolder folder("run-bench");  // removed when the benchmark ends
  const std::string path = folder / ("first_run_" + std::to_string(lines) + ".log");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "+ cmake -S /p -B /p/build -G Ninja\n+ cmake --build /p/build --target qvn_recompile\n";
  out << "play-linux: recompiling /d/eboot.bin\n+ cmake --build /p/build --target qvn_run -j2\n";
  for (int i = 4; i < lines; ++i) {
    if (i % 10 == 0)
      out << "/p/gen/eboot_" << i << ".c:12:5: warning: unused variable 'r" << i << "'\n";
    else
      out << '[' << i << '/' << lines << "] Building C object CMakeFiles/qvn_run.dir/gen/eboot_"
          << i << ".c.o\n";
  }
  return path;
}

void BM_ReadProgress200k(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  std::string log = write_log(lines);
  std::ifstream in(log, std::ios::binary | std::ios::ate);
  const auto bytes = static_cast<int64_t>(in.tellg());
  qvn::launcher::PlayProgress p;
  for (auto _ : state) {
    p = qvn::launcher::read_progress(log);
    benchmark::DoNotOptimize(p);
  }
  if (p.step != 3 || p.fraction < 0) state.SkipWithError("unexpected progress");
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["log_MB"] = static_cast<double>(bytes) / 1e6;
  std::remove(log.c_str());
}
BENCHMARK(BM_ReadProgress200k)->Arg(200000)->Arg(6300000)->Unit(benchmark::kMillisecond);

// The status line's read twice a second while the build runs: the log already holds `lines`
// lines and about 100 more arrive between two reads.
void BM_ProgressReadAfterAppend(benchmark::State& state) {
  const int lines = static_cast<int>(state.range(0));
  std::string log = write_log(lines);
  std::ifstream in(log, std::ios::binary | std::ios::ate);
  const auto bytes = static_cast<int64_t>(in.tellg());
  qvn::launcher::ProgressReader reader;
  qvn::launcher::PlayProgress p = reader.read(log);
  std::ofstream out(log, std::ios::binary | std::ios::app);
  int next = lines;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < 100; ++i, ++next)
      out << '[' << next << '/' << lines * 2 << "] Building C object CMakeFiles/qvn_run.dir/gen/eboot_"
          << next << ".c.o\n";
    out.flush();
    state.ResumeTiming();
    p = reader.read(log);
    benchmark::DoNotOptimize(p);
  }
  if (p.step != 3 || p.fraction < 0) state.SkipWithError("unexpected progress");
  state.counters["log_MB"] = static_cast<double>(bytes) / 1e6;
  std::remove(log.c_str());
}
BENCHMARK(BM_ProgressReadAfterAppend)->Arg(200000)->Arg(6300000)->Unit(benchmark::kMillisecond);

// Reference: the plain way to read the same file, std::getline into a std::string per line.
void BM_GetlineReference200k(benchmark::State& state) {
  std::string log = write_log(static_cast<int>(state.range(0)));
  size_t n = 0;
  for (auto _ : state) {
    std::ifstream in(log, std::ios::binary);
    n = 0;
    for (std::string line; std::getline(in, line);) n += line.size();
    benchmark::DoNotOptimize(n);
  }
  std::remove(log.c_str());
}
BENCHMARK(BM_GetlineReference200k)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
