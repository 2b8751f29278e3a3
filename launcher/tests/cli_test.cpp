#include "launcher/cli.h"

#include <gtest/gtest.h>

#include <vector>

namespace qvn {
namespace {

Options parse(std::vector<const char*> args) {
  args.insert(args.begin(), "vantorell-launcher");
  return parse_args(static_cast<int>(args.size()), args.data());
}

// A console mode is chosen by its option alone: an empty folder is still a console check, and
// a missing value is a usage error, never a reason to open the window.
TEST(Cli, ConsoleModes) {
  Options o = parse({"--check-dump", ""});
  EXPECT_TRUE(o.check_dump_given);
  EXPECT_EQ(o.check_dump, "");
  EXPECT_EQ(o.usage_error, "");

  o = parse({"--check-saves", "/s"});
  EXPECT_TRUE(o.check_saves_given);
  EXPECT_EQ(o.check_saves, "/s");
  EXPECT_FALSE(o.check_dump_given);

  EXPECT_EQ(parse({"--check-dump"}).usage_error, "--check-dump needs a folder");
  EXPECT_EQ(parse({"--play", "--check-saves"}).usage_error, "--check-saves needs a folder");
  EXPECT_EQ(parse({"--tab"}).usage_error, "");  // a page left out is ignored, as before
}

// The descriptor a launcher that started this one waits on: only a plain number above the
// standard streams counts.
TEST(Cli, ReadyDescriptor) {
  const struct {
    std::vector<const char*> args;
    int fd;
  } cases[] = {
      {{"--updated", "1.2", "--ready-fd", "3"}, 3},
      {{"--ready-fd", "17"}, 17},
      {{"--ready-fd", "2"}, -1},
      {{"--ready-fd", "0"}, -1},
      {{"--ready-fd", "-3"}, -1},
      {{"--ready-fd", "3x"}, -1},
      {{"--ready-fd", ""}, -1},
      {{"--ready-fd", "99999999999"}, -1},
      {{"--ready-fd"}, -1},
      {{}, -1},
  };
  for (const auto& c : cases) {
    Options o = parse(c.args);
    EXPECT_EQ(o.ready_fd, c.fd) << (c.args.size() > 1 ? c.args.back() : "");
    EXPECT_EQ(o.usage_error, "");
  }
}

}  // namespace
}  // namespace qvn
