// Timings of the dump check on a full-size dump, and of the version search against memmem.
#include <benchmark/benchmark.h>
#include <string.h>

#include <cstdlib>

#include "checks/dump_check.h"
#include "checks/tests/fixtures.h"

namespace {

using namespace qvn::fixtures;

constexpr size_t kExeSize = size_t{64} << 20;

// A complete dump: sparse archives at their published sizes, a 64 MiB executable.
const TempDir& full_dump() {
  static const TempDir* dir = [] {
    auto* d = new TempDir;
    write_complete_dump(d->path(), kExeSize);
    return d;
  }();
  return *dir;
}

void require_complete(benchmark::State& state, const std::string& dir) {
  if (!qvn::dump_complete(qvn::validate_dump(dir))) state.SkipWithError("dump not complete");
}

// Every call sees a new last-write time, so the executable is read and searched again.
void BM_ValidateDumpFirstCall(benchmark::State& state) {
  const std::string dir = full_dump().path();
  require_complete(state, dir);
  int64_t t = 1'600'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    set_mtime(dir + "/eboot.bin", ++t);
    state.ResumeTiming();
    benchmark::DoNotOptimize(qvn::validate_dump(dir));
  }
}
BENCHMARK(BM_ValidateDumpFirstCall)->Unit(benchmark::kMillisecond);

// Unchanged files: the version answer comes from the cache.
void BM_ValidateDumpRepeated(benchmark::State& state) {
  const std::string dir = full_dump().path();
  require_complete(state, dir);
  for (auto _ : state) benchmark::DoNotOptimize(qvn::validate_dump(dir));
}
BENCHMARK(BM_ValidateDumpRepeated)->Unit(benchmark::kMicrosecond);

const Bytes& image(bool all_sites) {
  static const Bytes with = elf_image(kExeSize, true);
  static const Bytes without_last = elf_image(kExeSize, true, 3);
  return all_sites ? with : without_last;
}

// Argument 1: all four sites present; 0: the last one missing (a wrong version).
void BM_VersionMatches(benchmark::State& state) {
  const Bytes& img = image(state.range(0) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(qvn::version_matches(img));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.size()));
}
BENCHMARK(BM_VersionMatches)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same four searches with glibc's memmem, stopping at the first site not found.
void BM_VersionMemmem(benchmark::State& state) {
  const Bytes& img = image(state.range(0) != 0);
  for (auto _ : state) {
    bool all = true;
    for (const auto& site : qvn::version_sites()) {
      if (!memmem(img.data(), img.size(), site.bytes.data(), site.bytes.size())) {
        all = false;
        break;
      }
    }
    benchmark::DoNotOptimize(all);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.size()));
}
BENCHMARK(BM_VersionMemmem)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
