// Files the launcher owns are replaced by renaming a finished file over them, never rewritten
// in place: a reader that opened the old file (the game reading input.ini, a second launcher
// reading launcher.ini) keeps reading the old text whole. (A write that fails half-way leaving the
// old file whole is Settings.AFullDiskLeavesTheOldFileWhole.)
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/read_file.h"
#include "common/settings.h"
#include "common/testing/temp_folder.h"

namespace qvn {
namespace {

TEST(AtomicWrite, AReaderOfTheOldFileKeepsReadingIt) {
  const test::TempFolder dir("atomic");
  const std::string path = dir / "launcher.ini";
  Settings old_settings;
  old_settings.name = "Before";
  ASSERT_TRUE(save_settings(path, old_settings));
  std::string old_text;
  ASSERT_TRUE(read_file(path, old_text));
  Settings big;
  big.name = "After";
  big.dump = std::string(8192, 'd');

  // A reader holding the old file open still reads it whole after a successful save.
  std::ifstream reader(path, std::ios::binary);
  ASSERT_TRUE(save_settings(path, big));
  std::stringstream seen;
  seen << reader.rdbuf();
  EXPECT_EQ(seen.str(), old_text);
  std::string new_text;
  ASSERT_TRUE(read_file(path, new_text));
  EXPECT_EQ(new_text, format_settings(big));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary left";
}

}  // namespace
}  // namespace qvn
