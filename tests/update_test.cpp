// The launcher's release check and self-update as whole processes, against the tests' own
// release server on 127.0.0.1.
#include "tests/process.h"
#include "update/probation.h"
#include "update/tests/test_server.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace qvn::test {
namespace {

namespace fs = std::filesystem;

const std::string kSha = std::string(32, 'a') + std::string(32, '0');

class UpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fresh_dir("releases");
    user = fresh_dir("user");
    server = std::make_unique<TestServer>(root, false);
    ASSERT_TRUE(server->running());
  }
  void serve(const std::string& list) { std::ofstream(root + "/releases.json") << list; }
  // --update-check with no display and a user folder that must stay empty.
  Result check(const std::string& path = "/files/releases.json") {
    return run({"--update-check"}, {{"QVN_UPDATE_API", server->url(path)}, {"QVN_USER_DIR", user}, {"DISPLAY", ""},
                                    {"WAYLAND_DISPLAY", ""}});
  }
  void expect_nothing_written() { EXPECT_TRUE(fs::is_empty(user)) << "the console check wrote into the user folder"; }
  std::string root, user;
  std::unique_ptr<TestServer> server;
};

TEST_F(UpdateCheck, Failed) {
  Result r = check("/status/429?message=API+rate+limit+exceeded");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "update check failed: HTTP 429 from 127.0.0.1 (rate limited? try again later)\n");
  serve(R"({"message":"Not Found"})");
  r = check();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "update check failed: unexpected answer from the update server: Not Found\n");
  expect_nothing_written();
}

TEST_F(UpdateCheck, UpToDate) {
  serve("[" + release_json("v1.2", asset_json("Vantorell-1.2-x86_64.AppImage", server->url("/files/a"), 9, "sha256:" + kSha)) +
        "," + release_json("v1.3-rc1", "", false, true) + "]");
  Result r = check();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "up to date (v1.2)\n");
  expect_nothing_written();
}

TEST_F(UpdateCheck, NewerWithoutALinuxBuild) {
  serve("[" + release_json("v1.3", asset_json("Vantorell-1.3-arm64.dmg", server->url("/files/a"), 9, ""), false, false,
                           "## Mac only\\n- faster") +
        "]");
  Result r = check();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "v1.3.0 is out, but has no Linux build newer than v1.2\n== v1.3 - Release v1.3 ==\n# Mac only\n- faster\n");
  expect_nothing_written();
}

TEST_F(UpdateCheck, Available) {
  serve("[" + release_json("v1.3", asset_json("Vantorell-1.3-x86_64.AppImage", server->url("/files/a"), 123456789,
                                              "sha256:" + kSha)) +
        "," + release_json("1.2.1", asset_json("Vantorell-1.2.1-x86_64.AppImage", server->url("/files/b"), 5, "")) + "]");
  Result r = check();
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "update available: v1.3 (Vantorell-1.3-x86_64.AppImage, 123456789 B, sha256 " + kSha +
                       ")\n== v1.3 - Release v1.3 ==\nNotes of this release\n\n== 1.2.1 - Release 1.2.1 ==\nNotes of "
                       "this release\n");
  // The newer one lists no digest: "-".
  serve("[" + release_json("1.2.1", asset_json("Vantorell-1.2.1-x86_64.AppImage", server->url("/files/b"), 5, "")) + "]");
  r = check();
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "update available: 1.2.1 (Vantorell-1.2.1-x86_64.AppImage, 5 B, sha256 -)");
  expect_nothing_written();
}

TEST(UpdateCheckHttps, AnswersOverTlsWithTheTestCa) {
  std::string root = fresh_dir("releases_tls"), user = fresh_dir("user");
  TestServer server(root, true);
  ASSERT_TRUE(server.running());
  std::ofstream(root + "/releases.json")
      << "[" + release_json("v1.3", asset_json("Vantorell-1.3-x86_64.AppImage", server.url("/files/a"), 7, "")) + "]";
  std::map<std::string, std::string> env = {{"QVN_UPDATE_API", server.url("/files/releases.json")},
                                            {"QVN_USER_DIR", user},
                                            {"DISPLAY", ""},
                                            {"SSL_CERT_FILE", test_ca_dir() + "/ca.pem"}};
  Result r = run({"--update-check"}, env);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "update available: v1.3 (Vantorell-1.3-x86_64.AppImage, 7 B, sha256 -)");
  // Without the test CA the server's certificate is refused.
  env["SSL_CERT_FILE"] = root + "/releases.json";
  r = run({"--update-check"}, env);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.rfind("update check failed: TLS: handshake with 127.0.0.1 failed: ", 0), 0u) << r.out;
  EXPECT_TRUE(fs::is_empty(user));
}

// The whole update on the real launcher under Xvfb, over https with the tests' own CA: the pad
// script checks, downloads and installs on the Update page; the launcher restarts the new file.
class SelfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) GTEST_SKIP() << "no display: run the tests under xvfb-run (scripts/test.sh does)";
    root = fresh_dir("update_srv");
    user = settled_user_dir("update_user");
    shots = fresh_dir("update_shots");
    folder = fresh_dir("update_app");
    appimage = folder + "/Vantorell-x86_64.AppImage";
    ran = folder + "/ran.txt";
    write_exe(appimage, "#!/bin/sh\necho \"old $*\" >> '" + ran + "'\n");
    // The new build: a script that notes how it was started and runs the real launcher with a
    // pad script of its own, padded to a few hundred KiB.
    new_build("QVN_LAUNCHER_PAD_SCRIPT='wait:5 shot:new_running quit' exec '" + launcher_bin() + "' \"$@\"\n");
    server = std::make_unique<TestServer>(root, true);
    ASSERT_TRUE(server->running()) << "the https test server did not start";
  }
  // Serves a new build that notes its arguments and then runs `tail` (shell).
  void new_build(const std::string& tail) {
    fresh = "#!/bin/sh\necho \"new $*\" >> '" + ran + "'\n" + tail;
    for (int i = 0; fresh.size() < 400000; ++i) fresh += "# padding line " + std::to_string(i) + "\n";
    write_exe(root + "/new.AppImage", fresh);
  }
  static void write_exe(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }
  std::string sha256(const std::string& path) {
    FILE* p = ::popen(("sha256sum '" + path + "'").c_str(), "r");
    char buf[65] = {};
    std::size_t n = p ? std::fread(buf, 1, 64, p) : 0;
    if (p) ::pclose(p);
    return std::string(buf, n);
  }
  // Serves a release v1.3 whose Linux build is `path` on the server, listed with `digest`.
  void serve_release(const std::string& path, const std::string& digest) {
    std::ofstream(root + "/releases.json")
        << "[" + release_json("v1.3", asset_json("Vantorell-1.3-x86_64.AppImage", server->url(path),
                                                 (long long)fresh.size(), "sha256:" + digest),
                              false, false, "## Fixes\\n- The update works\\n  - with [notes](https://x)") +
               "]";
  }
  Proc launch(const std::string& script, const std::vector<std::string>& args = {"--tab", "Update"},
              bool with_appimage = true) {
    err = fresh_dir("update_err") + "/stderr.txt";
    std::map<std::string, std::string> env{{"QVN_USER_DIR", user},
                                           {"QVN_LAUNCHER_WINDOW", "1040x660"},
                                           {"QVN_LAUNCHER_SHOT_DIR", shots},
                                           {"QVN_LAUNCHER_PAD_SCRIPT", script},
                                           {"QVN_UPDATE_API", server->url("/files/releases.json")},
                                           {"SSL_CERT_FILE", test_ca_dir() + "/ca.pem"},
                                           {"APPIMAGE", with_appimage ? appimage : ""}};
    env.insert(more_env.begin(), more_env.end());
    return start(args, env, err);
  }
  // Wakes the pad, enters the page and presses its first button (Check again), waits for the
  // answer; then back to the side bar and into the page again, where the first button is now
  // "Download and install", and presses it.
  static std::string check_then_download(const std::string& tail) {
    return "wait:20 a right a waitupdate:1800 shot:checked b right a wait:2 shot:downloading waitupdate:3000 " + tail;
  }
  bool shot_saved(const std::string& name) {
    return slurp(err).find("script: screenshot " + shots + "/" + name + ".png saved") != std::string::npos;
  }

  std::string root, user, shots, folder, appimage, ran, fresh, err;
  std::map<std::string, std::string> more_env;  // further environment of launch()
  std::unique_ptr<TestServer> server;
  // Where the running build is kept while the new one comes up.
  std::string kept() const { return folder + "/Vantorell-x86_64.previous-v1.2.AppImage"; }
};

// The new build is the real launcher: the old one ends once the new one has drawn its first
// frame; the old build stays beside it, and the new one offers to go back to it.
TEST_F(SelfUpdate, InstallsTheNewAppImageAndRestartsIt) {
  serve_release("/slow/new.AppImage?ms=3", sha256(root + "/new.AppImage"));
  const std::string old_build = slurp(appimage);
  Proc p = launch(check_then_download("wait:1200 quit"));
  // The launcher ends by itself once the new one started.
  EXPECT_EQ(wait_exit(p, std::chrono::seconds(120)), 0) << slurp(err);
  EXPECT_TRUE(wait_for_text(ran, "new --updated 1.2 --ready-fd 3\n")) << slurp(ran) << slurp(err);
  EXPECT_EQ(slurp(appimage), fresh);
  EXPECT_EQ(slurp(kept()), old_build);
  EXPECT_FALSE(fs::exists(appimage + ".part"));
  // The script's wait for the update includes the new build's start; had the restart failed, the
  // script would have gone on to its last wait. (The new build runs a script of its own, which
  // may end before this one has gone.)
  EXPECT_EQ(slurp(err).find(": wait:1200\n"), std::string::npos) << "the launcher should have ended before its script went on";
  EXPECT_TRUE(fs::exists(user + "/launcher.ini")) << "the settings are written before the restart";
  // The "downloading" screenshot lands only when the download outlasts two frames.
  EXPECT_TRUE(shot_saved("checked")) << slurp(err);
  std::string seen = server->requests();
  EXPECT_NE(seen.find("GET /slow/new.AppImage?ms=3 HTTP/1.1\nHost: 127.0.0.1:"), std::string::npos) << seen;
  // The new launcher (no longer the test's child) comes up on the Update page and ends by its script.
  EXPECT_TRUE(wait_for_text(err, "script: screenshot " + shots + "/new_running.png saved", std::chrono::seconds(60)))
      << slurp(err);
  EXPECT_TRUE(wait_for_text(err, ": quit\n", std::chrono::seconds(30))) << slurp(err);
}

// New builds that do not come up: one that crashes at once, one that hangs without a window,
// one the system cannot run at all. The old build goes back in its place, the launcher keeps
// running and its page says why. The hanging one is given 5 s, not the usual 20.
TEST_F(SelfUpdate, ABuildThatDoesNotStartIsPutBack) {
  more_env["QVN_UPDATE_START_MS"] = "5000";
  const struct Case {
    std::string name;
    std::string tail;  // the new build's shell after noting its start; empty: no program at all
    std::string said;  // what the launcher says after "The update to v1.3 "
  } cases[] = {
      {"crashes", "kill -SEGV $$\n", "did not start (it was ended by signal 11 (Segmentation fault)); v1.2 was put back."},
      {"hangs", "exec sleep 600\n", "did not start (it showed no window within 5 s); v1.2 was put back."},
      {"no_program", "", "did not start; v1.2 was put back. It could not be started (Exec format error)."},
  };
  for (const Case& c : cases) {
    if (c.tail.empty()) {
      fresh = std::string(300000, 'x');
      write_exe(root + "/new.AppImage", fresh);
    } else {
      new_build(c.tail);
    }
    write_exe(appimage, "#!/bin/sh\necho \"old $*\" >> '" + ran + "'\n");
    const std::string old_build = slurp(appimage);
    serve_release("/files/new.AppImage", sha256(root + "/new.AppImage"));
    Proc p = launch(check_then_download("wait:3 waitjobs:3000 wait:5 shot:" + c.name + " quit"));
    EXPECT_EQ(wait_exit(p, std::chrono::seconds(150)), 0) << c.name << slurp(err);
    const std::string text = "launcher: The update to v1.3 " + c.said + "\n";
    EXPECT_NE(slurp(err).find(text), std::string::npos) << c.name << slurp(err);
    EXPECT_NE(slurp(err).find(": quit\n"), std::string::npos) << c.name << ": the launcher should still run its script";
    EXPECT_EQ(slurp(appimage), old_build) << c.name;
    EXPECT_FALSE(fs::exists(kept())) << c.name;
    EXPECT_FALSE(fs::exists(appimage + ".part")) << c.name;
    EXPECT_TRUE(shot_saved(c.name)) << c.name;
  }
}

// A new build that comes up and crashes a moment later (so at every start) is on probation: the
// old build goes back in its place and the old launcher shows itself again. One that quits
// cleanly on probation passes.
TEST_F(SelfUpdate, ABuildThatFailsOnProbationIsPutBack) {
  const struct Case {
    std::string name;
    std::string after;  // what the new build's shell does once the real launcher in it has quit
    bool put_back;
  } cases[] = {
      {"crashes_after_ready", "kill -SEGV $$\n", true},
      {"quits_cleanly", "exit 0\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    new_build("QVN_LAUNCHER_PAD_SCRIPT='wait:3 quit' '" + launcher_bin() + "' \"$@\"\n" + c.after);
    write_exe(appimage, "#!/bin/sh\necho \"old $*\" >> '" + ran + "'\n");
    const std::string old_build = slurp(appimage);
    serve_release("/files/new.AppImage", sha256(root + "/new.AppImage"));
    err = fresh_dir("update_err") + "/stderr.txt";
    Proc p = start({"--tab", "Update"},
                   {{"QVN_USER_DIR", user},
                    {"QVN_LAUNCHER_WINDOW", "1040x660"},
                    {"QVN_LAUNCHER_SHOT_DIR", shots},
                    {"QVN_LAUNCHER_PAD_SCRIPT", check_then_download("wait:3 waitjobs:3000 wait:5 shot:" + c.name + " quit")},
                    {"QVN_UPDATE_API", server->url("/files/releases.json")},
                    {"SSL_CERT_FILE", test_ca_dir() + "/ca.pem"},
                    {"QVN_UPDATE_PROBATION_MS", "120000"},
                    {"APPIMAGE", appimage}},
                   err);
    EXPECT_EQ(wait_exit(p, std::chrono::seconds(150)), 0) << slurp(err);
    const std::string text = "launcher: The update to v1.3 failed on its first run (it was ended by signal 11 "
                             "(Segmentation fault)); v1.2 was put back.\n";
    EXPECT_EQ(slurp(err).find(text) != std::string::npos, c.put_back) << slurp(err);
    EXPECT_EQ(slurp(appimage), c.put_back ? old_build : fresh);
    EXPECT_EQ(fs::exists(kept()), !c.put_back);
    // The old launcher ran its script to the end only when it was needed again.
    EXPECT_EQ(shot_saved(c.name), c.put_back) << slurp(err);
  }
}

// A kept build is offered on the Update page; going back to it starts it the same way.
TEST_F(SelfUpdate, GoBackToTheKeptBuild) {
  const std::string current = slurp(appimage);
  // The kept build is the real launcher, which comes up and quits.
  const std::string older = folder + "/Vantorell-x86_64.previous-v1.1.AppImage";
  write_exe(older, "#!/bin/sh\necho \"previous $*\" >> '" + ran + "'\nQVN_LAUNCHER_PAD_SCRIPT='wait:3 shot:went_back quit' exec '" +
                       launcher_bin() + "' \"$@\"\n");
  const std::string previous = slurp(older);
  // Into the page (its first button, Check again, takes the focus), then along the row past
  // Open release page to Go back to v1.1, and press it.
  Proc p = launch("wait:20 a right right right shot:go_back a wait:3 waitjobs:3000 wait:600 quit");
  EXPECT_EQ(wait_exit(p, std::chrono::seconds(120)), 0) << slurp(err);
  EXPECT_TRUE(wait_for_text(ran, "previous --tab Update --ready-fd 3\n")) << slurp(ran) << slurp(err);
  EXPECT_EQ(slurp(appimage), previous);
  EXPECT_EQ(slurp(kept()), current) << "the current build is kept in turn";
  EXPECT_FALSE(fs::exists(older));
  // Both launchers write here: only the kept build's script reached its end.
  const std::string text = slurp(err);
  EXPECT_EQ(text.find(": quit\n"), text.rfind(": quit\n")) << "the launcher should have ended before its script did";
  EXPECT_TRUE(shot_saved("go_back"));
  EXPECT_TRUE(wait_for_text(err, "script: screenshot " + shots + "/went_back.png saved")) << text;
}

// Going back to a kept build that does not come up: the running build returns to its place and
// the kept one stays kept, so both are still there.
TEST_F(SelfUpdate, AKeptBuildThatDoesNotStartStaysKept) {
  const std::string current = slurp(appimage);
  const std::string older = folder + "/Vantorell-x86_64.previous-v1.1.AppImage";
  write_exe(older, "#!/bin/sh\necho \"previous $*\" >> '" + ran + "'\nkill -SEGV $$\n");
  const std::string previous = slurp(older);
  Proc p = launch("wait:20 a right right right a wait:3 waitjobs:3000 wait:5 shot:back_failed quit");
  EXPECT_EQ(wait_exit(p, std::chrono::seconds(120)), 0) << slurp(err);
  EXPECT_NE(slurp(err).find("launcher: v1.1 did not start (it was ended by signal 11 (Segmentation fault)); v1.2 "
                            "was put back.\n"),
            std::string::npos)
      << slurp(err);
  EXPECT_EQ(slurp(appimage), current);
  EXPECT_EQ(slurp(older), previous) << "the kept build stays kept";
  EXPECT_FALSE(fs::exists(kept()));
}

// A new build stays on probation at its later starts too: one whose last run neither quit
// cleanly nor ran its probation out (the launcher that watched it ended first) puts the kept
// build back at its next start and becomes it; one that passes is not judged again.
TEST_F(SelfUpdate, ABuildThatFailedOnProbationEarlierIsPutBackAtItsNextStart) {
  const std::string older = folder + "/Vantorell-x86_64.previous-v1.1.AppImage";
  write_exe(older, "#!/bin/sh\necho \"older $*\" >> '" + ran + "'\n");
  const std::string previous = slurp(older);
  fs::copy_file(launcher_bin(), appimage, fs::copy_options::overwrite_existing);
  const std::string current = slurp(appimage);
  const std::string mark = appimage + ".probation";
  const std::string bin = launcher_bin();
  ::setenv("QVN_LAUNCHER_BIN", appimage.c_str(), 1);

  // Passing: quitting cleanly, or running the probation out (then a crash is not the build's
  // first run any more).
  ASSERT_TRUE(update::mark_probation(appimage));
  Proc p = launch("wait:5 quit");
  EXPECT_EQ(wait_exit(p, std::chrono::seconds(60)), 0) << slurp(err);
  EXPECT_FALSE(fs::exists(mark));
  ASSERT_TRUE(update::mark_probation(appimage));
  p = start({"--tab", "Update"}, {{"QVN_USER_DIR", user}, {"QVN_LAUNCHER_WINDOW", "640x400"}, {"APPIMAGE", appimage},
                                  {"QVN_UPDATE_PROBATION_MS", "300"}, {"QVN_LAUNCHER_PAD_SCRIPT", ""}},
            err);
  for (int i = 0; i < 300 && fs::exists(mark); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(mark)) << "the probation should have run out";
  ::kill(p.pid, SIGKILL);
  wait_exit(p, std::chrono::seconds(10));

  // A stale mark (it names another file) is dropped and judges nothing.
  std::ofstream(mark) << "vantorell-probation 1\nsize 1\nmtime 1\ninode 1\nstarts 1\n";
  p = launch("wait:5 quit");
  EXPECT_EQ(wait_exit(p, std::chrono::seconds(60)), 0) << slurp(err);
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_EQ(slurp(appimage), current);

  // Failing: the first start was counted and never passed (it crashed); the next start goes back.
  ASSERT_TRUE(update::mark_probation(appimage));
  ASSERT_EQ(update::probation_at_start(appimage), update::ProbationStart::kOnProbation);
  p = launch("wait:5 quit");
  EXPECT_EQ(wait_exit(p, std::chrono::seconds(60)), 0) << slurp(err);
  ::setenv("QVN_LAUNCHER_BIN", bin.c_str(), 1);
  EXPECT_EQ(slurp(ran), "older --tab Update\n") << slurp(err);
  EXPECT_EQ(slurp(appimage), previous);
  EXPECT_EQ(slurp(kept()), current) << "the failed build stays kept beside it";
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_NE(slurp(err).find("launcher: v1.2 did not pass its first run"), std::string::npos) << slurp(err);
}

// The way back without a window: --go-back swaps the kept build in, the running one kept in turn.
TEST_F(SelfUpdate, GoBackFromTheCommandLine) {
  const std::map<std::string, std::string> env = {{"QVN_USER_DIR", user}, {"APPIMAGE", appimage}};
  Result r = run({"--go-back"}, env, std::chrono::seconds(30));
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "launcher: no previous build is kept beside " + appimage + "\n");
  const std::string current = slurp(appimage);
  const std::string older = folder + "/Vantorell-x86_64.previous-v1.1.AppImage";
  write_exe(older, "#!/bin/sh\necho older\n");
  const std::string previous = slurp(older);
  r = run({"--go-back"}, env, std::chrono::seconds(30));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "v1.1 is back in place as " + appimage + "; v1.2 is kept as " + kept() + ".\n");
  EXPECT_EQ(slurp(appimage), previous);
  EXPECT_EQ(slurp(kept()), current);
  EXPECT_FALSE(fs::exists(older));
}

TEST_F(SelfUpdate, DamagedDownloadLeavesTheAppImageAlone) {
  serve_release("/files/new.AppImage", std::string(64, '0'));
  std::string before = slurp(appimage);
  Proc p = launch(check_then_download("shot:failed quit"));
  EXPECT_EQ(wait_exit(p, std::chrono::seconds(120)), 0) << slurp(err);
  EXPECT_NE(slurp(err).find("launcher: update failed: SHA-256 mismatch: the download is damaged (nothing was changed)\n"),
            std::string::npos)
      << slurp(err);
  EXPECT_EQ(slurp(appimage), before);
  EXPECT_FALSE(fs::exists(appimage + ".part"));
  EXPECT_FALSE(fs::exists(ran)) << "nothing was restarted";
  EXPECT_TRUE(shot_saved("failed"));
}

TEST_F(SelfUpdate, NotAnAppImageIsSentToTheReleasePage) {
  serve_release("/files/new.AppImage", sha256(root + "/new.AppImage"));
  // The first button is "Check again" here: pressing it checks once more, and nothing downloads.
  Proc p = launch("wait:20 a right a waitupdate:1800 shot:not_appimage b right a waitupdate:1800 quit", {"--tab", "Update"},
                  false);
  EXPECT_EQ(wait_exit(p, std::chrono::seconds(120)), 0) << slurp(err);
  std::string seen = server->requests();
  EXPECT_EQ(seen.find("new.AppImage"), std::string::npos) << "nothing may be downloaded";
  std::size_t checks = 0;
  for (std::size_t at = 0; (at = seen.find("GET /files/releases.json", at)) != std::string::npos; ++at) ++checks;
  EXPECT_EQ(checks, 2u) << seen;
  EXPECT_TRUE(shot_saved("not_appimage"));
}

TEST_F(SelfUpdate, LeftoverPartIsRemovedAtStartUp) {
  struct Case {
    std::vector<std::string> args;
    std::string appimage;  // APPIMAGE's value
    bool removed;
  } cases[] = {
      {{}, appimage, true},
      {{"--selftest"}, appimage, false},            // a self-test changes nothing
      {{}, fs::relative(appimage).string(), false},  // not an absolute path: no AppImage
      {{}, folder, false},                           // not a regular file
  };
  for (const Case& c : cases) {
    std::ofstream(appimage + ".part") << "cut off";
    std::ofstream(folder + ".part") << "cut off";
    err = fresh_dir("update_err") + "/stderr.txt";
    std::vector<std::string> args = c.args;
    Proc p = start(args, {{"QVN_USER_DIR", user}, {"QVN_LAUNCHER_PAD_SCRIPT", "wait:2 quit"}, {"APPIMAGE", c.appimage}},
                   err);
    EXPECT_EQ(wait_exit(p), 0) << slurp(err);
    EXPECT_EQ(!fs::exists(c.appimage + ".part"), c.removed) << c.appimage;
    EXPECT_EQ(slurp(appimage).substr(0, 9), "#!/bin/sh");
  }
}

TEST_F(SelfUpdate, UpdatedOpensTheUpdatePage) {
  serve_release("/files/new.AppImage", sha256(root + "/new.AppImage"));
  Proc p = launch("wait:10 shot:updated quit", {"--updated", "1.1"});
  EXPECT_EQ(wait_exit(p, std::chrono::seconds(60)), 0) << slurp(err);
  EXPECT_NE(slurp(err).find("launcher: page Update,"), std::string::npos) << slurp(err);
  EXPECT_TRUE(shot_saved("updated"));
}

}  // namespace
}  // namespace qvn::test
