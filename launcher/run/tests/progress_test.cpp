// Build progress read from the run log: counters, steps, labels and the twice-a-second reading.
#include <gtest/gtest.h>

#include "launcher/run/game.h"
#include "launcher/run/progress.h"
#include "launcher/run/tests/test_util.h"

namespace qvn::launcher {
namespace {

// A counter is accepted only at the start of the line, in the form [done/total] with total above
// zero, done at most total, and each number at most seven digits.
TEST(NinjaProgress, Counters) {
  struct Case {
    const char* line;
    bool ok;
    int done, total;
  };
  const Case cases[] = {
      {"[12/345] Building CXX object a.o", true, 12, 345},
      {"[0/1]", true, 0, 1},
      {"[7/7]", true, 7, 7},
      {"[1234567/1234567] x", true, 1234567, 1234567},
      {"[0/0] nothing to do", false, 0, 0},
      {"[5/3] backwards", false, 0, 0},
      {"[12345678/99999999]", false, 0, 0},
      {"[1/12345678]", false, 0, 0},
      {"[12345678/1]", false, 0, 0},
      {"[1/2", false, 0, 0},
      {"[1/]", false, 0, 0},
      {"[/2] x", false, 0, 0},
      {"[a/2]", false, 0, 0},
      {"[1/2 ]", false, 0, 0},
      {" [1/2]", false, 0, 0},
      {"[1/", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    // The -7 values show that a rejected line leaves both outputs unchanged.
    int done = -7, total = -7;
    EXPECT_EQ(ninja_progress(c.line, done, total), c.ok) << c.line;
    EXPECT_EQ(done, c.ok ? c.done : -7) << c.line;
    EXPECT_EQ(total, c.ok ? c.total : -7) << c.line;
  }
}

// Script trace lines that mark the steps: the recompiler build is step 1, recompiling is step 2,
// the game build is step 3, and the game's own start ends the build (step 0).
const char* kRecompilerBuild = "+ cmake --build /p/build --target qvn_recompile";
const char* kGameBuild = "+ cmake --build /p/build --target qvn_run -j2";
const char* kRecompiling = "play-linux: recompiling /d/eboot.bin";
const char* kGameStart = "+ /p/build/qvn_run /d --render --window";

// Whole logs as the start script writes them, read the way the status line reads them.
TEST(ReadProgress, FromTheRunLog) {
  // A fraction of -1 means no counter was seen since the latest step line.
  struct Case {
    const char* what;
    std::vector<std::string> log;
    int step;
    std::string label;
    float fraction;
  };
  const Case cases[] = {
      {"empty log", {}, 0, "", -1},
      {"configure only", {"+ cmake -S /p -B /p/build", "-- Configuring done"}, 0, "", -1},
      {"recompiler with a counter",
       {kRecompilerBuild, "[1/40] a.o", "[3/40] b.o"},
       1, "Step 1 of 3: preparing the recompiler (3/40)", 3.0f / 40},
      {"recompiling ignores counters",
       {kRecompilerBuild, "[40/40] link", kRecompiling, "[7/9] pass"},
       2, "Step 2 of 3: recompiling your game (first run only)", -1},
      {"game code under /gen/eboot_",
       {kGameBuild, "[250/1000] Building C object CMakeFiles/qvn_run.dir/gen/eboot_0249.c.o"},
       3, "Step 3 of 3: building your game's code, the slowest part (250/1000)", 0.25f},
      {"game code under /gen/libc_",
       {kGameBuild, "[5/10] Building C object CMakeFiles/qvn_run.dir/gen/libc_0001.c.o"},
       3, "Step 3 of 3: building your game's code, the slowest part (5/10)", 0.5f},
      {"any other file",
       {kGameBuild, "[250/1000] Building CXX object CMakeFiles/qvn_run.dir/src/gpu.cpp.o"},
       3, "Step 3 of 3: building the game for this PC (250/1000)", 0.25f},
      {"the file must sit under a /gen/ folder",
       {kGameBuild, "[1/4] Building C object eboot_0001.c.o"},
       3, "Step 3 of 3: building the game for this PC (1/4)", 0.25f},
      {"game build without a counter yet", {kGameBuild}, 3,
       "Step 3 of 3: building the game for this PC", -1},
      {"a counter before the latest step line is not used",
       {kRecompilerBuild, "[30/40] x.o", kGameBuild}, 3,
       "Step 3 of 3: building the game for this PC", -1},
      {"other lines keep the last counter",
       {kGameBuild, "[2/4] qvn_run.dir/gen/eboot_1.c.o", "warning: x", "[not a counter]"}, 3,
       "Step 3 of 3: building your game's code, the slowest part (2/4)", 0.5f},
      {"the game starts after the build", {kRecompilerBuild, kRecompiling, kGameBuild,
                                           "[1000/1000] link", kGameStart}, 0, "", -1},
      {"cmake naming qvn_run without --build changes nothing",
       {kGameBuild, "[1/2] gen/eboot_0.c.o", "+ cmake -E copy qvn_run /p/bin"}, 3,
       "Step 3 of 3: building the game for this PC", -1},
      {"a counter of eight digits is not accepted",
       {kGameBuild, "[12345678/99999999] x"}, 3, "Step 3 of 3: building the game for this PC", -1},
      {"only the latest step line counts", {kGameStart, kRecompilerBuild}, 1,
       "Step 1 of 3: preparing the recompiler", -1},
      {"other scripts' traces are no step",
       {"+ mkdir -p /p/build", "+ echo ok"}, 0, "", -1},
  };
  // One log file, rewritten for each case, with every line ending in a newline.
  test::TempFolder t;
  for (const Case& c : cases) {
    std::string text;
    for (const std::string& l : c.log) text += l + "\n";
    test::write_text(t / "last_run.log", text);
    PlayProgress p = read_progress(t / "last_run.log");
    EXPECT_EQ(p.step, c.step) << c.what;
    // Steps stays 3 in every case, even when no step has been reached.
    EXPECT_EQ(p.steps, 3) << c.what;
    EXPECT_EQ(p.label.english(), c.label) << c.what;
    EXPECT_FLOAT_EQ(p.fraction, c.fraction) << c.what;
  }
  // A missing log gives the empty progress rather than an error.
  EXPECT_EQ(read_progress(t / "missing.log"), PlayProgress{});
}

// The rules are tried on each line, newest first; the first line that matches any rule decides.
TEST(PlayPhase, NewestRecognisedLineDecides) {
  // The newest line decides: here kRecompiling is last, so recompiling wins over the older build
  // line.
  EXPECT_EQ(play_phase({kGameBuild, kRecompiling}),
            "Recompiling your game (first run only, a few minutes)...");
  EXPECT_EQ(play_phase({kRecompiling, kGameBuild}), "Building the game for this PC...");
  // The newest line recognised is the game's start, which ends every phase; the later "+ ls" is
  // not recognised.
  EXPECT_EQ(play_phase({kGameBuild, kGameStart, "+ ls"}), "");
  EXPECT_EQ(play_phase({kRecompilerBuild, "+ ls"}), "Preparing the recompiler...");
  // Neither line is the exact recompiling trace, so no phase is shown.
  EXPECT_EQ(play_phase({"play-linux: recompiled", "play-mac: recompiling"}), "");
  EXPECT_EQ(play_phase({}), "");
}

// With 40 trace lines, the build line plus 40 more makes 41, so it drops out and the step is 0;
// with 39 more it stays, and the unfinished [1/2] line gives 0.5.
TEST(ReadProgress, KeepsTheLastFortyStepLines) {
  // 41 step lines after a game-build line: the build line falls out of the kept list.
  std::string text = std::string(kGameBuild) + "\n";
  for (int i = 0; i < 40; ++i) text += "+ true\n";
  test::TempFolder t;
  test::write_text(t / "log", text);
  EXPECT_EQ(read_progress(t / "log").step, 0);
  text = std::string(kGameBuild) + "\n";
  for (int i = 0; i < 39; ++i) text += "+ true\n";
  test::write_text(t / "log", text + "[1/2] x");  // last line without "\n" still counts
  PlayProgress p = read_progress(t / "log");
  EXPECT_EQ(p.step, 3);
  EXPECT_FLOAT_EQ(p.fraction, 0.5f);
}

// The log is read again only once 0.5 has passed since the last read: 10.4 returns the step cached
// at 10.0, 10.5 reads the new one. A pid of 0 clears the progress and sets last_read to -1, so the
// next run reads at 10.7 without waiting.
TEST(UpdateProgress, ReadsTwiceASecondWhileTheGameRuns) {
  test::TempFolder t;
  const std::string log = t / "log";
  test::write_text(log, std::string(kRecompilerBuild) + "\n");
  Game g;
  g.pid = 4242;  // only the field is read
  ProgressState st;
  EXPECT_EQ(update_progress(st, g, log, 10.0).step, 1);
  test::write_text(log, std::string(kRecompiling) + "\n");
  EXPECT_EQ(update_progress(st, g, log, 10.4).step, 1) << "read again too soon";
  EXPECT_EQ(update_progress(st, g, log, 10.5).step, 2);
  EXPECT_DOUBLE_EQ(st.last_read, 10.5);
  g.pid = 0;
  EXPECT_EQ(update_progress(st, g, log, 10.6), PlayProgress{});
  EXPECT_DOUBLE_EQ(st.last_read, -1.0);
  g.pid = 4243;
  EXPECT_EQ(update_progress(st, g, log, 10.7).step, 2) << "a new run reads at once";
}

}  // namespace
}  // namespace qvn::launcher
