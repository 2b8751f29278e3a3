// The Flatpak end to end: scripts/flatpak.sh builds the manifest with flatpak-builder against the
// stand-in runtime, installs it for the user and writes the bundle; the installed application
// then runs inside the sandbox: it tells its version, checks a dump on removable media (the one
// place outside its own folder the manifest lets it read), and shows its window on the Game page
// under the test's X server. Needs root (debootstrap, bubblewrap) and Debian's mirror.
#include "checks/tests/fixtures.h"
#include "common/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace qvn::test {
namespace {

namespace fs = std::filesystem;

const std::string kVersion = QVN_VERSION;
const std::string kAppId = "net.vantorell.Launcher";
const std::string kVersionLine = "VantorellPC Launcher " + kVersion + " (v" + kVersion + "-linux)\n";

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Shell {
  int code = -1;
  std::string out;
};

// `cmd` under sh, its standard output and error together, stopped after `limit_s` seconds.
Shell shell(const std::string& cmd, int limit_s) {
  Shell s;
  std::FILE* p = ::popen(("timeout " + std::to_string(limit_s) + " sh -c " + quote(cmd) + " 2>&1").c_str(), "r");
  if (!p) return s;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) s.out.append(buf, n);
  const int status = ::pclose(p);
  s.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return s;
}

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

class Flatpak : public ::testing::Test {
 protected:
  // The builder's state is kept between runs on the same machine (VANTORELL_FLATPAK_BUILD, by
  // default ~/.cache/vantorell-flatpak-build), so that only what changed is built again.
  static void SetUpTestSuite() {
    work = new TempFolder("flatpak");
    const char* kept = std::getenv("VANTORELL_FLATPAK_BUILD");
    const char* home = std::getenv("HOME");
    const std::string state = kept && *kept ? kept : std::string(home ? home : "/root") + "/.cache/vantorell-flatpak-build";
    built = new Shell(shell(quote(std::string(QVN_SOURCE_DIR) + "/scripts/flatpak.sh") + " " + quote(work->file("dist")) +
                                " " + quote(kVersion) + " " + quote(state) + " 2>/dev/null",
                            3600));
  }
  static void TearDownTestSuite() {
    delete built;
    delete work;
  }
  void SetUp() override { ASSERT_EQ(built->code, 0) << built->out; }
  // `flatpak run` of the installed application with `options` and `args`, the display taken
  // out unless `window`.
  static Shell run_app(const std::string& options, const std::string& args, bool window = false) {
    return shell(std::string(window ? "" : "env -u DISPLAY -u WAYLAND_DISPLAY ") + "flatpak run --user " + options + " " +
                     kAppId + " " + args,
                 300);
  }
  static TempFolder* work;
  static Shell* built;
};
TempFolder* Flatpak::work = nullptr;
Shell* Flatpak::built = nullptr;

TEST_F(Flatpak, BuildsInstallsAndWritesTheBundle) {
  const std::string bundle = work->file("dist") + "/Vantorell-" + kVersion + "-x86_64.flatpak";
  EXPECT_EQ(built->out, bundle + "\n");
  EXPECT_GT(fs::file_size(bundle), 100000u);
  Shell info = shell("flatpak info --user " + kAppId, 60);
  EXPECT_EQ(info.code, 0) << info.out;
  // The permissions the manifest grants, as Flatpak applies them.
  Shell perms = shell("flatpak info --user --show-permissions " + kAppId, 60);
  EXPECT_NE(perms.out.find("devices=dri;all;"), std::string::npos) << perms.out;
  EXPECT_NE(perms.out.find("/run/media:ro"), std::string::npos) << perms.out;
}

TEST_F(Flatpak, RunsInTheSandbox) {
  Shell version = run_app("", "--version");
  EXPECT_EQ(version.code, 0) << version.out;
  EXPECT_EQ(version.out, kVersionLine);

  // Inside, FLATPAK_ID is set and the user folder is the application's own.
  Shell env = run_app("--command=sh", "-c 'echo $FLATPAK_ID $XDG_DATA_HOME'");
  EXPECT_EQ(env.out, kAppId + " " + std::string(std::getenv("HOME")) + "/.var/app/" + kAppId + "/data\n");

  // A dump on an SD card: the sandbox reads /run/media.
  const std::string mount = "/run/media/qvn-flatpak-test-" + std::to_string(::getpid());
  fs::create_directories(mount + "/dump");
  fixtures::write_complete_dump(mount + "/dump");
  Shell check = run_app("", quote("--check-dump") + " " + quote(mount + "/dump"));
  fs::remove_all(mount);
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_NE(check.out.find("[ok]"), std::string::npos) << check.out;

  if (!have_display()) GTEST_SKIP() << "the window needs a display (scripts/test.sh runs the tests under Xvfb)";
  const std::string user = work->file("user"), shots = work->file("shots");
  fs::create_directories(user);
  fs::create_directories(shots);
  Shell ini = shell("echo 'saves_chosen = true' > " + quote(user + "/launcher.ini"), 10);
  ASSERT_EQ(ini.code, 0);
  Shell window = run_app("--filesystem=" + quote(work->path()) + " --env=QVN_USER_DIR=" + quote(user) +
                             " --env=QVN_LAUNCHER_SHOT_DIR=" + quote(shots) +
                             " --env=QVN_LAUNCHER_PAD_SCRIPT=" + quote("wait:20 shot:game quit"),
                         "", true);
  EXPECT_EQ(window.code, 0) << window.out;
  EXPECT_NE(window.out.find("script: screenshot " + shots + "/game.png saved"), std::string::npos) << window.out;
  EXPECT_NE(window.out.find("launcher: page Game,"), std::string::npos) << window.out;
  EXPECT_TRUE(fs::exists(shots + "/game.png")) << window.out;
}

}  // namespace
}  // namespace qvn::test
