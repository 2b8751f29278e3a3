// The folder browser entering a folder of 200 sub-folders, 20 of them complete dumps.
#include <benchmark/benchmark.h>

#include "checks/tests/fixtures.h"
#include "common/testing/temp_folder.h"
#include "launcher/folders/folder_browser.h"

#include <cstdio>

namespace {

using namespace qvn::fixtures;

// Every tenth folder is a dump (200 / 20 = 10), so indices 0, 10, ..., 190.
constexpr int kFolders = 200;
constexpr int kDumps = 20;
// Each dump's executable is 16 MiB.
constexpr size_t kExeSize = size_t{16} << 20;

std::string folder_name(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "folder %d", i);
  return buf;
}

// Built on the first call, from either benchmark, and shared by both for the rest of the run.
const qvn::test::TempFolder& library() {
  static const qvn::test::TempFolder* dir = [] {
    auto* d = new qvn::test::TempFolder;
    for (int i = 0; i < kFolders; ++i) {
      const std::string sub = *d / folder_name(i);
      // 0, 10, ..., 190 become complete dumps; the other 180 get only a data subfolder.
      if (i % (kFolders / kDumps) == 0) write_complete_dump(sub, kExeSize);
      else make_dirs(sub + "/data");
    }
    return d;
  }();
  return *dir;
}

void check_marks(benchmark::State& state, const qvn::FolderBrowser& b) {
  int dumps = 0;
  // Each entry's dump mark adds 0 or 1, so this counts the entries marked as dumps.
  for (const auto& e : b.entries) dumps += e.dump;
  if (b.entries.size() != kFolders || dumps != kDumps) state.SkipWithError("unexpected listing");
}

// Every executable has a new last-write time: each dump's version is searched again.
void BM_GoFirstVisit(benchmark::State& state) {
  const std::string dir = library().path();
  qvn::FolderBrowser b;
  int64_t t = 1'600'000'000;
  // Setting the times is paused out of the measurement, so only go() is timed.
  for (auto _ : state) {
    state.PauseTiming();
    // The time grows by one second per iteration, so each visit sees changed executables.
    ++t;
    // The same step as in library() touches only the dumps' eboot.bin files.
    for (int i = 0; i < kFolders; i += kFolders / kDumps) set_mtime(dir + "/" + folder_name(i) + "/eboot.bin", t);
    state.ResumeTiming();
    b.go(dir);
  }
  check_marks(state, b);
}
BENCHMARK(BM_GoFirstVisit)->Unit(benchmark::kMillisecond);

// Nothing changed since the last visit.
void BM_GoRepeated(benchmark::State& state) {
  const std::string dir = library().path();
  qvn::FolderBrowser b;
  // A first visit outside the loop, so every timed visit finds nothing changed.
  b.go(dir);
  for (auto _ : state) b.go(dir);
  check_marks(state, b);
}
BENCHMARK(BM_GoRepeated)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
