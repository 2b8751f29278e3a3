/*
 * Tests the settings record and the environment helpers around it: trimming, the user folder
 * lookup and its sandbox case, the home folder, and on/off and millisecond values read from the
 * environment. Further tests cover reading that repairs bad values, the player name rule, the
 * exact written text, round trips, and how the settings file is written and replaced. Environment
 * changes go through EnvGuard and files into per-test temporary folders. Tests that need a private
 * mount or another user run in a forked child that reports through its exit code.
 */
#include "common/settings.h"
#include "common/env.h"

#include "common/read_file.h"
#include "common/testing/env_guard.h"
#include "common/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

namespace qvn {
namespace {

using test::EnvGuard;

TEST(Settings, Trim) {
  EXPECT_EQ(trim("  a b \t\r\n"), "a b");
  // A string of blanks alone trims to empty.
  EXPECT_EQ(trim(" \t\r\n"), "");
  EXPECT_EQ(trim("\va\v"), "\va\v");  // only the four blanks count
}

TEST(Settings, UserDirLookup) {
  EnvGuard env;
  env.set("QVN_USER_DIR", "rel/dir");
  env.set("XDG_DATA_HOME", "/xdg");
  env.set("HOME", "/home/p");
  // The lookup order runs as follows: first QVN_USER_DIR when set and nonempty, taken as it stands
  // even when relative. Next comes XDG_DATA_HOME with the folder name appended, but only when it
  // is absolute, then HOME's .local/share. With HOME unset, the current folder stands in.
  EXPECT_EQ(user_dir(), "rel/dir");
  env.set("QVN_USER_DIR", "");
  EXPECT_EQ(user_dir(), "/xdg/Vantorell");
  env.set("XDG_DATA_HOME", "relative");
  EXPECT_EQ(user_dir(), "/home/p/.local/share/Vantorell");
  env.set("HOME", nullptr);
  EXPECT_EQ(user_dir(), "./.local/share/Vantorell");
}

// Flatpak sets FLATPAK_ID and points XDG_DATA_HOME into ~/.var/app/ID: the user folder follows,
// and a first run is told where a native install kept it. An id that could change a command
// line counts as none.
TEST(Settings, FlatpakSandbox) {
  EnvGuard env;
  const test::TempFolder home("flatpak_home");
  const std::string data = home.path() + "/.var/app/net.vantorell.Launcher/data";
  env.set("QVN_USER_DIR", nullptr);
  env.set("HOME", home.path().c_str());
  env.set("XDG_DATA_HOME", data.c_str());
  // Each bad id is empty or holds a blank, semicolon, slash or newline; each is treated as no id,
  // so no note is given.
  for (const char* bad : {"", "net.vantorell.Launcher --help", "a;b", "net/vantorell", "a\nb"}) {
    env.set("FLATPAK_ID", bad);
    EXPECT_EQ(flatpak_id(), "") << bad;
    EXPECT_EQ(native_user_dir_note(), "") << bad;
  }
  env.set("FLATPAK_ID", nullptr);
  EXPECT_EQ(native_user_dir_note(), "");

  env.set("FLATPAK_ID", "net.vantorell.Launcher");
  EXPECT_EQ(flatpak_id(), "net.vantorell.Launcher");
  // With a valid id, the user folder follows XDG_DATA_HOME into the sandbox's data folder.
  EXPECT_EQ(user_dir(), data + "/Vantorell");
  // HOME is not redirected, so the note can name both the sandbox folder and the folder under HOME
  // where a native install kept its files.
  EXPECT_EQ(native_user_dir_note(),
            "Running as a Flatpak, the launcher keeps its settings and saves in " + data +
                "/Vantorell. A launcher installed without Flatpak kept them in " + home.path() +
                "/.local/share/Vantorell: copy launcher.ini and the saves folder from there to keep them.");
  // A launcher.ini already in the sandbox folder shows the launcher has run there, which silences
  // the note.
  std::filesystem::create_directories(data + "/Vantorell");
  std::ofstream(data + "/Vantorell/launcher.ini") << "name = Tester\n";
  EXPECT_EQ(native_user_dir_note(), "") << "told on the first run only";
  std::filesystem::remove(data + "/Vantorell/launcher.ini");
  // With the file gone again, a folder set through QVN_USER_DIR also silences the note.
  env.set("QVN_USER_DIR", (home.path() + "/mine").c_str());
  EXPECT_EQ(native_user_dir_note(), "") << "a folder of the player's choosing";
}

TEST(Settings, HomeDir) {
  EnvGuard env;
  // HOME is used only when it is an absolute path to an existing folder; "/" itself is accepted.
  env.set("HOME", "/");
  EXPECT_EQ(home_dir(), "/");
  env.set("HOME", "/definitely/not/here");
  // A folder that does not exist falls back to "/", and so does a relative value.
  EXPECT_EQ(home_dir(), "/");
  env.set("HOME", "relative");
  EXPECT_EQ(home_dir(), "/");
  env.set("HOME", "/tmp");
  EXPECT_EQ(home_dir(), "/tmp");
}

TEST(Settings, EnvOn) {
  EnvGuard env;
  struct Case {
    const char* v;
    bool on;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"00", true}, {"no", true}};
  // Only unset, empty or exactly "0" is off; any other text, even "00" or "no", counts as on.
  for (const Case& c : cases) {
    env.set("QVN_TEST_FLAG", c.v);
    EXPECT_EQ(env_on("QVN_TEST_FLAG"), c.on) << (c.v ? c.v : "(unset)");
  }
}

TEST(Settings, EnvMilliseconds) {
  EnvGuard env;
  constexpr std::chrono::milliseconds kFallback{7000};
  struct Case {
    const char* v;
    long long ms;
  } cases[] = {{nullptr, 7000}, {"", 7000},     {"0", 0},          {"250", 250}, {"3600000", 3600000},
               {"3600001", 7000}, {" 5", 7000}, {"5s", 7000}, {"-1", 7000}, {"+5", 7000}};
  // Only plain digits up to 3600000 are taken, with "0" meaning zero here; a blank, sign, unit or
  // larger number gives the fallback, 7000.
  for (const Case& c : cases) {
    env.set("QVN_TEST_MS", c.v);
    EXPECT_EQ(env_milliseconds("QVN_TEST_MS", kFallback).count(), c.ms) << (c.v ? c.v : "(unset)");
  }
}

// A network bound from the environment: taken when it is one to 3600000 whole milliseconds; any
// other value set is refused with one line that names the variable and not the value.
TEST(Settings, EnvBoundRefusesBadValuesInOneLine) {
  // The extra minimum of 1 makes "0" a refusal, and the stream receives one line for each refused
  // value.
  EnvGuard env;
  constexpr std::chrono::milliseconds kFallback{5000};
  // The line names the variable and the fallback, 5000, never the value, so text such as the
  // escape sequence in the last case never reaches the terminal.
  const std::string refused =
      "launcher: QVN_TEST_BOUND_MS refused: not a whole number of milliseconds from 1 to 3600000; the bound stays "
      "5000 ms\n";
  struct Case {
    const char* v;
    long long ms;
    bool refused;
  } cases[] = {
      {nullptr, 5000, false}, {"", 5000, false},  {"1", 1, false},     {"800", 800, false},
      {"3600000", 3600000, false}, {"0", 5000, true}, {"3600001", 5000, true}, {"99999999999999999999", 5000, true},
      {"1.5", 5000, true},    {" 5", 5000, true}, {"5ms", 5000, true}, {"-1", 5000, true},
      {"\x1b[2J", 5000, true},
  };
  for (const Case& c : cases) {
    env.set("QVN_TEST_BOUND_MS", c.v);
    // A temporary file takes the place of stderr so the printed text can be read back exactly;
    // unset and accepted values must print nothing.
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(env_milliseconds("QVN_TEST_BOUND_MS", kFallback, 1, err).count(), c.ms) << (c.v ? c.v : "(unset)");
    // The write left the position at the end, so it is rewound before reading.
    std::rewind(err);
    std::string said;
    for (int ch; (ch = std::fgetc(err)) != EOF;) said += static_cast<char>(ch);
    std::fclose(err);
    EXPECT_EQ(said, c.refused ? refused : "") << (c.v ? c.v : "(unset)");
  }
}

// parse_settings always returns a record, repairing what it reads. A given saves path marks saves
// as chosen even against saves_chosen = false. Numbers are clamped to a range, for width 100 up to
// 320 and height 99999 down to 16384, and only leading digits count ("1920px" gives 1920). Height
// "abc" ends at 180. An unknown renderer or render_res returns to its default. Keys are
// case-sensitive, lines without "=" or starting with "#" after blanks are skipped, and names are
// cut to 16 characters.
TEST(Settings, ReadingRepairsValues) {
  struct Case {
    const char* text;
    std::function<bool(const Settings&)> check;
  } cases[] = {
      {"saves = /x\nsaves_chosen = false\n", [](const Settings& s) { return s.saves_chosen && s.saves == "/x"; }},
      {"saves_chosen = true\nsaves_chosen = false\n", [](const Settings& s) { return s.saves_chosen; }},
      {"saves_chosen = 1\n", [](const Settings& s) { return s.saves_chosen; }},
      {"width = 100\nheight = 99999\n", [](const Settings& s) { return s.width == 320 && s.height == 16384; }},
      {"width = 1920px\nheight = abc\n", [](const Settings& s) { return s.width == 1920 && s.height == 180; }},
      {"sharpening = -5\n", [](const Settings& s) { return s.sharpening == 0; }},
      {"sharpening = 250\n", [](const Settings& s) { return s.sharpening == 100; }},
      {"renderer = vulkan\nrender_res = 4k\n", [](const Settings& s) { return s.renderer == "auto" && s.render_res == "native"; }},
      {"renderer = gl\nrender_res = 2160p\n", [](const Settings& s) { return s.renderer == "gl" && s.render_res == "2160p"; }},
      {"check_updates = no\nupnp = yes\n", [](const Settings& s) { return s.check_updates && !s.upnp; }},
      {"check_updates = false\nupnp = 1\n", [](const Settings& s) { return !s.check_updates && s.upnp; }},
      {"lobby =\n", [](const Settings& s) { return s.lobby == kDefaultLobby; }},
      {"Width = 2000\n", [](const Settings& s) { return s.width == 1280; }},
      {"   # width = 2000\n", [](const Settings& s) { return s.width == 1280; }},
      {"width 2000\n", [](const Settings& s) { return s.width == 1280; }},
      {"name = ABCDEFGHIJKLMNOPQRST\n", [](const Settings& s) { return s.name == "ABCDEFGHIJKLMNOP"; }},
      {"confirm = circle\n", [](const Settings& s) { return s.confirm; }},
      {"confirm = Circle\n", [](const Settings& s) { return !s.confirm; }},
      {"dump = /games/q p \r\n", [](const Settings& s) { return s.dump == "/games/q p"; }},
      {"fullscreen = true\nuhd = 1\nvsync = yes\n", [](const Settings& s) { return s.fullscreen && s.uhd && !s.vsync; }},
      // Numbers past any integer type clamp as their sign says, never wrap.
      {"width = 4294967295\nheight = 99999999999999999999999\n", [](const Settings& s) { return s.width == 16384 && s.height == 16384; }},
      {"width = -4294967295\nsharpening = 18446744073709551717\n", [](const Settings& s) { return s.width == 320 && s.sharpening == 100; }},
      {"sharpening = -99999999999999999999\nheight = +200x\n", [](const Settings& s) { return s.sharpening == 0 && s.height == 200; }},
  };
  // Each case prints its own input when its check fails, so a broken repair shows which line
  // caused it.
  for (const Case& c : cases) EXPECT_TRUE(c.check(parse_settings(c.text))) << c.text;
}

TEST(Settings, PlayerNameRule) {
  // The draw always returns 42, so every replaced name is the same, Player1042, and can be
  // compared exactly.
  auto draw = [] { return 42; };
  struct Case {
    const char* name;
    bool replaced;
  } cases[] = {{"", true}, {"ab", true}, {"a b", true}, {"név", true}, {"abc", false},
               {"Player_1-x", false}, {"ABCDEFGHIJKLMNOP", false}};
  for (const Case& c : cases) {
    Settings s;
    s.name = c.name;
    // The rule replaces names shorter than three characters or holding a blank or a non-ASCII
    // letter; it returns whether it replaced the name, and 16 ASCII characters pass.
    EXPECT_EQ(apply_name_rule(s, draw), c.replaced) << c.name;
    EXPECT_EQ(s.name, c.replaced ? std::string("Player1042") : std::string(c.name));
  }
}

TEST(Settings, WrittenTextIsExact) {
  Settings s;
  s.name = "Quor";
  // A default record with only a name shows each default as written: empty paths after "= ",
  // booleans as true or false, and confirm as cross.
  std::string text = format_settings(s);
  EXPECT_EQ(text,
            "# VantorellPC Launcher settings\n"
            "dump = \nsaves = \nsaves_chosen = false\nuhd = false\nrenderer = auto\nvsync = false\nfsr = false\n"
            "sharpening = 0\nrender_res = native\nfullscreen = false\nwidth = 1280\nheight = 720\nlanguage = en\n"
            "lobby = wss://lobby.vantorell.net/\nname = Quor\nupnp = true\ncheck_updates = true\nchat = true\n"
            "own_camera = true\nconfirm = cross\nrumble = true\n");
}

TEST(Settings, WriteThenReadGivesTheSameRecord) {
  Settings s;
  s.dump = "/media/dump with blanks";
  s.saves = "/saves/x";
  s.saves_chosen = true;
  s.fullscreen = s.uhd = s.vsync = s.fsr = true;
  s.renderer = "gpu";
  s.sharpening = 37;
  s.render_res = "window";
  s.width = 2560;
  s.height = 1440;
  s.language = "fr";
  s.lobby = "wss://example.org/x/";
  s.name = "Some-Name_1";
  s.upnp = s.check_updates = s.chat = s.own_camera = s.rumble = false;
  s.confirm = true;
  // Every field is changed at once, and the dump path holds blanks, to check that nothing is lost
  // between writing and reading.
  EXPECT_EQ(parse_settings(format_settings(s)), s);
  Settings d;
  d.name = "abc";
  // A default record round-trips too, including its empty dump and saves.
  EXPECT_EQ(parse_settings(format_settings(d)), d);
}

TEST(Settings, FileIsReplacedWholeAndMissingFileKeepsDefaults) {
  const test::TempFolder dir("settings");
  std::string path = dir / "launcher.ini";
  Settings s;
  s.width = 999;
  EXPECT_TRUE(load_settings(path, s));  // no file: left as it was, nothing to say
  EXPECT_EQ(s.width, 999);

  { std::ofstream(path) << std::string(100000, '#') << "\n"; }
  Settings w;
  w.name = "Writer";
  // An existing 100000-byte file must be replaced whole; the read back must equal the new text
  // exactly, with no old bytes left after it.
  ASSERT_TRUE(save_settings(path, w));
  std::string text;
  ASSERT_TRUE(read_file(path, text));
  EXPECT_EQ(text, format_settings(w));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left

  // Saving into a folder that does not exist fails; the save does not create folders.
  EXPECT_FALSE(save_settings(dir / "no/launcher.ini", w));
}

// The running launcher's one writer: a failure is kept (and said) until a write works; a write
// only when changed leaves a file that already holds the settings as it is.
TEST(Settings, SettingsFileKeepsTheLastFailure) {
  const test::TempFolder dir("settings_file");
  Settings w;
  w.name = "Writer";
  SettingsFile missing(dir / "no folder/launcher.ini");
  missing.quiet();
  const Status failed = missing.write(w);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "cannot write " + (dir / "no folder/launcher.ini") + ": No such file or directory");
  // The settings file keeps the failed write's reason as its problem until a later write succeeds,
  // which clears it.
  EXPECT_EQ(missing.problem(), failed.why());
  ASSERT_TRUE(std::filesystem::create_directory(dir / "no folder"));
  EXPECT_TRUE(missing.write(w).ok());
  EXPECT_TRUE(missing.problem().empty());

  const std::string path = dir / "launcher.ini";
  SettingsFile file(path);
  ASSERT_TRUE(file.write(w).ok());
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  // A replacement goes through a new file, so the unchanged inode shows the identical record was
  // not written again.
  EXPECT_TRUE(file.write(w, true).ok());
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the same settings were written again";
  w.width = 1000;
  // With width changed, the same write-when-changed call does write, and the file then holds the
  // new text.
  EXPECT_TRUE(file.write(w, true).ok());
  std::string text;
  ASSERT_TRUE(read_file(path, text));
  EXPECT_EQ(text, format_settings(w));
}

// A launcher.ini that is a FIFO (no writer: an open would wait for good), a link to /dev/zero
// (endless) or a folder is not read: the settings stay as they were, at once.
TEST(Settings, WhatIsNotARegularFileIsNotRead) {
  const test::TempFolder dir("settings_odd");
  const std::string fifo = dir / "fifo.ini", zero = dir / "zero.ini";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  ASSERT_EQ(0, ::symlink("/dev/zero", zero.c_str()));
  for (const std::string& path : {fifo, zero, dir.path()}) {
    Settings s;
    s.width = 999;
    // The error must start with the path and a colon; rfind at position 0 checks only that prefix.
    EXPECT_EQ(load_settings(path, s).error().rfind(path + ": ", 0), 0u) << path;
    EXPECT_EQ(s.width, 999) << path;
    std::string text;
    // read_file refuses the same three paths.
    EXPECT_FALSE(read_file(path, text)) << path;
  }
}

// On a full file system the old launcher.ini stays whole and the failure names the file and
// the reason. Needs a private mount namespace for a small tmpfs (root, or skipped).
TEST(Settings, AFullDiskLeavesTheOldFileWhole) {
  const test::TempFolder folder("settings_full");
  const std::string dir = folder.path();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Exit code 77 means the mount could not be set up and becomes a skip. The private root mount
    // keeps the 64 KiB tmpfs inside the child's own namespace.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
      ::_exit(77);
    const std::string path = dir + "/launcher.ini";
    Settings old;
    old.name = "OldName";
    if (!save_settings(path, old)) ::_exit(2);
    // Fill what is left of the file system.
    const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'x');
    // Writing stops at the first failed write, which leaves the tmpfs with no space left.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
    Settings next = old;
    next.name = "NewName";
    // The 8000-byte dump makes the new text larger than any space left, so the save must fail
    // instead of fitting.
    next.dump = std::string(8000, 'd');
    const Status saved = save_settings(path, next);
    if (saved) ::_exit(3);
    if (saved.error() != "cannot write " + path + ": No space left on device") ::_exit(4);
    std::string text;
    // The old text must still be there byte for byte, which shows the failed save did not write
    // over it.
    if (!read_file(path, text) || text != format_settings(old)) ::_exit(5);
    // Two entries are expected, launcher.ini and the filler.
    if (std::distance(std::filesystem::directory_iterator(dir), {}) != 2) ::_exit(6);  // no temporary left
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // Code 77 is the child's sign that the environment cannot run the test.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount a tmpfs here (needs root and mount namespaces)";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qvn
