// The run log readers on long lines, growing and replaced logs, and logs in odd places.
#include "launcher/run/log_lines.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "launcher/run/game.h"
#include "launcher/run/progress.h"
#include "launcher/run/tests/run_fixture.h"

namespace qvn::launcher {
namespace {

using test::read_text;
using test::wait_until;
using test::write_text;

void append(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> v;
  EXPECT_TRUE(for_each_line(path, [&](std::string_view l) { v.emplace_back(l); })) << path;
  return v;
}

TEST(LineSplitter, CutsLongLinesAndKeepsTheirEnd) {
  const std::string longest(kMaxLogLine, 'x');
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
    std::string pending;
  } cases[] = {
      {{"a\nb", "c\n", "\n"}, {"a", "bc", ""}, ""},
      {{longest + "yz\nnext"}, {longest}, "next"},
      {{std::string(3000, 'x'), std::string(3000, 'x'), "\n[1/2]\n"}, {longest, "[1/2]"}, ""},
      {{std::string(3000, 'x'), std::string(3000, 'x')}, {}, longest},
      {{"\r[1/9]\r[2/9]"}, {}, "\r[1/9]\r[2/9]"},
  };
  for (const Case& c : cases) {
    LineSplitter s;
    std::vector<std::string> got;
    for (const std::string& p : c.pieces) s.feed(p, [&](std::string_view l) { got.emplace_back(l); });
    EXPECT_EQ(got, c.lines);
    EXPECT_EQ(s.pending(), c.pending);
  }
}

// A build that prints with carriage returns only makes one line as long as the log: reading it
// holds one bounded line, with 64 MiB of memory to spare.
TEST(ForEachLine, AHugeLineCostsBoundedMemory) {
  test::TempFolder t;
  const std::string log = t / "log";
  write_text(log, "+ cmake --build /p/build --target qvn_run -j2\n[1/4] a\r[2/4] b");
  ASSERT_EQ(0, ::truncate(log.c_str(), off_t{256} << 20));  // the rest reads as zeros, no "\n"
  append(log, "\n[3/4] c\n");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit r{};
    getrlimit(RLIMIT_AS, &r);
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (!statm || std::fscanf(statm, "%lu", &pages) != 1) _exit(3);
    r.rlim_cur = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (64ul << 20);
    if (setrlimit(RLIMIT_AS, &r) != 0) _exit(4);
    const auto tail = read_tail(log);
    const PlayProgress p = read_progress(log);
    _exit(tail.size() == 3 && tail[1].size() == kMaxLogLine && tail[2] == "[3/4] c" &&
                  p.step == 3 && p.fraction == 0.75f
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The tail found from the end is the last lines of a whole read, line breaks and cuts alike.
TEST(LastLines, AgreeWithAWholeRead) {
  test::TempFolder t;
  const std::string log = t / "log";
  const std::string longest(kMaxLogLine + 10, 'y');
  const std::string texts[] = {
      "",          "\n",           "\n\n",       "a",         "a\n",          "a\nb",
      "a\n\nb\n", "\na\n",        "x\ny\nz\n",  longest,     longest + "\n", "a\n" + longest,
      std::string(70000, 'z') + "\n" + std::string(70000, 'w') + "\nend",
      std::string(200000, '\n'),
  };
  for (const std::string& text : texts) {
    write_text(log, text);
    for (size_t keep : {1u, 2u, 3u, 30u}) {
      std::vector<std::string> all = lines_of(log);
      if (all.size() > keep) all.erase(all.begin(), all.end() - static_cast<long>(keep));
      EXPECT_EQ(last_lines(log, keep), all) << text.size() << " bytes, keep " << keep;
    }
  }
}

TEST(ForEachLine, OnlyRegularFiles) {
  test::TempFolder t;
  ASSERT_EQ(0, mkfifo((t / "fifo").c_str(), 0600));  // no writer: an open would wait for one
  EXPECT_FALSE(for_each_line(t / "fifo", [](std::string_view) {}));
  EXPECT_TRUE(read_tail(t / "fifo").empty());
  EXPECT_EQ(read_progress(t / "fifo"), PlayProgress{});
  ASSERT_EQ(0, symlink("/dev/zero", (t / "zero").c_str()));
  EXPECT_FALSE(for_each_line(t / "zero", [](std::string_view) {}));
}

// Each read takes only what was appended: bytes changed behind the last read are not seen
// again, while a log truncated or replaced by a new run is read from its start.
TEST(ProgressReader, ReadsWhatWasAppended) {
  test::TempFolder t;
  const std::string log = t / "log";
  const std::string build = "+ cmake --build /p/build --target qvn_run -j2\n";
  write_text(log, build + "[1/4] a\n");
  ProgressReader r;
  EXPECT_FLOAT_EQ(r.read(log).fraction, 0.25f);

  append(log, "[2/4] b");  // not ended yet: counts for now
  EXPECT_FLOAT_EQ(r.read(log).fraction, 0.5f);
  append(log, "\n");
  EXPECT_FLOAT_EQ(r.read(log).fraction, 0.5f);

  {  // rewrite the counter already read, in place: the reader does not go back for it
    std::fstream f(log, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(build.size() + 1));
    f << "3";
  }
  EXPECT_FLOAT_EQ(r.read(log).fraction, 0.5f);
  EXPECT_EQ(lines_of(log)[1], "[3/4] a");

  append(log, "play-linux: recompiling /d/eboot.bin\n");
  EXPECT_EQ(r.read(log).step, 2);

  write_text(log, build);  // truncated, as a new run does
  EXPECT_EQ(r.read(log).step, 3);
  EXPECT_FLOAT_EQ(r.read(log).fraction, -1.0f);

  write_text(t / "new", std::string(build.size() * 2, '\n') + "[4/4] z\n");
  ASSERT_EQ(0, std::rename((t / "new").c_str(), log.c_str()));  // replaced: a new file
  EXPECT_EQ(r.read(log), PlayProgress{});
}

class RunLogTest : public test::RunTest {};

// The run log is never followed through a link (which would truncate the link's target) nor
// opened as a FIFO (which would stall the start): either is replaced by a fresh file.
TEST_F(RunLogTest, ALinkOrAFifoInTheLogsPlaceIsReplaced) {
  const std::string target = t / "precious.txt";
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"symlink", [&] { ASSERT_EQ(0, symlink(target.c_str(), log.c_str())); }},
      {"dangling symlink", [&] { ASSERT_EQ(0, symlink((t / "none").c_str(), log.c_str())); }},
      {"FIFO", [&] { ASSERT_EQ(0, mkfifo(log.c_str(), 0600)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(target, "keep me\n");
    std::remove(log.c_str());
    c.make();
    test::EnvGuard lines("QVN_FIXTURE_LINES", "2");
    ASSERT_TRUE(start_game(game, settings, user, log)) << game.error.english();
    ASSERT_TRUE(wait_until([&] {
      poll_game(game, log);
      return game.pid == 0;
    }));
    struct stat st {};
    ASSERT_EQ(0, lstat(log.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_text(target), "keep me\n");
    EXPECT_FALSE(test::exists(t / "none"));
  }
}

}  // namespace
}  // namespace qvn::launcher
