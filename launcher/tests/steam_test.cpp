// Steam's shortcut list: the model reader and writer, and the real launcher adding, replacing
// and removing its shortcut in a home with a Steam tree built here. The files are checked with
// a reader of this test's own and against fixed bytes, never with the launcher's reader.
#include "checks/tests/fixtures.h"
#include "launcher/steam/steam_library.h"
#include "launcher/steam/steam_shortcuts.h"
#include "launcher/steam/steam_vdf.h"
#include "tests/process.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qvn::test {
namespace {

namespace fs = std::filesystem;
using Flat = std::map<std::string, std::string>;

// ---- bytes of a shortcut list, built by hand ----

std::string z(const std::string& s) { return s + std::string(1, '\0'); }
std::string str(const std::string& k, const std::string& v) { return "\x01" + z(k) + z(v); }
std::string i32(const std::string& k, uint32_t v) {
  std::string b = "\x02" + z(k);
  for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
  return b;
}
std::string f32(const std::string& k, uint32_t bits) { return "\x03" + i32(k, bits).substr(1); }
std::string u64(const std::string& k, uint64_t v) {
  std::string b = "\x07" + z(k);
  for (int i = 0; i < 8; ++i) b.push_back(char(v >> (8 * i)));
  return b;
}
std::string map(const std::string& k, const std::string& body) { return std::string(1, '\0') + z(k) + body + "\x08"; }
std::string file(const std::string& entries) { return map("shortcuts", entries) + "\x08"; }

// Two shortcuts of the player's: one as current Steam writes it, with a float, a 64-bit value,
// a key this launcher does not know and tags; one with the lower-case keys of older versions.
const std::string kPlayers = file(
    map("0", i32("appid", 0x8badf00d) + str("AppName", "Emulator") + str("Exe", "\"/usr/bin/emu\"") +
                 str("StartDir", "\"/usr/bin/\"") + str("icon", "") + str("LaunchOptions", "-f %command%") +
                 i32("IsHidden", 0) + i32("LastPlayTime", 1700000000) + f32("Zoom", 0x3fc00000) +
                 u64("BigNumber", 0x0123456789abcdefull) + str("SomethingNew", "kept") +
                 map("tags", str("0", "favorite") + str("1", "Retro"))) +
    map("1", str("appname", "Old Tool") + str("exe", "/opt/tool") + str("StartDir", "/opt") + map("tags", "")));

// ---- a reader of this test's own: every value by its path, e.g. "shortcuts/1/exe" ----

bool flatten(const std::string& b, size_t& at, const std::string& prefix, Flat& out) {
  while (at < b.size()) {
    const unsigned char t = b[at++];
    if (t == 8) return true;
    const size_t nul = b.find('\0', at);
    if (nul == std::string::npos) return false;
    const std::string path = prefix + b.substr(at, nul - at);
    at = nul + 1;
    if (t == 0) {
      out[path] = "map";
      if (!flatten(b, at, path + "/", out)) return false;
    } else if (t == 1) {
      const size_t end = b.find('\0', at);
      if (end == std::string::npos) return false;
      out[path] = b.substr(at, end - at);
      at = end + 1;
    } else if (t == 2 || t == 3 || t == 7) {
      const size_t n = t == 7 ? 8 : 4;
      if (b.size() - at < n) return false;
      uint64_t v = 0;
      for (size_t i = 0; i < n; ++i) v |= uint64_t(uint8_t(b[at + i])) << (8 * i);
      out[path] = (t == 2 ? "int " + std::to_string(int32_t(uint32_t(v))) : "raw " + std::to_string(v));
      at += n;
    } else {
      return false;
    }
  }
  return false;
}

Flat read_flat(const std::string& bytes) {
  Flat f;
  size_t at = 0;
  EXPECT_TRUE(flatten(bytes, at, "", f) && at == bytes.size()) << "not a whole shortcut list";
  return f;
}

// The entries below `entry` ("shortcuts/0/"), with that prefix taken away.
Flat entry_of(const Flat& f, const std::string& entry) {
  Flat e;
  for (const auto& [k, v] : f)
    if (k.rfind(entry, 0) == 0) e[k.substr(entry.size())] = v;
  return e;
}

uint32_t zlib_appid(const std::string& exe, const std::string& name) {
  const std::string both = exe + name;
  return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(both.data()), uInt(both.size()))) | 0x80000000u;
}

void write_png(const std::string& path, int w, int h) {
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7);
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = w;
  img.height = h;
  img.format = PNG_FORMAT_RGBA;
  ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr)) << img.message;
}

void put(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

struct Stamp {
  ino_t ino = 0;
  timespec mtime{};
  bool operator==(const Stamp& o) const {
    return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};
Stamp stamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_mtim};
}

// ---- the model ----

TEST(SteamVdf, WhatIsReadWritesBackByteForByte) {
  using steam::parse_vdf;
  for (const std::string& bytes : {kPlayers, file(""), std::string("\x08", 1), file(map("0", map("a", map("b", ""))))}) {
    const qvn::Result<std::vector<steam::VdfNode>> p = parse_vdf(bytes);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(steam::write_vdf(*p), bytes);
  }
}

TEST(SteamVdf, RefusesWhatItDoesNotUnderstandWithTheReason) {
  // Every cut of a real list is refused, whatever byte it ends on.
  for (size_t n = 0; n < kPlayers.size(); ++n) {
    const qvn::Result<std::vector<steam::VdfNode>> p = steam::parse_vdf(kPlayers.substr(0, n));
    EXPECT_FALSE(p) << "cut at " << n;
    EXPECT_EQ(p.error(), "cut at byte " + std::to_string(n));
  }
  std::string deep;
  for (int i = 0; i < 40; ++i) deep = map("m", deep);
  std::string many;
  for (size_t i = 0; i <= steam::kMaxEntries; ++i) many += std::string("\x01\0\0", 3);  // "" = ""
  const std::pair<std::string, std::string> bad[] = {
      {file(map("0", "\x05" + z("wide") + "xx")), "unknown type byte 0x05 at byte 14"},
      {file(map("0", "\x0a" + z("i64") + "12345678")), "unknown type byte 0x0a at byte 14"},
      {kPlayers + "\x08", "unexpected bytes after the end at byte " + std::to_string(kPlayers.size())},
      {deep + "\x08", "maps nested deeper than 32 levels at byte 99"},
      {many + "\x08", "more than 1048576 entries at byte " + std::to_string(3 * steam::kMaxEntries)},
  };
  for (const auto& [bytes, why] : bad) {
    const qvn::Result<std::vector<steam::VdfNode>> p = steam::parse_vdf(bytes);
    EXPECT_FALSE(p);
    EXPECT_EQ(p.error(), why);
  }
}

TEST(SteamVdf, AppidIsTheCrcOfExeAndNameWithTheTopBit) {
  for (const auto& [exe, name] : std::vector<std::pair<std::string, std::string>>{
           {"\"/home/deck/Applications/Vantorell.AppImage\"", "Quorvane Pro"}, {"", ""}, {"\"/a b/c\"", "X"}})
    EXPECT_EQ(steam::shortcut_appid(exe, name), zlib_appid(exe, name)) << exe;
}

// ---- the real launcher in a home with a Steam tree ----

class Steam : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fresh_dir("steam");
    home = root + "/home";
    steam = home + "/.local/share/Steam";
    for (const char* id : {"12345", "777", "0"}) fs::create_directories(steam + "/userdata/" + id + "/config");
    fs::create_directories(home + "/.steam");
    fs::create_directory_symlink(steam, home + "/.steam/steam");  // the same installation twice
    user = root + "/user";
    dump = root + "/dump";
    fs::create_directories(user);
    fs::create_directories(dump + "/SCE_SYS");
    std::ofstream(user + "/launcher.ini") << "dump = " << dump << "\nsaves_chosen = true\nname = Tester\n";
    app = root + "/Apps/Vantorell.AppImage";
    put(app, "not really an AppImage");
    exe = "\"" + app + "\"";
    appid = zlib_appid(exe, "Quorvane Pro");
  }
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    extra.emplace("HOME", home);
    extra.emplace("QVN_USER_DIR", user);
    extra.emplace("APPIMAGE", app);
    extra.emplace("DISPLAY", "");  // a console mode never needs the window
    extra.emplace("WAYLAND_DISPLAY", "");
    return extra;
  }
  std::string list(const std::string& account) { return steam + "/userdata/" + account + "/config/shortcuts.vdf"; }
  std::string grid(const std::string& account, const std::string& suffix) {
    return steam + "/userdata/" + account + "/config/grid/" + std::to_string(appid) + suffix;
  }
  std::string root, home, steam, user, dump, app, exe;
  uint32_t appid = 0;
};

TEST_F(Steam, AddsToEveryAccountWithTheDumpsArtworkAndKeepsEverythingElse) {
  put(list("12345"), kPlayers);
  put(list("0"), "not touched");
  write_png(dump + "/SCE_SYS/PIC0.PNG", 1920, 1080);
  write_png(dump + "/SCE_SYS/icon0.png", 512, 512);

  Result r = run({"--add-to-steam"}, env());
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "Steam account 777: added Quorvane Pro; restart Steam to see it\n"
            "Steam account 12345: added Quorvane Pro; restart Steam to see it\n");

  const Flat before = read_flat(kPlayers);
  const Flat after = read_flat(slurp(list("12345")));
  EXPECT_EQ(entry_of(after, "shortcuts/0/"), entry_of(before, "shortcuts/0/"));
  EXPECT_EQ(entry_of(after, "shortcuts/1/"), entry_of(before, "shortcuts/1/"));
  const std::string icon = steam + "/userdata/12345/config/grid/" + std::to_string(appid) + "_icon.png";
  const Flat ours{{"appid", "int " + std::to_string(int32_t(appid))}, {"AppName", "Quorvane Pro"}, {"Exe", exe},
                  {"StartDir", "\"" + root + "/Apps\""}, {"icon", icon}, {"ShortcutPath", ""},
                  {"LaunchOptions", "--play"}, {"IsHidden", "int 0"}, {"AllowDesktopConfig", "int 1"},
                  {"AllowOverlay", "int 1"}, {"OpenVR", "int 0"}, {"Devkit", "int 0"}, {"DevkitGameID", ""},
                  {"DevkitOverrideAppID", "int 0"}, {"LastPlayTime", "int 0"}, {"FlatpakAppID", ""}, {"tags", "map"}};
  EXPECT_EQ(entry_of(after, "shortcuts/2/"), ours);
  EXPECT_EQ(after.size(), before.size() + 1 + ours.size());
  EXPECT_EQ(slurp(list("12345") + ".bak"), kPlayers);
  // A new list is written whole: the map, our entry, two ends.
  EXPECT_EQ(entry_of(read_flat(slurp(list("777"))), "shortcuts/0/").size(), ours.size());
  EXPECT_FALSE(fs::exists(list("777") + ".bak"));
  EXPECT_EQ(slurp(list("0")), "not touched");
  EXPECT_FALSE(fs::exists(steam + "/userdata/0/config/grid"));

  for (const std::string account : {"12345", "777"}) {
    EXPECT_EQ(png_size(grid(account, "p.png")), std::make_pair(600, 900));
    EXPECT_EQ(png_size(grid(account, ".png")), std::make_pair(920, 430));
    EXPECT_EQ(png_size(grid(account, "_hero.png")), std::make_pair(1920, 620));
    EXPECT_EQ(png_size(grid(account, "_icon.png")), std::make_pair(256, 256));
  }

  // A second run finds everything in place and writes nothing at all.
  std::vector<std::string> files = {list("12345"), list("777"), list("12345") + ".bak"};
  for (const char* s : {"p.png", ".png", "_hero.png", "_icon.png"}) files.push_back(grid("777", s));
  std::vector<Stamp> stamps;
  for (const std::string& f : files) stamps.push_back(stamp(f));
  Result again = run({"--add-to-steam"}, env());
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out,
            "Steam account 777: Quorvane Pro already there\nSteam account 12345: Quorvane Pro already there\n");
  for (size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(stamp(files[i]) == stamps[i]) << files[i] << " was written";
  EXPECT_EQ(fs::directory_iterator(steam + "/userdata/777/config/grid") == fs::directory_iterator(), false);
  size_t grid_files = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(steam + "/userdata/777/config/grid")) ++grid_files;
  EXPECT_EQ(grid_files, 4u);  // no temporary file left behind
}

TEST_F(Steam, ReplacesItsOwnEntryAndRemovesItAgain) {
  // Our shortcut from an earlier run, found by its Exe, name and options: the player's play
  // time and tags stay, the old id and folder are set right.
  const std::string earlier =
      file(map("0", str("AppName", "Emulator") + str("Exe", "/usr/bin/emu")) +
           map("1", i32("appid", 5) + str("AppName", "Quorvane Pro") + str("Exe", exe) + str("StartDir", "\"/old\"") +
                        str("LaunchOptions", "--play") + i32("LastPlayTime", 1700000000) + map("tags", str("0", "Mine"))) +
           map("2", str("AppName", "Other") + str("Exe", "/usr/bin/other")));
  put(list("12345"), earlier);
  Result r = run({"--add-to-steam"}, env());  // no pictures in the dump: no artwork
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "Steam account 777: added Quorvane Pro; restart Steam to see it\n"
            "Steam account 12345: updated Quorvane Pro; restart Steam to see it\n");
  const Flat after = read_flat(slurp(list("12345")));
  const Flat was = read_flat(earlier);
  EXPECT_EQ(after.size(), was.size());
  const Flat replaced{{"appid", "int " + std::to_string(int32_t(appid))}, {"AppName", "Quorvane Pro"}, {"Exe", exe},
                      {"StartDir", "\"" + root + "/Apps\""}, {"LaunchOptions", "--play"},
                      {"LastPlayTime", "int 1700000000"}, {"tags", "map"}, {"tags/0", "Mine"}};
  EXPECT_EQ(entry_of(after, "shortcuts/1/"), replaced);
  EXPECT_EQ(entry_of(after, "shortcuts/2/"), entry_of(was, "shortcuts/2/"));
  EXPECT_FALSE(fs::exists(steam + "/userdata/12345/config/grid"));

  Result gone = run({"--remove-from-steam"}, env());
  ASSERT_EQ(gone.code, 0) << gone.out;
  EXPECT_EQ(gone.out,
            "Steam account 777: removed Quorvane Pro; restart Steam to see it\n"
            "Steam account 12345: removed Quorvane Pro; restart Steam to see it\n");
  // The others keep their fields and move up to stay numbered 0, 1, ...
  EXPECT_EQ(slurp(list("12345")), file(map("0", str("AppName", "Emulator") + str("Exe", "/usr/bin/emu")) +
                                       map("1", str("AppName", "Other") + str("Exe", "/usr/bin/other"))));
  EXPECT_EQ(slurp(list("777")), file(""));

  const Stamp kept = stamp(list("12345"));
  Result twice = run({"--remove-from-steam"}, env());
  EXPECT_EQ(twice.code, 0);
  EXPECT_EQ(twice.out, "Steam account 777: Quorvane Pro was not there\nSteam account 12345: Quorvane Pro was not there\n");
  EXPECT_TRUE(stamp(list("12345")) == kept);
}

// Inside a Flatpak the shortcut starts the application through the host's flatpak command, and
// removing it takes out only that entry. An id that could change the command line is no id.
TEST_F(Steam, InsideAFlatpakTheShortcutStartsTheFlatpak) {
  put(list("12345"), kPlayers);
  const std::string flatpak = "\"/usr/bin/flatpak\"";
  const uint32_t id = zlib_appid(flatpak, "Quorvane Pro");
  Result r = run({"--add-to-steam"}, env({{"FLATPAK_ID", "net.vantorell.Launcher"}}));
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const Flat after = read_flat(slurp(list("12345")));
  const Flat ours = entry_of(after, "shortcuts/2/");
  EXPECT_EQ(ours.at("Exe"), flatpak);
  EXPECT_EQ(ours.at("StartDir"), "\"/usr/bin\"");
  EXPECT_EQ(ours.at("LaunchOptions"), "run net.vantorell.Launcher --play");
  EXPECT_EQ(ours.at("appid"), "int " + std::to_string(int32_t(id)));

  Result gone = run({"--remove-from-steam"}, env({{"FLATPAK_ID", "net.vantorell.Launcher"}}));
  ASSERT_EQ(gone.code, 0) << gone.out;
  EXPECT_EQ(slurp(list("12345")), kPlayers);

  Result odd = run({"--add-to-steam"}, env({{"FLATPAK_ID", "x --command=sh"}}));
  ASSERT_EQ(odd.code, 0) << odd.out << odd.err;
  EXPECT_EQ(entry_of(read_flat(slurp(list("12345"))), "shortcuts/2/").at("Exe"), exe);
}

// Shortcuts the player made for this launcher are theirs: add and remove leave them byte for
// byte, and with them the whole list as it was once ours is gone again.
TEST_F(Steam, ThePlayersOwnShortcutsForTheLauncherStayTheirs) {
  struct Case {
    const char* name;
    std::string entry;  // the player's entry "1", after one of another program
    bool beside;        // ours is added beside it; else Steam would see one id twice: left alone
    std::string says = "Steam account 12345: your own shortcut named Quorvane Pro for this launcher is there; "
                       "left as it is\n";  // when not beside
    int code = 0;       // of --add-to-steam: 2 when the game was not added
  };
  const std::string tags = map("tags", str("0", "Favorites") + str("1", "Handheld"));
  const std::vector<Case> cases = {
      {"own name and options",
       i32("appid", 0x9abc0001) + str("AppName", "My Vantorell setup") + str("Exe", exe) +
           str("StartDir", "\"" + root + "/Apps\"") + str("LaunchOptions", "-fullscreen") +
           i32("LastPlayTime", 1700000000) + tags,
       true},
      {"our options, own name",
       str("AppName", "Vantorell") + str("Exe", exe) + str("LaunchOptions", "--play") + tags, true},
      {"our name, own options (our id)",
       i32("appid", appid) + str("AppName", "Quorvane Pro") + str("Exe", exe) +
           str("LaunchOptions", "--play -fullscreen") + tags,
       false},
      {"our name and options, another copy of the launcher",
       str("AppName", "Quorvane Pro") + str("Exe", "\"/opt/old/Vantorell.AppImage\"") + str("LaunchOptions", "--play"),
       true},
      {"our name, no options, keys in lower case",
       str("appname", "Quorvane Pro") + str("exe", exe) + str("launchoptions", ""), false},
      {"another program holding our id",
       i32("appid", appid) + str("AppName", "Emu\nlator") + str("Exe", "/usr/bin/emu") + str("LaunchOptions", ""),
       false,
       "Steam account 12345: the shortcut \"Emu?lator\" (/usr/bin/emu) holds the Steam id Quorvane Pro needs, so "
       "Quorvane Pro was not added; remove or rename that shortcut in Steam, then add Quorvane Pro again\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(steam + "/userdata/12345/config");
    const std::string players = file(map("0", str("AppName", "Emulator") + str("Exe", "/usr/bin/emu")) + map("1", c.entry));
    put(list("12345"), players);
    Result r = run({"--add-to-steam"}, env());
    ASSERT_EQ(r.code, c.code) << r.out << r.err;
    const Flat after = read_flat(slurp(list("12345")));
    EXPECT_EQ(entry_of(after, "shortcuts/1/"), entry_of(read_flat(players), "shortcuts/1/"));
    if (c.beside) {
      EXPECT_NE(r.out.find("Steam account 12345: added Quorvane Pro"), std::string::npos) << r.out;
      EXPECT_EQ(after.at("shortcuts/2/LaunchOptions"), "--play");
      EXPECT_EQ(after.at("shortcuts/2/Exe"), exe);
      EXPECT_EQ(slurp(list("12345") + ".bak"), players);
    } else {
      EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
      EXPECT_EQ(slurp(list("12345")), players);
      EXPECT_FALSE(fs::exists(list("12345") + ".bak"));
    }
    Result rm = run({"--remove-from-steam"}, env());
    ASSERT_EQ(rm.code, 0) << rm.out;
    EXPECT_NE(rm.out.find(c.beside ? "Steam account 12345: removed Quorvane Pro" : "Steam account 12345: Quorvane Pro was not there"),
              std::string::npos)
        << rm.out;
    EXPECT_EQ(slurp(list("12345")), players);
  }
}

// Artwork the player put in place of ours (or before ours) stays on add and on remove; only the
// pictures the launcher wrote are replaced or taken away, and a link is never followed.
TEST_F(Steam, ThePlayersArtworkStays) {
  write_png(dump + "/SCE_SYS/pic0.png", 640, 360);
  write_png(dump + "/SCE_SYS/icon0.png", 64, 64);
  const std::string players_hero = root + "/hero.png";
  write_png(players_hero, 30, 10);
  const std::string elsewhere = root + "/elsewhere.png";
  put(elsewhere, "a file the link points at");
  put(grid("12345", "_hero.png"), slurp(players_hero));
  put(grid("12345", "_logo.png"), "the player's logo");
  fs::create_directories(steam + "/userdata/12345/config/grid");
  fs::create_symlink(elsewhere, grid("12345", "p.png"));

  Result r = run({"--add-to-steam"}, env());
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Steam account 12345: added Quorvane Pro (your own artwork kept); restart Steam to see it\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(slurp(grid("12345", "_hero.png")), slurp(players_hero));
  EXPECT_TRUE(fs::is_symlink(grid("12345", "p.png")));
  EXPECT_EQ(slurp(elsewhere), "a file the link points at");
  EXPECT_EQ(png_size(grid("12345", ".png")), std::make_pair(920, 430));
  EXPECT_EQ(png_size(grid("12345", "_icon.png")), std::make_pair(256, 256));

  // The player replaces our wide capsule after the first run: a second run keeps it.
  write_png(grid("777", ".png"), 46, 21);
  const std::string replaced = slurp(grid("777", ".png"));
  Result again = run({"--add-to-steam"}, env());
  ASSERT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(slurp(grid("777", ".png")), replaced);
  EXPECT_NE(again.out.find("Steam account 777: Quorvane Pro already there\n"), std::string::npos) << again.out;

  Result rm = run({"--remove-from-steam"}, env());
  ASSERT_EQ(rm.code, 0) << rm.out;
  EXPECT_FALSE(fs::exists(grid("12345", ".png")));
  EXPECT_FALSE(fs::exists(grid("12345", "_icon.png")));
  EXPECT_EQ(slurp(grid("12345", "_hero.png")), slurp(players_hero));
  EXPECT_EQ(slurp(grid("12345", "_logo.png")), "the player's logo");
  EXPECT_TRUE(fs::is_symlink(grid("12345", "p.png")));
  EXPECT_EQ(slurp(elsewhere), "a file the link points at");
  EXPECT_EQ(slurp(grid("777", ".png")), replaced);
  EXPECT_FALSE(fs::exists(grid("777", "p.png")));
}

// ~/.steam/steam a folder of its own whose userdata links to the other installation's: each
// account is written once, so .bak keeps the player's list and a second run changes nothing.
TEST_F(Steam, TwoInstallationsSharingOneUserdataAreWrittenOnce) {
  fs::remove(home + "/.steam/steam");
  fs::create_directories(home + "/.steam/steam");
  fs::create_directory_symlink(steam + "/userdata", home + "/.steam/steam/userdata");
  write_png(dump + "/SCE_SYS/icon0.png", 64, 64);
  put(list("12345"), kPlayers);
  Result r = run({"--add-to-steam"}, env());
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  size_t lines = std::count(r.out.begin(), r.out.end(), '\n');
  EXPECT_EQ(lines, 2u) << r.out;
  EXPECT_EQ(slurp(list("12345") + ".bak"), kPlayers);
  Result again = run({"--add-to-steam"}, env());
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.out.find("updated"), std::string::npos) << again.out;
  EXPECT_EQ(std::count(again.out.begin(), again.out.end(), '\n'), 2) << again.out;
  EXPECT_EQ(slurp(list("12345") + ".bak"), kPlayers);
}

// A list the add would push past what the launcher reads is refused before anything is written:
// the launcher could not read it back to take its entry out again.
TEST_F(Steam, AListNearTheLimitIsRefusedBeforeWriting) {
  const std::string head = map("0", str("AppName", "Big") + str("Exe", "/usr/bin/big") + str("Notes", ""));
  const size_t room = (16u << 20) - file(head).size() - 40;
  const std::string big = file(map("0", str("AppName", "Big") + str("Exe", "/usr/bin/big") + str("Notes", std::string(room, 'n'))));
  ASSERT_LT(big.size(), 16u << 20);
  put(list("12345"), big);
  Result r = run({"--add-to-steam"}, env());
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.out.find("Steam account 12345: " + list("12345") + ": would grow past 16777216 bytes; left as it is\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(slurp(list("12345")), big);
  EXPECT_FALSE(fs::exists(list("12345") + ".bak"));
  EXPECT_FALSE(fs::exists(steam + "/userdata/12345/config/grid"));
}

TEST_F(Steam, AListItCannotReadStaysAsItIs) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    std::string reason;
  };
  const std::string cut = kPlayers.substr(0, kPlayers.size() - 3);
  const std::vector<Case> cases = {
      {"cut", [&](const std::string& p) { put(p, cut); }, "cut at byte " + std::to_string(cut.size())},
      {"unknown type", [&](const std::string& p) { put(p, file(map("0", "\x05" + z("w") + "ab"))); },
       "unknown type byte 0x05 at byte 14"},
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "not a regular file"},
      {"folder", [](const std::string& p) { fs::create_directories(p); }, "is a folder"},
      {"too large", [](const std::string& p) { put(p, ""); fs::resize_file(p, (16u << 20) + 1); },
       "larger than 16777216 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(list("12345"));
    fs::remove_all(list("777"));
    c.make(list("12345"));
    const std::string before = fs::is_regular_file(list("12345")) ? slurp(list("12345")) : "";
    Result r = run({"--add-to-steam"}, env());
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("Steam account 777: added Quorvane Pro"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Steam account 12345: " + list("12345") + ": " + c.reason + "; left as it is\n"),
              std::string::npos)
        << r.out;
    if (fs::is_regular_file(list("12345"))) {
      EXPECT_EQ(slurp(list("12345")), before);
    }
    EXPECT_FALSE(fs::exists(list("12345") + ".bak"));
    Result rm = run({"--remove-from-steam"}, env());
    EXPECT_EQ(rm.code, 2);
    EXPECT_NE(rm.out.find(c.reason + "; left as it is\n"), std::string::npos) << rm.out;
  }
}

TEST_F(Steam, AFolderItCannotWriteToLosesNothing) {
  // Run as a user who may not write in the Steam tree (root's files; 0555 for everyone else),
  // in a child of this test: the launcher's own libraries may lie where that user cannot go.
  put(list("12345"), kPlayers);
  for (const char* id : {"12345", "777"}) fs::permissions(steam + "/userdata/" + id + "/config", fs::perms(0555));
  // With artwork, the grid folder cannot be made either: the reason is named as it is.
  for (bool with_art : {false, true}) {
    SCOPED_TRACE(with_art ? "with artwork" : "without artwork");
    steam::Artwork art;
    if (with_art) art.icon = "picture bytes";
    const int got = fixtures::run_unprivileged([&] {
      const steam::Report r = steam::add_to_steam(home, app, art);
      const auto has = [&](const std::string& account) {
        const std::string head = "Steam account " + account + ": cannot write ";
        const std::string in = steam + "/userdata/" + account + "/config";
        return std::any_of(r.lines.begin(), r.lines.end(), [&](const Text& line) {
          const std::string l = line.english();
          return l.starts_with(head) && l.find(in) == head.size() + (with_art ? 3 : 0) &&
                 l.ends_with(": Permission denied");
        });
      };
      return (r.exit_code == 2 ? 0 : 1) | (has("12345") ? 0 : 2) | (has("777") ? 0 : 4);
    });
    EXPECT_EQ(got, 0);
  }
  EXPECT_EQ(slurp(list("12345")), kPlayers);
  EXPECT_FALSE(fs::exists(list("12345") + ".bak"));
  EXPECT_FALSE(fs::exists(list("777")));
  for (const char* id : {"12345", "777"}) fs::permissions(steam + "/userdata/" + id + "/config", fs::perms(0755));
}

// A process named steam: a copy of sleep under that name.
struct FakeSteam {
  explicit FakeSteam(const std::string& dir) {
    const std::string bin = dir + "/steam";
    fs::copy_file("/bin/sleep", bin);
    pid = ::fork();
    if (pid == 0) {
      ::execl(bin.c_str(), "steam", "120", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait, bounded, until /proc shows the new name.
    for (int i = 0; i < 500 && slurp("/proc/" + std::to_string(pid) + "/comm") != "steam\n"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~FakeSteam() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  pid_t pid = -1;
};

TEST_F(Steam, NothingIsWrittenWhileSteamRuns) {
  FakeSteam running(root);
  ASSERT_EQ(slurp("/proc/" + std::to_string(running.pid) + "/comm"), "steam\n");
  for (const char* mode : {"--add-to-steam", "--remove-from-steam"}) {
    Result r = run({mode}, env());
    EXPECT_EQ(r.code, 2) << mode;
    EXPECT_EQ(r.out, "Steam is running: quit Steam, then add the game again.\n");
  }
  EXPECT_FALSE(fs::exists(list("777")));
  EXPECT_FALSE(fs::exists(list("12345")));
}

TEST_F(Steam, NoSteamSaysWhereItLooked) {
  fs::remove_all(home);
  fs::create_directories(home);
  Result r = run({"--add-to-steam"}, env());
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "No Steam installation found (looked in " + home + "/.steam/steam, " + home +
                       "/.local/share/Steam and " + home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam).\n");
  // The Flatpak Steam counts as well, and a second installation names itself on each line.
  const std::string flatpak = home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam";
  fs::create_directories(flatpak + "/userdata/42/config");
  fs::create_directories(steam + "/userdata/9");
  Result two = run({"--add-to-steam"}, env());
  EXPECT_EQ(two.code, 0) << two.out;
  EXPECT_NE(two.out.find("Steam account 9 in " + steam + ": added"), std::string::npos) << two.out;
  EXPECT_NE(two.out.find("Steam account 42 in " + flatpak + ": added"), std::string::npos) << two.out;
}

// The Game page's button, pressed with the pad: greyed while Steam runs, then it adds the game
// and says so in the status line.
TEST_F(Steam, GamePageButtonByPad) {
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) GTEST_SKIP() << "no display: run the tests under xvfb-run (scripts/test.sh does)";
  std::map<std::string, std::string> e = env({{"QVN_LAUNCHER_WINDOW", "1040x660"}});
  e["DISPLAY"] = d;
  e.erase("WAYLAND_DISPLAY");
  // First wake the pad, go into the page (the dump field), down to the button and press it.
  const std::string press = "wait:10 down wait:5 right wait:10 down wait:5 log a waitjobs:600 wait:5 log quit";
  {
    FakeSteam running(root);
    e["QVN_LAUNCHER_PAD_SCRIPT"] = press;
    Result r = run({}, e);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("launcher: steam:"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(list("777")));
  }
  Result r = run({}, e);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("launcher: steam: Steam account 777: added Quorvane Pro; restart Steam to see it\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_flat(slurp(list("777"))).at("shortcuts/0/LaunchOptions"), "--play");
}

}  // namespace
}  // namespace qvn::test
