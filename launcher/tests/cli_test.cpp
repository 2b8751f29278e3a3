#include "launcher/cli.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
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

// "--help" is made from the table: every option once, in the table's order, its value's words
// beside it and its text in one column (on the next line when the option is too wide for it).
TEST(Cli, HelpFollowsTheTable) {
  const std::string help = usage_text();
  EXPECT_EQ(help.rfind("Usage: vantorell-launcher [options]\n\nOptions:\n", 0), 0u);
  size_t at = 0;
  for (const CommandLineOption& row : command_line_options()) {
    const std::string head = "\n  " + std::string(row.name) + (*row.words ? std::string(" ") + row.words : "");
    const size_t found = help.find(head, at);
    ASSERT_NE(found, std::string::npos) << head;
    EXPECT_EQ(help.find(head, found + 1), std::string::npos) << head << " listed twice";
    const size_t text = help.find_first_not_of(" \n", found + head.size());
    EXPECT_EQ(text - help.rfind('\n', text) - 1, 22u) << head;
    EXPECT_EQ(help.compare(text, 12, row.help, 12), 0) << head;
    at = found + 1;
  }
  EXPECT_NE(help.find("\n  --remove-from-steam take the game"), std::string::npos);
  EXPECT_NE(help.find("\n  --restore-saves ID [SLOT]\n                      put back"), std::string::npos);
  EXPECT_NE(help.find("\n                      (0: complete, 2: incomplete)\n"), std::string::npos);
  EXPECT_NE(help.find("\n  --help              print this text and exit\n\nEnvironment:\n"), std::string::npos);
}

// Each console mode has its own rank (the one that runs when several are given); an option that
// runs nothing has no usage error of its own.
TEST(Cli, ConsoleModesInTheTable) {
  std::set<int> ranks;
  std::set<std::string_view> names;
  for (const CommandLineOption& row : command_line_options()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(row.name.starts_with("--")) << row.name;
    EXPECT_EQ(row.shape == ValueShape::kNone, row.take == nullptr) << row.name;
    if (!row.run) {
      EXPECT_EQ(row.missing, nullptr) << row.name;
      continue;
    }
    EXPECT_NE(row.given, nullptr) << row.name;
    EXPECT_TRUE(ranks.insert(row.rank).second) << row.name;
    // Given alone (its value missing or not), a console mode is chosen, never the window.
    Options o = parse({std::string(row.name).c_str()});
    EXPECT_TRUE(o.*row.given) << row.name;
    EXPECT_EQ(o.usage_error.empty(), row.missing == nullptr) << row.name;
  }
  EXPECT_TRUE(parse({"-h"}).help);
  EXPECT_EQ(parse({"--restore-saves"}).usage_error, "--restore-saves needs a snapshot id");
  Options r = parse({"--restore-saves", "--12", "3", "--play"});
  EXPECT_EQ(r.restore_id, "--12");
  EXPECT_EQ(r.restore_slot, "3");
  EXPECT_TRUE(r.play);
  Options n = parse({"--report-preview", "--play"});
  EXPECT_TRUE(n.report_preview);
  EXPECT_EQ(n.report_note, "");
  EXPECT_TRUE(n.play);
  EXPECT_EQ(parse({"--report-preview", "a note"}).report_note, "a note");
}

}  // namespace
}  // namespace qvn
