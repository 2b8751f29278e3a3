// Files the launcher owns are replaced by renaming a finished file over them, never rewritten
// in place: a reader that opened the old file (the game reading input.ini, a second launcher
// reading launcher.ini) keeps reading the old text whole. (A write that fails half-way leaving the
// old file whole is Settings.AFullDiskLeavesTheOldFileWhole.)
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/settings.h"
namespace qvn {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(AtomicWrite, AReaderOfTheOldFileKeepsReadingIt) {
  const auto dir = std::filesystem::temp_directory_path() / ("qvn_atomic_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "launcher.ini").string();
  Settings old_settings;
  old_settings.name = "Before";
  ASSERT_TRUE(save_settings(path, old_settings));
  const std::string old_text = slurp(path);
  Settings big;
  big.name = "After";
  big.dump = std::string(8192, 'd');

  // A reader holding the old file open still reads it whole after a successful save.
  std::ifstream reader(path, std::ios::binary);
  ASSERT_TRUE(save_settings(path, big));
  std::stringstream seen;
  seen << reader.rdbuf();
  EXPECT_EQ(seen.str(), old_text);
  EXPECT_EQ(slurp(path), format_settings(big));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary left";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qvn
