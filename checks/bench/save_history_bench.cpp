// Timings of the save history's snapshot before a start (four unchanged saves; four changed
// ones, whole and the part the start waits for), and the store's size after 100 starts in which
// the game changed one save each time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "checks/save_check.h"
#include "checks/save_history.h"
#include "checks/tests/fixtures.h"
#include "common/testing/temp_folder.h"

namespace {

using namespace qvn::fixtures;
namespace sh = qvn::save_history;

constexpr int64_t kNow = 1'800'000'000;

// A good save of full size whose game data starts with `seed`.
Bytes save_with(uint32_t seed) {
  Bytes b = save_image();
  for (int i = 0; i < 4; ++i) b[size_t(8 + i)] = uint8_t(seed >> (8 * i));
  const uint32_t crc = qvn::save_check::crc32({b.data() + 4, b.size() - 4});
  for (int i = 0; i < 4; ++i) b[size_t(i)] = uint8_t(crc >> (8 * i));
  return b;
}

struct Folder {
  qvn::test::TempFolder tmp{"save-history-bench"};
  std::string saves = tmp / "saves";
  std::string dir = sh::history_dir(tmp / "user", saves);
  Folder() {
    make_dirs(saves + "/SAVEDATA00");
    make_dirs(tmp / "user");
  }
  void put(int slot, uint32_t seed) const {
    write_file(saves + "/SAVEDATA00/" + sh::slot_name(slot), save_with(seed));
  }
  void snapshot(benchmark::State& state, std::string_view reason, int64_t now) const {
    if (const qvn::Status taken = sh::take_snapshot(dir, saves, reason, now); !taken)
      state.SkipWithError(taken.error().c_str());
  }
  uint64_t store_bytes() const {
    uint64_t sum = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp / "user"))
      if (e.is_regular_file()) sum += e.file_size();
    return sum;
  }
};

// What a start costs when the saves did not change since the last record (the usual case).
void BM_SnapshotUnchanged(benchmark::State& state) {
  Folder f;
  for (int i = 0; i < sh::kSlots; ++i) f.put(i, uint32_t(i));
  f.snapshot(state, sh::kBeforePlay, kNow);
  int64_t t = kNow;
  for (auto _ : state) f.snapshot(state, sh::kBeforePlay, ++t);
}
BENCHMARK(BM_SnapshotUnchanged)->Unit(benchmark::kMillisecond);

// Four saves changed since the last record: each is read, hashed and copied into the store.
void BM_SnapshotFourChanged(benchmark::State& state) {
  Folder f;
  uint32_t seed = 0;
  int64_t t = kNow;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < sh::kSlots; ++i) f.put(i, ++seed);
    state.ResumeTiming();
    f.snapshot(state, sh::kBeforePlay, ++t);
  }
}
BENCHMARK(BM_SnapshotFourChanged)->Unit(benchmark::kMillisecond);

// What a start itself waits for when nothing changed since the last record.
void BM_CaptureUnchanged(benchmark::State& state) {
  Folder f;
  for (int i = 0; i < sh::kSlots; ++i) f.put(i, uint32_t(i));
  f.snapshot(state, sh::kBeforePlay, kNow);
  for (auto _ : state) benchmark::DoNotOptimize(sh::capture(f.dir, f.saves, sh::kBeforePlay, kNow));
}
BENCHMARK(BM_CaptureUnchanged)->Unit(benchmark::kMillisecond);

// What a start itself waits for when four saves changed: reading them (judging, hashing and
// copying them runs on a worker while the game starts).
void BM_CaptureFourChanged(benchmark::State& state) {
  Folder f;
  uint32_t seed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 0; i < sh::kSlots; ++i) f.put(i, ++seed);
    state.ResumeTiming();
    benchmark::DoNotOptimize(sh::capture(f.dir, f.saves, sh::kBeforePlay, kNow));
  }
}
BENCHMARK(BM_CaptureFourChanged)->Unit(benchmark::kMillisecond);

// 100 starts, one a minute: before play, the game changes one save, after play.
void BM_StoreAfter100Starts(benchmark::State& state) {
  for (auto _ : state) {
    Folder f;
    for (int i = 0; i < sh::kSlots; ++i) f.put(i, uint32_t(i));
    for (int start = 0; start < 100; ++start) {
      const int64_t t = kNow + 60 * start;
      f.snapshot(state, sh::kBeforePlay, t);
      f.put(start % sh::kSlots, uint32_t(1000 + start));
      f.snapshot(state, sh::kAfterPlay, t + 30);
    }
    state.counters["store_MiB"] = double(f.store_bytes()) / (1 << 20);
    state.counters["snapshots"] = double(sh::list_snapshots(f.dir).size());
  }
}
BENCHMARK(BM_StoreAfter100Starts)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
BENCHMARK_MAIN();
