// Files the launcher owns are replaced whole or not at all: a write that fails half-way (here
// the file-size limit of the writing process) leaves the old file byte for byte, and a reader
// that opened the old file keeps reading the old text.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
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

TEST(AtomicWrite, FailedWriteKeepsTheOldFileAndReadersKeepTheirs) {
  const auto dir = std::filesystem::temp_directory_path() / ("qvn_atomic_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "launcher.ini").string();
  Settings old_settings;
  old_settings.name = "Before";
  ASSERT_TRUE(save_settings(path, old_settings));
  const std::string old_text = slurp(path);

  // A record whose text is larger than the child may write: the write fails part-way.
  Settings big;
  big.name = "After";
  big.dump = std::string(8192, 'd');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::string error;
    const bool saved = save_settings(path, big, &error);
    ::_exit(!saved && error.rfind("cannot write " + path + ": ", 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save must fail with its reason";
  EXPECT_EQ(slurp(path), old_text);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1) << "no temporary left";

  // A reader holding the old file open still reads it whole after a successful save.
  std::ifstream reader(path, std::ios::binary);
  ASSERT_TRUE(save_settings(path, big));
  std::stringstream seen;
  seen << reader.rdbuf();
  EXPECT_EQ(seen.str(), old_text);
  EXPECT_EQ(slurp(path), format_settings(big));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qvn
