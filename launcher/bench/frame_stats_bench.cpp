// The frame work of the real launcher where its frame thread once did slow work: each scenario
// starts the launcher under the display it is given, drives it with a pad script and reads the
// frame statistics it writes on quitting (QVN_LAUNCHER_FRAME_STATS). A frame's work over 16 ms
// is a frame the player sees late at 60 Hz; the work is judged without the drawing (OpenGL's
// render and the swap), which under Xvfb is Mesa's software renderer, and printed with it too.
//
// Usage (scripts/frame_stats.sh builds it and runs it under Xvfb):
//     QVN_LAUNCHER_BIN=build/bin/vantorell-launcher frame_stats_bench [LETTERS [RUNS]]
// Runs each scenario RUNS times (default 3) and keeps the run with the shortest longest frame:
// on a busy machine a frame the scheduler held up in one run is not held up in every run, work
// the launcher does on a frame is. Prints each scenario's figures; exit code 0 when every frame
// stayed within 16 ms and every run did what it set out to do, 1 otherwise.
#include "checks/save_history.h"
#include "checks/tests/fixtures.h"
#include "tests/process.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qvn::bench {
namespace {

namespace fs = std::filesystem;
namespace fx = qvn::fixtures;
using Env = std::map<std::string, std::string>;

constexpr double kFrameBudgetMs = 16.0;
constexpr size_t kAppImageSize = size_t{40} << 20;  // the size of a real AppImage

// A user folder with a complete dump, four good saves and a port tree holding a start script.
struct Setup {
  std::string root, user, dump, port, data;

  explicit Setup(const std::string& start_script) {
    root = test::fresh_dir("frame_stats");
    user = root + "/user";
    dump = root + "/dump";
    port = root + "/port";
    data = user + "/saves/SAVEDATA00";
    for (const std::string& d : {user, dump, port, data}) fs::create_directories(d);
    fx::write_complete_dump(dump);
    std::ofstream(port + "/play-linux.sh") << start_script;
    fs::permissions(port + "/play-linux.sh", fs::perms::owner_all);
    std::ofstream(user + "/launcher.ini") << "dump = " << dump << "\nsaves_chosen = true\nname = Bench\n";
    for (int i = 0; i < 4; ++i) fx::write_file(slot(i), fx::good_save(uint32_t(i)));
  }
  std::string slot(int i) const { return data + "/SAVE" + std::to_string(i) + ".DAT"; }
  std::string history() const { return save_history::history_dir(user, user + "/saves"); }
  Env env(Env extra) const {
    extra.emplace("QVN_USER_DIR", user);
    extra.emplace("QVN_PORT_DIR", port);
    extra.emplace("QVN_LAUNCHER_WINDOW", "1040x660");
    return extra;
  }
};

// A game that ends at once, the way the tests' stand-in does.
constexpr const char* kQuickGame = "#!/bin/sh\nexit 0\n";

// What a scenario measured: the launcher's own statistics lines, and what went wrong.
struct Outcome {
  double max_ms = -1;    // the longest frame's work less its drawing
  std::string undrawn;   // "over N frames: median ..., p90 ..., max ..." of the work less drawing
  std::string whole;     // the same of the whole work, drawing included
  std::string error;     // empty when the scenario did what it set out to do
};

Outcome failed(std::string why) {
  Outcome o;
  o.error = std::move(why);
  return o;
}

// The figures of one statistics line ("launcher: WHAT over ..."), empty when there is none.
std::string stats_line(const std::string& text, const std::string& what) {
  const std::string key = "launcher: " + what + " over ";
  const size_t at = text.find(key);
  if (at == std::string::npos) return {};
  const size_t from = at + key.size() - 5;
  return text.substr(from, text.find('\n', at) - from);
}

// Runs the launcher with frame statistics on and reads them from its standard error. The
// drawing (OpenGL's render and the swap) is left out of the judged figure: under Xvfb it is
// Mesa's software renderer at work, on real hardware the graphics card's.
Outcome run_measured(const std::vector<std::string>& args, Env env, const std::string& script,
                     std::chrono::seconds limit = std::chrono::seconds(180)) {
  env["QVN_LAUNCHER_FRAME_STATS"] = "1";
  env["QVN_LAUNCHER_PAD_SCRIPT"] = script;
  const std::string err = test::fresh_dir("frame_stats_err") + "/stderr.txt";
  test::Proc p = test::start(args, env, err);
  const int code = test::wait_exit(p, limit);
  const std::string text = test::slurp(err);
  Outcome out;
  out.undrawn = stats_line(text, "frame work less drawing");
  out.whole = stats_line(text, "frame work");
  if (code != 0) out.error = "the launcher ended with " + std::to_string(code);
  else if (text.find(": quit\n") == std::string::npos) out.error = "the script did not reach its end";
  else if (out.undrawn.empty()) out.error = "no frame statistics";
  if (const char* keep = std::getenv("QVN_TEST_KEEP"); keep && *keep) std::fprintf(stderr, "%s", text.c_str());
  if (const size_t max = out.undrawn.rfind("max "); max != std::string::npos)
    out.max_ms = std::strtod(out.undrawn.c_str() + max + 4, nullptr);
  return out;
}

bool same_file(const std::string& path, const fx::Bytes& bytes) {
  return test::slurp(path) == std::string(bytes.begin(), bytes.end());
}

// a. "Restore all" of the snapshot before a game, after all four saves changed since: four
// 2 MiB files replaced (and the current ones recorded first).
Outcome restore_four_saves() {
  Setup s(kQuickGame);
  const Env console = s.env({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  if (test::run({"--play"}, console).code != 0) return failed("--play failed");
  for (int i = 0; i < 4; ++i) fx::write_file(s.slot(i), fx::good_save(uint32_t(10 + i)));
  // Wake the pad, into the page, down past "Open folder" and the newer entry to the snapshot
  // before the game, A, "Restore all", "Restore".
  Outcome o = run_measured({"--tab", "Save Folder"},
                           s.env({{"QVN_LAUNCHER_WINDOW", "1280x800"}, {"QVN_LAUNCHER_SCALE", "1.25"}}),
                           "wait:40 a wait:5 right wait:5 down wait:5 down wait:5 down wait:5 a wait:5 a wait:5 a "
                           "waitjobs:600 wait:30 quit");
  for (int i = 0; i < 4 && o.error.empty(); ++i)
    if (!same_file(s.slot(i), fx::good_save(uint32_t(i)))) o.error = "SAVE" + std::to_string(i) + ".DAT not restored";
  return o;
}

// b. The Save Folder page over a history of 50 snapshots, stepping down through all of them.
Outcome fifty_snapshots() {
  Setup s(kQuickGame);
  const int64_t now = std::time(nullptr);
  for (int k = 0; k < 50; ++k) {
    fx::write_file(s.slot(k % 4), fx::good_save(uint32_t(100 + k)));
    const Status taken = save_history::take_snapshot(s.history(), s.user + "/saves", save_history::kBeforePlay,
                                                     now - (50 - k) * 60);
    if (!taken) return failed("snapshot " + std::to_string(k) + ": " + taken.error());
  }
  std::string script = "wait:40 a wait:5 right waitjobs:600";
  for (int k = 0; k < 52; ++k) script += " down";
  return run_measured({"--tab", "Save Folder"},
                      s.env({{"QVN_LAUNCHER_WINDOW", "1280x800"}, {"QVN_LAUNCHER_SCALE", "1.25"}}),
                      script + " waitjobs:600 wait:30 quit");
}

// c. The Game page for a minute while a game runs, with a Steam installation in the home folder
// (the page then looks every second whether Steam runs, through /proc).
Outcome game_page_a_minute() {
  Setup s("#!/bin/sh\nwhile :; do sleep 1; done\n");
  const std::string home = s.root + "/home";
  fs::create_directories(home + "/.steam/steam/userdata/12345/config");
  return run_measured({}, s.env({{"HOME", home}, {"QVN_GAME_KILL_MS", "500"}}),
                      "wait:40 start start waitgame:300 wait:3600 stopgame waitnogame:1200 quit",
                      std::chrono::seconds(240));
}

// d. PLAY right after a game ended that rewrote all four saves: the record of the saves after
// that game is still being written when the next start looks at them.
Outcome play_after_a_game() {
  const std::string next = test::fresh_dir("frame_stats_next");
  for (int i = 0; i < 4; ++i)
    fx::write_file(next + "/SAVE" + std::to_string(i) + ".DAT", fx::good_save(uint32_t(20 + i)));
  // The game copies the prepared saves over the four slots (new contents the first time, new
  // modification times the second) and ends.
  Setup s("#!/bin/sh\nfor i in 0 1 2 3; do cp \"" + next + "/SAVE$i.DAT\" \"$QVN_BENCH_SAVES/SAVE$i.DAT\"; done\n");
  Outcome o = run_measured({}, s.env({{"QVN_BENCH_SAVES", s.data}}),
                           "wait:40 start start waitnogame:600 start waitnogame:600 waitjobs:600 wait:30 quit");
  if (o.error.empty()) {
    const std::vector<save_history::Snapshot> snaps = save_history::list_snapshots(s.history());
    if (snaps.size() != 4) o.error = std::to_string(snaps.size()) + " snapshots instead of 4 (two games)";
  }
  return o;
}

// e. "Go back" on the Update page to a kept build of an AppImage's size, where the running build
// cannot be kept by a hard link and is copied: the AppImage has as many links as the file
// system allows, so one more fails (EMLINK) as it does where there are none.
Outcome go_back_by_copy() {
  Setup s(kQuickGame);
  const std::string folder = s.root + "/apps", links = s.root + "/links";
  fs::create_directories(folder);
  fs::create_directories(links);
  const std::string appimage = folder + "/Vantorell-x86_64.AppImage";
  const std::string older = folder + "/Vantorell-x86_64.previous-v1.1.AppImage";
  // Both are shell scripts padded to an AppImage's size; the kept one starts the real launcher,
  // which comes up and quits.
  auto write_build = [](const std::string& path, const std::string& head) {
    std::string text = head + "exit 0\n#";
    text.resize(kAppImageSize, 'x');
    std::ofstream(path, std::ios::binary) << text << '\n';
    fs::permissions(path, fs::perms::owner_all);
  };
  write_build(appimage, "#!/bin/sh\n");
  write_build(older, "#!/bin/sh\nQVN_LAUNCHER_FRAME_STATS= QVN_LAUNCHER_PAD_SCRIPT='wait:3 quit' '" +
                         test::launcher_bin() + "' \"$@\"\n");
  int made = 0;
  while (made < 100000 && ::link(appimage.c_str(), (links + "/" + std::to_string(made)).c_str()) == 0) ++made;
  if (made == 100000 || errno != EMLINK)
    return failed("no link limit reached after " + std::to_string(made) + " links");
  Outcome o = run_measured({"--tab", "Update"},
                           s.env({{"APPIMAGE", appimage}, {"QVN_UPDATE_API", "http://127.0.0.1:9/releases.json"}}),
                           "wait:40 a right right right a wait:3 waitjobs:3000 wait:600 quit");
  // The script does not reach its end: the launcher ends once the kept build came up.
  if (o.error == "the script did not reach its end") o.error.clear();
  std::error_code ec;
  bool copied = false;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    struct stat st {};
    if (name != "Vantorell-x86_64.AppImage" && name.find(".previous-v") != std::string::npos &&
        ::stat(e.path().c_str(), &st) == 0 && st.st_nlink == 1 && uint64_t(st.st_size) > kAppImageSize)
      copied = true;
  }
  if (o.error.empty() && !copied) o.error = "the running build was not kept by a copy";
  fs::remove_all(links, ec);
  return o;
}

struct Scenario {
  char letter;
  const char* what;
  std::function<Outcome()> run;
};

}  // namespace
}  // namespace qvn::bench

int main(int argc, char** argv) {
  using namespace qvn::bench;
  const Scenario scenarios[] = {
      {'a', "restore four 2 MiB saves from the history", restore_four_saves},
      {'b', "Save Folder page, 50 snapshots", fifty_snapshots},
      {'c', "Game page for a minute, game running", game_page_a_minute},
      {'d', "PLAY right after a game ended", play_after_a_game},
      {'e', "Go back, the running build copied", go_back_by_copy},
  };
  const std::string chosen = argc > 1 ? std::string(argv[1]) : "abcde";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  bool all_ok = true;
  for (const Scenario& s : scenarios) {
    if (chosen.find(s.letter) == std::string::npos) continue;
    Outcome o;
    std::string maxima;
    for (int r = 0; r < runs; ++r) {
      Outcome run = s.run();
      char figure[32];
      std::snprintf(figure, sizeof figure, "%s%.2f", r ? ", " : "", run.max_ms);
      maxima += figure;
      if (r == 0 || !run.error.empty() || (o.error.empty() && run.max_ms < o.max_ms)) o = std::move(run);
      if (!o.error.empty()) break;
    }
    const bool ok = o.error.empty() && o.max_ms >= 0 && o.max_ms <= kFrameBudgetMs;
    all_ok = all_ok && ok;
    std::printf("%c. %s: longest frame %.2f ms without drawing (runs: %s ms), %s%s%s\n", s.letter, s.what,
                o.max_ms, maxima.c_str(), ok ? "ok" : o.error.empty() ? "OVER 16 ms" : "FAILED",
                o.error.empty() ? "" : ": ", o.error.c_str());
    std::printf("   best run without drawing %s\n   best run with drawing    %s\n", o.undrawn.c_str(), o.whole.c_str());
    std::fflush(stdout);
  }
  return all_ok ? 0 : 1;
}
