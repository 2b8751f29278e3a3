// Downloading, verifying and swapping in a new build: the old file stays whole on every failure.
#include "update/install.h"

#include "common/path.h"
#include "update/restart.h"
#include "update/tests/test_server.h"
#include "tests/process.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvn::update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_all(const std::string& path) { return test::slurp(path); }

// Creates or truncates the file, in binary mode so the text is written byte for byte.
void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// sha256sum's answer for a file, as an independent reference.
std::string sha256sum(const std::string& path) {
  // The first 64 characters of the tool's output are the hex digest. If the tool cannot be run,
  // the answer is empty and will not match.
  std::string cmd = "sha256sum '" + path + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[65] = {};
  std::size_t n = p ? std::fread(buf, 1, 64, p) : 0;
  if (p) ::pclose(p);
  return std::string(buf, n);
}

// Two fixed texts are checked against their known digests, then files of several sizes against the
// system tool.
TEST(Sha256File, KnownDigestsAndTheReferenceTool) {
  std::string dir = test::fresh_dir("sha");
  struct Case {
    std::string text;
    std::string digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) {
    write_file(dir + "/f", c.text);
    std::string hex;
    ASSERT_TRUE(sha256_file(dir + "/f", &hex));
    EXPECT_EQ(hex, c.digest);
  }
  // Sizes around the 64 KiB block.
  for (std::size_t n : {65535u, 65536u, 65537u, 1000003u}) {
    std::string text(n, '\0');
    // The content changes from place to place and, through i / 65536, from block to block. A block
    // read twice or skipped therefore changes the digest.
    for (std::size_t i = 0; i < n; ++i) text[i] = char(i * 7 + i / 65536);
    write_file(dir + "/f", text);
    std::string hex;
    ASSERT_TRUE(sha256_file(dir + "/f", &hex));
    EXPECT_EQ(hex, sha256sum(dir + "/f")) << n;
  }
  // A failed digest leaves *hex as it was. Both a missing file and a folder fail.
  std::string hex = "unchanged";
  EXPECT_FALSE(sha256_file(dir + "/missing", &hex));
  EXPECT_FALSE(sha256_file(dir, &hex));  // a folder cannot be read
  EXPECT_EQ(hex, "unchanged");
}

// install_over renames the temporary file over the target, so the target holds the new bytes and
// the temporary name is gone. Here the target had mode 0700 and ends with 0755.
TEST(InstallOver, OneRenameWithTheTargetsModePlusExecute) {
  std::string dir = test::fresh_dir("inst");
  std::string target = dir + "/Vantorell.AppImage", temp = target + ".part";
  write_file(target, "old");
  ::chmod(target.c_str(), 0700);
  write_file(temp, "new");
  Status installed = install_over(temp, target);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_all(target), "new");
  EXPECT_FALSE(fs::exists(temp));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  // A target that does not exist gets 0755; a folder in its way cannot be replaced.
  write_file(temp, "newer");
  fs::create_directory(dir + "/sub");
  write_file(dir + "/sub/x", "");
  // A failure to rename over a folder still removes the temporary file, and the message starts
  // with "cannot replace" followed by the folder.
  installed = install_over(temp, dir + "/sub");
  EXPECT_FALSE(installed);
  EXPECT_EQ(installed.error().rfind("cannot replace " + dir + "/sub: ", 0), 0u) << installed.error();
  EXPECT_FALSE(fs::exists(temp));
  // With the temporary file gone, the next call fails at chmod, which comes before the rename, so
  // the target keeps "new".
  installed = install_over(temp, target);
  EXPECT_FALSE(installed);
  EXPECT_EQ(installed.error(), "cannot chmod " + temp + ": No such file or directory");
  EXPECT_EQ(read_all(target), "new");
}

// A bare name's folder is ".", and a file at the root has "/".
TEST(InstallOver, FolderOfAPath) {
  EXPECT_EQ(parent_folder("/opt/apps/V.AppImage"), "/opt/apps");
  EXPECT_EQ(parent_folder("/V.AppImage"), "/");
  EXPECT_EQ(parent_folder("V.AppImage"), ".");
}

// A release build served by the local server next to an installed "AppImage".
class Download : public ::testing::Test {
 protected:
  // The served build is 200000 bytes of i % 251, and its digest comes from sha256_file, so the
  // listing the tests build matches the file. QVN_UPDATE_API points at the local server during
  // each test. The installed file holds a known text, so a test can check it was not touched.
  void SetUp() override {
    root = test::fresh_dir("dlroot");
    for (std::size_t i = 0; i < 200000; ++i) fresh += char(i % 251);
    write_file(root + "/new.AppImage", fresh);
    server = std::make_unique<test::TestServer>(root, false);
    ASSERT_TRUE(server->running());
    ::setenv("QVN_UPDATE_API", server->url("/files/releases.json").c_str(), 1);
    ASSERT_TRUE(sha256_file(root + "/new.AppImage", &digest));
    dir = test::fresh_dir("dlapp");
    app = dir + "/Vantorell-x86_64.AppImage";
    write_file(app, "the running launcher");
  }
  // Unsetting it keeps later tests from talking to a server that has gone.
  void TearDown() override { ::unsetenv("QVN_UPDATE_API"); }

  // Builds a listing of the served build: its name, URL, digest and size. A path through /redirect
  // or /chunked serves the same bytes.
  Asset asset(const std::string& path = "/files/new.AppImage") {
    return {"Vantorell-1.3-x86_64.AppImage", server->url(path), digest, std::int64_t(fresh.size())};
  }

  std::string root, dir, app, fresh, digest;
  std::unique_ptr<test::TestServer> server;
};

// download writes the verified build to the .part file with mode 0600 and leaves the AppImage
// alone. Installing is the separate install_over step.
TEST_F(Download, VerifiedBuildReplacesTheAppImage) {
  std::uint64_t seen = 0;
  std::int64_t total = 0;
  Status done = download(asset(), app + ".part", "1.2",
                         [&](std::uint64_t n, std::int64_t t) {
                           seen = n;
                           total = t;
                         },
                         nullptr);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(seen, fresh.size());
  EXPECT_EQ(total, std::int64_t(fresh.size()));
  struct stat st;
  ASSERT_EQ(::stat((app + ".part").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_all(app), "the running launcher");
  done = install_over(app + ".part", app);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_all(app), fresh);
  EXPECT_NE(server->requests().find("Accept: application/octet-stream\n"), std::string::npos);
  // A chunked answer through a redirect is the same build.
  write_file(app, "old again");
  // This answer has no Content-Length, yet the build is still checked against the listed size and
  // digest.
  done = download(asset("/redirect/302?to=/chunked/new.AppImage"), app + ".part", "1.2", nullptr, nullptr);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(read_all(app + ".part"), fresh);
}

// Each case starts with a stale .part. A listed size one byte short stops the transfer once it
// runs over. One byte long fails only after the download, on the size check. A listed digest the
// file does not have reads as damage. A listing without a digest or a size is refused before
// anything is touched.
TEST_F(Download, EveryFailureLeavesTheAppImageAndNoPart) {
  std::atomic<bool> cancelled{true};
  const std::string part = app + ".part";
  const std::string n = std::to_string(fresh.size());
  struct Case {
    std::string what;
    Asset a;
    const std::atomic<bool>* cancel;
    std::string error;
  } cases[] = {
      {"one byte larger than listed", {"A", asset().url, digest, std::int64_t(fresh.size()) - 1}, nullptr,
       "download failed: the download is larger than the release says"},
      {"one byte short of the listing", {"A", asset().url, digest, std::int64_t(fresh.size()) + 1}, nullptr,
       "size mismatch: got " + n + " bytes, the release says " + std::to_string(fresh.size() + 1)},
      {"damaged", {"A", asset().url, std::string(64, '0'), std::int64_t(fresh.size())}, nullptr,
       "SHA-256 mismatch: the download is damaged (nothing was changed)"},
      {"cut off", asset("/cut/new.AppImage"), nullptr, "download failed: truncated body from 127.0.0.1"},
      {"missing", asset("/files/gone.AppImage"), nullptr, "download failed: HTTP 404 from 127.0.0.1"},
      {"cancelled", asset(), &cancelled, "download failed: cancelled"},
      {"foreign host", {"A", "https://example.org/x", digest, 5}, nullptr,
       "download failed: refusing to connect to https://example.org"},
      {"no digest", {"A", asset().url, "", 5}, nullptr,
       "the release lists no SHA-256 digest for A: not installing it automatically"},
      {"no size", {"A", asset().url, digest, -1}, nullptr,
       "the release lists no size for A: not installing it automatically"},
  };
  for (const Case& c : cases) {
    write_file(part, "leftover");
    const Status done = download(c.a, part, "1.2", nullptr, c.cancel);
    EXPECT_FALSE(done) << c.what;
    EXPECT_EQ(done.error(), c.error) << c.what;
    EXPECT_EQ(read_all(app), "the running launcher") << c.what;
    if (c.what.starts_with("no ")) continue;  // refused before touching anything
    EXPECT_FALSE(fs::exists(part)) << c.what;
  }
  // A .part in a folder that does not exist fails on creating it. The error carries the system's
  // message and no "download failed:" prefix.
  const Status done = download(asset(), dir + "/none/x.part", "1.2", nullptr, nullptr);
  EXPECT_FALSE(done);
  EXPECT_EQ(done.error(), "cannot write " + dir + "/none/x.part: No such file or directory");
}

// In a mount namespace of its own (root only): the AppImage's folder is a 256 KiB tmpfs, too
// small for the build, then the same folder read-only.
TEST_F(Download, FullDiskAndReadOnlyFolder) {
  // unshare and mount need root.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private tmpfs (mount namespace)";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  std::string big;
  for (int i = 0; i < 4; ++i) big += fresh;  // 800 KB
  write_file(root + "/big.AppImage", big);
  std::string big_digest;
  ASSERT_TRUE(sha256_file(root + "/big.AppImage", &big_digest));
  std::string mnt = test::fresh_dir("tmpfs");
  // The child makes its own mount namespace and makes every mount in it private, so the tmpfs does
  // not show outside. It then mounts a 256 KiB tmpfs on the test folder. It reports on the pipe
  // rather than with gtest checks, which in a forked child would not reach the parent, and ends
  // with _exit.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    // One line per report, so the parent can compare the whole text at once.
    auto say = [&](const std::string& s) { (void)!::write(out[1], (s + "\n").data(), s.size() + 1); };
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=256k") != 0) {
      say("skip");
      ::_exit(0);
    }
    std::string app2 = mnt + "/V.AppImage";
    write_file(app2, "the running launcher");
    Asset a{"V", server->url("/files/big.AppImage"), big_digest, std::int64_t(big.size())};
    Status done = download(a, app2 + ".part", "1.2", nullptr, nullptr);
    say(done ? "downloaded" : done.error());
    say(read_all(app2));
    say(fs::exists(app2 + ".part") ? "part left" : "no part");
    ::mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr);
    done = download(a, app2 + ".part", "1.2", nullptr, nullptr);
    say(done ? "downloaded" : done.error());
    say(read_all(app2));
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buf[512];
  // Reads until end of file, which comes when the child exits, since the parent has closed its own
  // write end.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
  ::close(out[0]);
  int st;
  ::waitpid(pid, &st, 0);
  if (text == "skip\n") GTEST_SKIP() << "no private tmpfs here";
  std::string part = mnt + "/V.AppImage.part";
  // A full disk fails during the transfer, with the "download failed:" prefix, and removes the
  // .part. The read-only folder fails on creating the .part. The AppImage stays whole in both.
  EXPECT_EQ(text, "download failed: cannot write " + part + ": No space left on device\n"
                  "the running launcher\nno part\n"
                  "cannot write " + part + ": Read-only file system\n"
                  "the running launcher\n");
}

}  // namespace
}  // namespace qvn::update

namespace qvn::update {
namespace {

// On success the kept file is named after the running version 1.2, and no .part remains. On
// failure the error is also printed to standard error, prefixed "launcher: update failed:", and
// the AppImage stays as it was.
TEST_F(Download, DownloadAndInstallTellsWhyOnStandardError) {
  std::string kept;
  EXPECT_TRUE(download_and_install(asset(), app, "1.2", nullptr, nullptr, &kept));
  EXPECT_EQ(read_all(app), fresh);
  EXPECT_EQ(kept, dir + "/Vantorell-x86_64.previous-v1.2.AppImage");
  EXPECT_FALSE(fs::exists(app + ".part"));

  write_file(app, "the running launcher");
  Asset bad = asset();
  bad.sha256 = std::string(64, 'f');
  ::testing::internal::CaptureStderr();
  const std::string err = download_and_install(bad, app, "1.2", nullptr, nullptr, &kept).error();
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "SHA-256 mismatch: the download is damaged (nothing was changed)");
  EXPECT_EQ(printed, "launcher: update failed: " + err + "\n");
  EXPECT_EQ(read_all(app), "the running launcher");
}

// install_target follows both links to the real file, and returns a path that does not exist as it
// is. The update replaces the real file and keeps the old one beside it in the same folder. The
// link stays a link, and no .part is left beside either name.
TEST_F(Download, LinkedAppImageKeepsItsLinkAndItsTargetIsReplaced) {
  // APPIMAGE is a link (through a second link) to the real file in another folder.
  const std::string store = test::fresh_dir("dlstore");
  write_file(store + "/real.AppImage", "the running launcher");
  ASSERT_EQ(::symlink((store + "/real.AppImage").c_str(), (dir + "/hop").c_str()), 0);
  const std::string link = dir + "/linked.AppImage";
  ASSERT_EQ(::symlink("hop", link.c_str()), 0);
  EXPECT_EQ(install_target(link), store + "/real.AppImage");
  EXPECT_EQ(install_target(dir + "/missing"), dir + "/missing");

  std::string kept;
  EXPECT_TRUE(download_and_install(asset(), link, "1.2", nullptr, nullptr, &kept));
  EXPECT_EQ(kept, store + "/real.previous-v1.2.AppImage");
  EXPECT_EQ(read_all(kept), "the running launcher");
  struct stat st;
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link itself stays a link";
  EXPECT_EQ(read_all(store + "/real.AppImage"), fresh);
  EXPECT_EQ(read_all(link), fresh);
  EXPECT_FALSE(fs::exists(store + "/real.AppImage.part"));
  EXPECT_FALSE(fs::exists(link + ".part"));
}

// The script records its arguments, one variable and its open descriptors, then writes the ready
// byte to descriptor 3. Descriptor 7 is an inheritable copy of an open file, which the new process
// must not receive.
TEST(Restart, NewProcessGetsItsArgumentsTheReadyPipeAndOnlyTheStandardStreams) {
  std::string dir = test::fresh_dir("restart");
  std::string app = dir + "/V.AppImage", out = dir + "/out.txt";
  write_file(app, "#!/bin/sh\n{ echo \"$@\"; echo \"$QVN_RESTART_MARK\"; ls /proc/$$/fd; } > '" + out +
                      "'\nprintf 1 >&3\nsleep 1\n");
  ::chmod(app.c_str(), 0755);
  int leak = ::open(app.c_str(), O_RDONLY);  // inheritable: must not reach the new process
  ASSERT_GE(leak, 0);
  ASSERT_EQ(::dup2(leak, 7), 7);
  ::setenv("QVN_RESTART_MARK", "same environment", 1);
  // The variable is set only around start, and the new process keeps what the environment held at
  // that moment.
  Starting s;
  EXPECT_TRUE(s.start(app, {"--updated", "1.1"}));
  ::unsetenv("QVN_RESTART_MARK");
  ::close(leak);
  ::close(7);
  Text why;
  Starting::State state = Starting::State::kWaiting;
  // At most 2000 polls 10 ms apart, about 20 s.
  for (int i = 0; i < 2000 && state == Starting::State::kWaiting; ++i) {
    state = s.poll(&why);
    if (state == Starting::State::kWaiting) ::usleep(10000);
  }
  EXPECT_EQ(state, Starting::State::kStarted) << why.english();
  EXPECT_FALSE(s.waiting());
  std::string text = read_all(out);
  // The caller's arguments come first, then "--ready-fd 3".
  EXPECT_EQ(text.substr(0, text.find("\n0\n")), "--updated 1.1 --ready-fd 3\nsame environment");
  // ls sorts by name: 0 1 2 3, then the shell's own descriptors (10 and up), no 7.
  EXPECT_NE(text.find("\n0\n1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n2\n3\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n7\n"), std::string::npos) << text;

  ::chmod(app.c_str(), 0644);
  // Without execute permission, start fails at once with the system's message, and poll has
  // nothing to watch.
  Starting denied;
  EXPECT_EQ(denied.start(app, {}).error(), "Permission denied");
  EXPECT_EQ(denied.poll(&why), Starting::State::kIdle);
}

// What a new build does at start and what the old launcher makes of it. The bounds run on a
// clock the test moves: once the new build is silent (or on probation), the clock jumps to just
// before the bound (still waiting) and then to it. Nothing waits out a bound.
TEST(Restart, OutcomesOfANewBuild) {
  const std::string dir = test::fresh_dir("restart_outcomes");
  const struct Case {
    std::string script;
    std::chrono::milliseconds bound;
    Starting::State state;
    std::string why;
    std::chrono::milliseconds probation = 0ms;
    std::chrono::milliseconds passes = 0ms;  // the time the clock moves once the build waits
  } cases[] = {
      {"printf 1 >&3; sleep 1", 5000ms, Starting::State::kStarted, ""},
      {"exit 3", 5000ms, Starting::State::kFailed, "it exited with code 3"},
      {"kill -SEGV $$", 5000ms, Starting::State::kFailed, "it was ended by signal 11 (Segmentation fault)"},
      {"exec sleep 60", kStartBound, Starting::State::kFailed, "it showed no window within 20 s", 0ms, kStartBound},
      {"exec sleep 60", 1000ms, Starting::State::kFailed, "it showed no window within 1 s", 0ms, 1000ms},
      {"exec 3>&-; exec sleep 60", 5000ms, Starting::State::kFailed, "it closed the ready pipe without a word"},
      {"exit 0", 5000ms, Starting::State::kFailed, "it exited with code 0"},  // ended without a word
      // On probation: ending badly after the ready byte fails, a clean quit or lasting passes.
      {"printf 1 >&3; kill -SEGV $$", 5000ms, Starting::State::kFailed, "it was ended by signal 11 (Segmentation fault)",
       5000ms},
      {"printf 1 >&3; exit 2", 5000ms, Starting::State::kFailed, "it exited with code 2", 5000ms},
      {"printf 1 >&3; exit 0", 5000ms, Starting::State::kStarted, "", 5000ms},
      {"printf 1 >&3; exec sleep 2", 5000ms, Starting::State::kStarted, "", 300ms, 300ms},
      {"printf 1 >&3; exec sleep 2", 5000ms, Starting::State::kStarted, "", 30000ms, 30000ms},
  };
  for (const Case& c : cases) {
    const std::string app = dir + "/new.AppImage";
    write_file(app, "#!/bin/sh\n" + c.script + "\n");
    ::chmod(app.c_str(), 0755);
    Starting s;
    const auto real_t0 = std::chrono::steady_clock::now();
    // The test's clock starts an hour ahead of the real one. The bounds count from it, so only the
    // times the test passes to poll decide them.
    const auto t0 = real_t0 + 1h;  // the test's clock
    ASSERT_TRUE(s.start(app, {}, c.bound, c.probation, t0)) << c.script;
    Text why;
    // Real time for the new build to act, on a clock that stands still where the case moves it
    // itself, else goes with real time (a pipe closed without a word is given a grace).
    Starting::State state = Starting::State::kWaiting;
    for (;;) {
      // Where the case moves the clock, poll sees t0 throughout, so no bound passes while the
      // build acts. Otherwise the clock follows real time, which lets the grace after a closed
      // pipe run out.
      state = s.poll(&why, c.passes > 0ms ? t0 : t0 + (std::chrono::steady_clock::now() - real_t0));
      if (state != Starting::State::kWaiting) break;
      // The loop stops once the build waits silently, or once it is on probation when the case has
      // one. The clock is then moved below.
      if (c.passes > 0ms && (c.probation == 0ms || s.on_probation())) break;
      // Guards against a case that never settles.
      if (std::chrono::steady_clock::now() - real_t0 > 10s) break;
      ::usleep(10000);
    }
    // One millisecond before the bound the build still waits, and at the bound it resolves.
    // Example: with a 1000 ms bound, t0 + 999 ms gives kWaiting and t0 + 1000 ms gives kFailed
    // with "it showed no window within 1 s".
    if (c.passes > 0ms) {
      ASSERT_EQ(state, Starting::State::kWaiting) << c.script;
      EXPECT_EQ(s.poll(&why, t0 + c.passes - 1ms), Starting::State::kWaiting) << c.script;
      state = s.poll(&why, t0 + c.passes);
    }
    EXPECT_EQ(state, c.state) << c.script;
    EXPECT_EQ(why.english(), c.why) << c.script;
    EXPECT_LT(std::chrono::steady_clock::now() - real_t0, 5s) << c.script;
    EXPECT_FALSE(s.waiting()) << c.script;
    // came_up is true exactly for the scripts that write the ready byte first, whether they then
    // passed or failed on probation.
    EXPECT_EQ(s.came_up(), c.script.starts_with("printf 1")) << c.script;
  }
}

// One previous version is kept beside the AppImage, named after its version; putting it back
// is one rename.
TEST(Restart, KeepsOnePreviousVersion) {
  // The ".AppImage" ending counts only after a name, so a file called ".AppImage" gets the version
  // at the end, like a name with no such ending. A relative target gives a relative name.
  const std::string dir = test::fresh_dir("keep_previous");
  const struct {
    std::string target, version, kept;
  } names[] = {
      {dir + "/Vantorell-x86_64.AppImage", "1.2", dir + "/Vantorell-x86_64.previous-v1.2.AppImage"},
      {dir + "/vantorell", "1.2.3", dir + "/vantorell.previous-v1.2.3"},
      {dir + "/.AppImage", "1.2", dir + "/.AppImage.previous-v1.2"},
      {"V.AppImage", "2", "V.previous-v2.AppImage"},
  };
  for (const auto& n : names) EXPECT_EQ(previous_path(n.target, n.version), n.kept) << n.target;

  const std::string app = dir + "/Vantorell-x86_64.AppImage";
  write_file(app, "build 1.2");
  // 1.1 and 1.0 are kept versions of this AppImage and go when 1.2 is kept. The "vX" file has no
  // version, and the other program's file has another name, so both stay.
  write_file(dir + "/Vantorell-x86_64.previous-v1.1.AppImage", "build 1.1");
  write_file(dir + "/Vantorell-x86_64.previous-v1.0.AppImage", "build 1.0");
  write_file(dir + "/Vantorell-x86_64.previous-vX.AppImage", "not a version: not ours");
  write_file(dir + "/Other.previous-v1.1.AppImage", "another program's");
  write_file(app + ".part", "build 1.3");
  std::string kept;
  ASSERT_TRUE(swap_in(app + ".part", app, "1.2", &kept));
  EXPECT_EQ(kept, dir + "/Vantorell-x86_64.previous-v1.2.AppImage");
  EXPECT_EQ(read_all(app), "build 1.3");
  EXPECT_EQ(read_all(kept), "build 1.2");
  EXPECT_FALSE(fs::exists(app + ".part"));
  EXPECT_FALSE(fs::exists(dir + "/Vantorell-x86_64.previous-v1.1.AppImage"));
  EXPECT_FALSE(fs::exists(dir + "/Vantorell-x86_64.previous-v1.0.AppImage"));
  EXPECT_TRUE(fs::exists(dir + "/Vantorell-x86_64.previous-vX.AppImage"));
  EXPECT_TRUE(fs::exists(dir + "/Other.previous-v1.1.AppImage"));
  Previous found;
  // find_previous now sees only the file just kept.
  ASSERT_TRUE(find_previous(app, &found));
  EXPECT_EQ(found.path, kept);
  EXPECT_EQ(found.version, "1.2");

  // Back again: the kept build replaces the new one, and nothing is kept any more.
  EXPECT_TRUE(put_back(kept, app));
  // put_back moves the kept file itself. Afterwards nothing is kept, and a second put_back fails
  // on the rename.
  EXPECT_EQ(read_all(app), "build 1.2");
  EXPECT_FALSE(find_previous(app, &found));
  EXPECT_EQ(put_back(kept, app).error(), "cannot put " + kept + " back as " + app + ": No such file or directory");

  // A replacement that is missing changes nothing and keeps nothing.
  EXPECT_EQ(swap_in(dir + "/missing", app, "1.2", &kept).error(),
            "cannot replace " + app + ": No such file or directory");
  // A missing replacement fails before the target is kept, so the AppImage is as it was and no
  // previous version appears.
  EXPECT_EQ(read_all(app), "build 1.2");
  EXPECT_FALSE(find_previous(app, &found));
}

}  // namespace
}  // namespace qvn::update
