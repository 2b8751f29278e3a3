// The desktop opener started as a helper, and the helper list reaped without blocking.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "common/opener.h"
#include "launcher/run/tests/test_util.h"

namespace qvn {
namespace {

using test::read_text;
using test::EnvGuard;
using test::wait_until;

TEST(Opener, PassesThePathAsOneArgumentAndIsReaped) {
  test::TempFolder t;
  // A stand-in opener on the search path that records its arguments.
  test::write_text(t / "xdg-open",
                   "#!/bin/sh\n"
                   "for a; do printf '[%s]\\n' \"$a\"; done > \"$OPENER_LOG/$$.part\"\n"
                   "mv \"$OPENER_LOG/$$.part\" \"$OPENER_LOG/$$\"\n",
                   0755);
  mkdir((t / "seen").c_str(), 0755);
  EnvGuard path("PATH", t.path() + ":/usr/bin:/bin"), out("OPENER_LOG", t / "seen");
  ASSERT_TRUE(wait_until([] {
    reap_helpers();
    return helper_pids().empty();
  }));

  const std::string folder = "/media/my saves/SAVEDATA00";
  for (int press = 0; press < 5; ++press) open_in_explorer(folder);
  ASSERT_EQ(helper_pids().size(), 5u);
  std::vector<int> started = helper_pids();

  ASSERT_TRUE(wait_until([] {
    reap_helpers();
    return helper_pids().empty();
  })) << "finished helpers are dropped";
  for (int pid : started)
    EXPECT_EQ(read_text(t / "seen/" + std::to_string(pid)), "[" + folder + "]\n");
}

TEST(Opener, MissingProgramWritesOneLinePerAttempt) {
  test::TempFolder t;
  EnvGuard path("PATH", t.path());  // holds no opener
  reap_helpers();
  size_t before = helper_pids().size();

  std::fflush(stderr);
  int saved = dup(2);
  FILE* capture = std::fopen((t / "stderr").c_str(), "w");
  dup2(fileno(capture), 2);
  open_in_explorer("/srv/log file.log");
  open_in_explorer("https://example.org/");
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::fclose(capture);

  EXPECT_EQ(read_text(t / "stderr"),
            "launcher: xdg-open not found; open /srv/log file.log by hand\n"
            "launcher: xdg-open not found; open https://example.org/ by hand\n");
  EXPECT_EQ(helper_pids().size(), before);
}

// A page that shows the failure gets it as its line of text, and nothing is started.
TEST(Opener, MissingProgramGivesThePageItsLine) {
  test::TempFolder t;
  EnvGuard path("PATH", t.path());  // holds no opener
  reap_helpers();
  const size_t before = helper_pids().size();
  EXPECT_EQ(try_open_in_explorer("/home/p/saves").error(), "xdg-open is not installed: open /home/p/saves by hand");
  EXPECT_EQ(helper_pids().size(), before);
}

}  // namespace
}  // namespace qvn
