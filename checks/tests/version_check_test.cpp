#include "checks/version_check.h"
#include "common/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "checks/tests/fixtures.h"

namespace qvn {
namespace {

using namespace qvn::fixtures;

TEST(VersionSites, AreTheFourKnownSequences) {
  const auto& sites = version_sites();
  ASSERT_EQ(sites.size(), 4u);
  EXPECT_STREQ(sites[0].name, "damage value getter (3-state)");
  EXPECT_STREQ(sites[3].name, "options value labels 0x1e3");
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(sites[i].bytes, version_site_bytes()[i]) << i;
  EXPECT_EQ(&sites, &version_sites());  // built once
}

TEST(VersionMatches, NeedsEverySiteAnywhere) {
  EXPECT_TRUE(version_matches(elf_image(1 << 16, true)));
  for (int skip = 0; skip < 4; ++skip)
    EXPECT_FALSE(version_matches(elf_image(1 << 16, true, skip))) << "without site " << skip;
  EXPECT_FALSE(version_matches(Bytes{}));
  EXPECT_TRUE(version_matches(Bytes{}, {}));  // an empty site list matches anything

  // Sites at the very start and the very end of the image.
  const auto& s = version_site_bytes();
  Bytes image = s[0];
  for (size_t i = 1; i < 4; ++i) image.insert(image.end(), s[i].begin(), s[i].end());
  EXPECT_TRUE(version_matches(image));
  image.pop_back();  // the last site loses its last byte
  EXPECT_FALSE(version_matches(image));
}

// The search agrees with std::search on small alphabets, where partial matches and repeated
// prefixes are common.
TEST(VersionMatches, AgreesWithANaiveSearch) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 4000; ++round) {
    const int alphabet = 2 + round % 3;
    std::uniform_int_distribution<int> byte(0, alphabet - 1);
    Bytes hay(rng() % (round % 2 ? 64 : 400)), pattern(1 + rng() % 6);
    for (auto& b : hay) b = uint8_t(byte(rng));
    for (auto& b : pattern) b = uint8_t(byte(rng));
    const bool expected = std::search(hay.begin(), hay.end(), pattern.begin(), pattern.end()) != hay.end();
    const std::vector<VersionSite> one{{"p", pattern}};
    ASSERT_EQ(version_matches(hay, one), expected) << "round " << round;
  }
}

TEST(CheckGameVersion, ReadsOnceAndAgainWhenTheFileChanges) {
  qvn::test::TempFolder dir;
  const std::string path = dir / "eboot.bin";
  write_file(path, elf_image(1 << 20, true));
  set_mtime(path, 1'700'000'000);
  EXPECT_EQ(check_game_version(path), 0);

  // Same size, same time, other contents: the cached answer stands, so the file was not read.
  write_file(path, elf_image(1 << 20, true, 2));
  set_mtime(path, 1'700'000'000);
  EXPECT_EQ(check_game_version(path), 0);

  // A new last-write time (even by a nanosecond) makes it read again.
  set_mtime(path, 1'700'000'000, 1);
  EXPECT_EQ(check_game_version(path), 1);

  // So does a new size at the same time.
  write_file(path, elf_image((1 << 20) + 1, true));
  set_mtime(path, 1'700'000'000, 1);
  EXPECT_EQ(check_game_version(path), 0);
}

// A 3 GiB sparse executable: sites across the pieces read at a time, at the edges of holes and
// at the very end. The answer is the same with 64 MiB of memory to spare as with plenty.
TEST(CheckGameVersion, LargeSparseExecutableInBoundedMemory) {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  const auto& s = version_site_bytes();
  struct Case {
    const char* what;
    bool last_site_cut;  // the last site's trailing zero bytes lie in a hole
    int missing;         // the site left out, or -1
    int result;
  } cases[] = {
      {"every site", false, -1, 0},
      {"trailing zeros of a site in a hole", true, -1, 0},
      {"second site missing", false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qvn::test::TempFolder dir;
    const std::string path = dir / "eboot.bin";
    write_file(path, elf_image(4096, false));
    const uint64_t at[] = {(uint64_t{1} << 20) - 3, kGiB - 7, 2 * kGiB - 4, 3 * kGiB - 6};
    for (int i = 0; i < 4; ++i) {
      if (i == c.missing) continue;
      if (i == 3 && c.last_site_cut) {
        // 8D B0 E3 01 ends at a block boundary; its two zero bytes follow in the hole.
        write_at(path, 2 * kGiB + 4096 - 4, Bytes(s[3].begin(), s[3].end() - 2));
      } else {
        write_at(path, at[i], s[i]);
      }
    }
    ASSERT_EQ(0, ::truncate(path.c_str(), off_t(3 * kGiB)));
    EXPECT_EQ(run_with_memory_limit(uint64_t{64} << 20, [&] { return check_game_version(path); }),
              c.result);
    EXPECT_EQ(check_game_version(path), c.result);
  }
}

TEST(CheckGameVersion, MissingFilesAreNotCached) {
  qvn::test::TempFolder dir;
  const std::string path = dir / "eboot.bin";
  EXPECT_EQ(check_game_version(path), 2);
  write_file(path, elf_image(4096, true));
  EXPECT_EQ(check_game_version(path), 0);
  EXPECT_EQ(check_game_version(dir.path()), 2);  // a folder has no file size
}

TEST(CheckGameVersion, UnopenableFileIsCachedUntilItChanges) {
  qvn::test::TempFolder dir;
  ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
  const std::string path = dir / "eboot.bin";
  write_file(path, elf_image(4096, true));
  ASSERT_EQ(0, ::chmod(path.c_str(), 0));
  if (::geteuid() == 0) {
    ASSERT_EQ(0, ::chown(path.c_str(), 65534, 65534));
  }
  const int code = run_unprivileged([&] {
    if (check_game_version(path) != 2) return 1;
    if (::chmod(path.c_str(), 0644) != 0) return 2;  // readable now, same size and time
    if (check_game_version(path) != 2) return 3;
    set_mtime(path, 1'800'000'000);
    if (check_game_version(path) != 0) return 4;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qvn
