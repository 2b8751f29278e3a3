// Timings of the dump check on a full-size dump, and of the version search against memmem.
#include <benchmark/benchmark.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "checks/cpk_check.h"
#include "common/testing/temp_folder.h"
#include "checks/dump_check.h"
#include "checks/version_check.h"
#include "checks/tests/fixtures.h"

namespace {

using namespace qvn::fixtures;

constexpr size_t kExeSize = size_t{64} << 20;

// A complete dump: sparse archives at their published sizes, a 64 MiB executable.
const qvn::test::TempFolder& full_dump() {
  static const qvn::test::TempFolder* dir = [] {
    auto* d = new qvn::test::TempFolder;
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

// Crafted files: a sparse archive of the published size whose table-of-contents chunk claims
// 2 GiB, and a sparse 3 GiB executable without the last site (so all of it is searched).
const qvn::test::TempFolder& crafted() {
  static const qvn::test::TempFolder* dir = [] {
    auto* d = new qvn::test::TempFolder;
    const CpkLayout l = archive_ending_at(kMainArchiveSize);
    write_cpk(d->path() + "/QUORVA.CPK", l, kMainArchiveSize);
    Bytes length(8);
    put_le64(length, 0, uint64_t{2} << 30);
    write_at(d->path() + "/QUORVA.CPK", l.toc_offset + 8, length);
    write_file(d->path() + "/eboot.bin", elf_image(1 << 16, true, 3));
    if (::truncate((d->path() + "/eboot.bin").c_str(), off_t{3} << 30) != 0) std::abort();
    return d;
  }();
  return *dir;
}

void BM_CraftedArchive(benchmark::State& state) {
  const std::string path = crafted().path() + "/QUORVA.CPK";
  for (auto _ : state) benchmark::DoNotOptimize(qvn::cpk_state(path));
}
BENCHMARK(BM_CraftedArchive)->Unit(benchmark::kMillisecond);

void BM_SparseExecutable3GiB(benchmark::State& state) {
  const std::string path = crafted().path() + "/eboot.bin";
  int64_t t = 1'600'000'000;
  for (auto _ : state) {
    state.PauseTiming();
    set_mtime(path, ++t);  // read and searched again each time
    state.ResumeTiming();
    benchmark::DoNotOptimize(qvn::check_game_version(path));
  }
}
BENCHMARK(BM_SparseExecutable3GiB)->Unit(benchmark::kMillisecond);

// Real x86-64 code: the machine's own shared libraries, one after another, up to 64 MiB,
// with the version sites placed as in elf_image. Empty when there are not enough.
Bytes code_image(int skip_site) {
  std::vector<std::filesystem::path> libs;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/usr/lib/x86_64-linux-gnu", ec))
    if (e.is_regular_file(ec) && e.path().filename().string().find(".so") != std::string::npos)
      libs.push_back(e.path());
  std::sort(libs.begin(), libs.end());
  Bytes b;
  b.reserve(kExeSize);
  for (const auto& lib : libs) {
    std::ifstream in(lib, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    b.insert(b.end(), bytes.begin(), bytes.begin() + std::min(bytes.size(), kExeSize - b.size()));
    if (b.size() == kExeSize) break;
  }
  if (b.size() < kExeSize) return {};
  const Bytes placed = elf_image(kExeSize, true, skip_site);
  for (size_t at : {kExeSize / 2, kExeSize / 5, kExeSize - 40, kExeSize * 4 / 5})
    std::copy(placed.begin() + at, placed.begin() + at + 16, b.begin() + at);
  return b;
}

// Argument 0: random filler; 1: real code. The last site is missing when `all_sites` is off.
const Bytes& image(int64_t kind, bool all_sites) {
  static const Bytes random_with = elf_image(kExeSize, true);
  static const Bytes random_without = elf_image(kExeSize, true, 3);
  static const Bytes code_with = code_image(-1);
  static const Bytes code_without = code_image(3);
  if (kind == 0) return all_sites ? random_with : random_without;
  return all_sites ? code_with : code_without;
}

void set_label(benchmark::State& state) {
  state.SetLabel(std::string(state.range(0) == 0 ? "random bytes" : "x86-64 code") +
                 (state.range(1) ? ", all sites" : ", last site missing"));
}

// Arguments: image kind (0 random, 1 code), 1 all four sites present / 0 the last one missing.
void BM_VersionMatches(benchmark::State& state) {
  const Bytes& img = image(state.range(0), state.range(1) != 0);
  if (img.empty()) return state.SkipWithError("no image");
  set_label(state);
  for (auto _ : state) benchmark::DoNotOptimize(qvn::version_matches(img));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(img.size()));
}
BENCHMARK(BM_VersionMatches)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond);

// The same four searches with glibc's memmem, stopping at the first site not found.
void BM_VersionMemmem(benchmark::State& state) {
  const Bytes& img = image(state.range(0), state.range(1) != 0);
  if (img.empty()) return state.SkipWithError("no image");
  set_label(state);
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
BENCHMARK(BM_VersionMemmem)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
