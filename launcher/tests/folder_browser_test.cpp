/*
 * Tests the folder-picking pieces: natural name order, path joining, subfolder listing,
 * FolderBrowser navigation and dump marking, the removable-media roots, the mailbox the dialog
 * callback posts to, and display option lookups. Temporary folders stand in for HOME and the media
 * root through EnvGuard. The mount-point test needs the right to mount and skips otherwise.
 */
#include "launcher/pages/display_options.h"
#include "launcher/folders/folder_browser.h"
#include "launcher/folders/folder_dialog.h"

#include "checks/tests/fixtures.h"
#include "common/path.h"
#include "common/testing/env_guard.h"
#include "common/testing/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace qvn {
namespace {

using namespace qvn::fixtures;
namespace fs = std::filesystem;

using test::EnvGuard;

// Flattens the entries into one vector, so the order and the dump marks compare together.
std::vector<std::string> names(const FolderBrowser& b) {
  std::vector<std::string> out;
  for (const auto& e : b.entries) out.push_back(e.name + (e.dump ? " [dump]" : ""));
  return out;
}

// Turns each root into "label=path".
std::vector<std::string> labels(const std::vector<FolderBrowser::Root>& roots) {
  std::vector<std::string> out;
  for (const auto& r : roots) out.push_back(r.label + "=" + r.path);
  return out;
}

// Digit runs compare by value (disk2 before disk10), and letter case decides nothing either way
// ("Backup" and "backup" are each not less). Leading zeros make no order ("save1" and "save01"),
// and a shorter prefix comes first ("x007" before "x7b"). "a!" < "a0" < "a:" puts digits between
// '!' and ':', as in ASCII.
TEST(NaturalLess, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  } cases[] = {
      {"disk2", "disk10", true},   {"disk10", "disk2", false}, {"Disk1", "disk2", true},
      {"Backup", "backup", false}, {"backup", "Backup", false}, {"save1", "save01", false},
      {"save01", "save1", false},  {"a", "ab", true},           {"ab", "a", false},
      {"", "a", true},             {"a", "", false},            {"x9", "x10", true},
      {"x007", "x7b", true},       {"b", "A1", false},          {"a1b2", "a1b10", true},
      {"file 0", "file", false},   {"a!", "a0", true},          {"a0", "a:", true},
  };
  for (const Case& c : cases) EXPECT_EQ(natural_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(Paths, JoinAndParent) {
  EXPECT_EQ(join("/", "home"), "/home");
  EXPECT_EQ(join("/home", "p"), "/home/p");
  EXPECT_EQ(parent_folder("/home"), "/");
  EXPECT_EQ(parent_folder("/home/p/games"), "/home/p");
  // The parent of the root stays the root.
  EXPECT_EQ(parent_folder("/"), "/");
}

TEST(Subdirs, VisibleFoldersInNaturalOrder) {
  qvn::test::TempFolder dir;
  for (const char* d : {"Disk10", "disk2", "Disk1", ".cache", "target"}) make_dirs(dir / d);
  write_file(dir / "file.txt", {1});
  fs::create_directory_symlink(dir / "target", dir / "link");
  fs::create_symlink(dir / "file.txt", dir / "filelink");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // The hidden folder, the plain file, the symlink to a file and the dangling symlink are left
  // out; the symlink to a folder is listed.
  EXPECT_EQ(subdirs(dir.path()), (std::vector<std::string>{"Disk1", "disk2", "Disk10", "link", "target"}));
  // A missing folder gives an empty list rather than an error.
  EXPECT_TRUE(subdirs(dir / "missing").empty());
}

TEST(FolderBrowser, GoStripsSlashesAndFallsBackToHome) {
  qvn::test::TempFolder home, dir;
  EnvGuard h("HOME", home.path().c_str());
  make_dirs(dir / "games/b");
  write_file(dir / "plain", {1});
  FolderBrowser b;
  // Trailing slashes are stripped, and each go sets focus_frames to 3.
  b.go(dir.path() + "/games///");
  EXPECT_EQ(b.cwd, dir / "games");
  EXPECT_EQ(b.focus_frames, 3);
  EXPECT_EQ(names(b), (std::vector<std::string>{"b"}));
  // A missing folder, a file and an empty string each fall back to HOME without an error.
  for (const std::string& bad : {dir / "missing", dir / "plain", std::string()}) {
    b.focus_frames = 0;
    b.go(bad);
    EXPECT_EQ(b.cwd, home.path()) << bad;
    EXPECT_EQ(b.focus_frames, 3);
    EXPECT_TRUE(b.error.empty());
  }
  // "///" reduces to the root, which has entries.
  b.go("///");
  EXPECT_EQ(b.cwd, "/");
  EXPECT_FALSE(b.entries.empty());
}

TEST(FolderBrowser, CompleteDumpsAreMarked) {
  qvn::test::TempFolder dir;
  write_complete_dump(dir / "Dump 2", 4096);
  write_complete_dump(dir / "dump 10", 4096);
  make_dirs(dir / "empty");
  write_complete_dump(dir / "broken", 4096);
  fs::remove(dir / "broken/QUORVA_US.CPK");
  FolderBrowser b;
  b.go(dir.path());
  EXPECT_FALSE(b.cwd_is_dump);
  // Only complete dumps are marked; "broken" lacks one file.
  EXPECT_EQ(names(b), (std::vector<std::string>{"broken", "Dump 2 [dump]", "dump 10 [dump]", "empty"}));
  b.go(dir / "Dump 2");
  EXPECT_TRUE(b.cwd_is_dump);

  // A second visit sees what changed on disk since the first.
  fs::remove(dir / "Dump 2/eboot.bin");
  write_complete_dump(dir / "broken", 4096);
  // The second visit checks the dumps again, so the marks follow the disk.
  b.go(dir.path());
  EXPECT_EQ(names(b), (std::vector<std::string>{"broken [dump]", "Dump 2", "dump 10 [dump]", "empty"}));
}

TEST(FolderBrowser, UnreadableFolderShowsItsError) {
  qvn::test::TempFolder dir;
  ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
  make_dirs(dir / "locked/inside");
  ASSERT_EQ(0, ::chmod((dir / "locked").c_str(), 0));
  // The body's return code tells which step failed: 1 to 4, or 0 when all passed.
  const int code = run_unprivileged([&] {
    FolderBrowser b;
    b.go(dir / "locked");
    if (b.cwd != dir / "locked") return 1;
    if (b.error.english() != std::string("Cannot open this folder: ") + std::strerror(EACCES)) return 2;
    if (!b.entries.empty() || b.cwd_is_dump) return 3;
    // Going up from the unreadable folder clears the error and lists "locked" again.
    b.go(parent_folder(b.cwd));  // ".." still works
    return b.error.empty() && b.entries.size() == 1 ? 0 : 4;
  });
  ::chmod((dir / "locked").c_str(), 0755);
  EXPECT_EQ(code, 0);
}

TEST(FolderBrowser, OpenStartsAtHomeWhenNoStartIsGiven) {
  qvn::test::TempFolder home, media;
  EnvGuard h("HOME", home.path().c_str());
  EnvGuard m("QVN_LAUNCHER_MEDIA_ROOT", media.path().c_str());
  make_dirs(home / "Games");
  FolderBrowser b;
  // With no start given, the browser opens at HOME; the third argument shows up as
  // return_to_prompt.
  b.open(FolderTarget::kSaves, "", true);
  EXPECT_TRUE(b.pending_open);
  EXPECT_TRUE(b.return_to_prompt);
  EXPECT_EQ(b.target, FolderTarget::kSaves);
  EXPECT_EQ(b.cwd, home.path());
  EXPECT_EQ(names(b), (std::vector<std::string>{"Games"}));
  ASSERT_FALSE(b.roots.empty());
  EXPECT_EQ(b.roots.front().label + "=" + b.roots.front().path, "Home=" + home.path());
  EXPECT_EQ(b.roots.back().label + "=" + b.roots.back().path, "/=/");
}

TEST(MediaRoots, PerUserFolderHoldsTheMedia) {
  qvn::test::TempFolder media;
  make_dirs(media / "player/STICK");
  make_dirs(media / "player/CARD1");
  make_dirs(media / "player/.hidden");
  // The per-user folder's non-hidden children become "SD/USB: NAME" roots in name order after
  // Home; /media and /mnt are added only where they exist on the machine running the test.
  std::vector<std::string> got = labels(browser_roots("/home/p", media.path()));
  std::vector<std::string> want{"Home=/home/p", "SD/USB: CARD1=" + (media / "player/CARD1"),
                                "SD/USB: STICK=" + (media / "player/STICK")};
  for (const char* p : {"/media", "/mnt"})
    if (fs::is_directory(p)) want.push_back(std::string(p) + "=" + p);
  want.push_back("/=/");
  EXPECT_EQ(got, want);
  // A missing media root adds nothing.
  EXPECT_EQ(labels(browser_roots("/h", media / "none")).size(), want.size() - 2);
}

// An empty or unset variable gives /run/media.
TEST(MediaRoots, EmptyVariableMeansTheDefault) {
  {
    EnvGuard m("QVN_LAUNCHER_MEDIA_ROOT", "");
    EXPECT_EQ(media_root(), "/run/media");
  }
  {
    EnvGuard m("QVN_LAUNCHER_MEDIA_ROOT", nullptr);
    EXPECT_EQ(media_root(), "/run/media");
  }
  EnvGuard m("QVN_LAUNCHER_MEDIA_ROOT", "/srv/media");
  EXPECT_EQ(media_root(), "/srv/media");
}

TEST(MediaRoots, AMountPointIsAMediumOfItsOwn) {
  qvn::test::TempFolder media;
  make_dirs(media / "SDCARD");
  make_dirs(media / "user/STICK");
  if (::mount("qvn-test", (media / "SDCARD").c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "): the mount-point case is not tested";
  // Detaches the mount even when an assertion returns early.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{media / "SDCARD"};
  // A folder on the mounted medium is not a medium itself.
  make_dirs(media / "SDCARD/DCIM");  // on the medium: not listed as a medium itself
  std::vector<std::string> got = labels(browser_roots("/h", media.path()));
  ASSERT_GE(got.size(), 3u);
  // The mount point directly under the media root is listed as a medium, ahead of the per-user
  // STICK.
  EXPECT_EQ(got[1], "SD/USB: SDCARD=" + (media / "SDCARD"));
  EXPECT_EQ(got[2], "SD/USB: STICK=" + (media / "user/STICK"));
}

TEST(FolderMailbox, PostTakeAndTheDialogCallback) {
  // Drains any mail left from earlier, so the test starts empty.
  take_folder_mail();
  EXPECT_FALSE(take_folder_mail().picked);

  const char* chosen[] = {"/data/dump", "/data/other", nullptr};
  // User data 1 targets kSaves; only the first chosen path is kept.
  on_folder(reinterpret_cast<void*>(intptr_t(1)), chosen, -1);
  FolderMail m = take_folder_mail();
  EXPECT_TRUE(m.picked);
  EXPECT_FALSE(m.failed);
  EXPECT_EQ(m.path, "/data/dump");
  EXPECT_EQ(m.target, FolderTarget::kSaves);
  EXPECT_FALSE(take_folder_mail().picked);  // taken once

  const char* none[] = {nullptr};
  // A list holding only null means cancelled: neither picked nor failed.
  on_folder(nullptr, none, -1);  // cancelled
  m = take_folder_mail();
  EXPECT_FALSE(m.picked || m.failed);

  SDL_SetError("Could not run zenity: exit code %d", 5);
  // A null list is a failure that carries the message set with SDL_SetError, with the target taken
  // from the null user data.
  on_folder(nullptr, nullptr, -1);
  m = take_folder_mail();
  EXPECT_TRUE(m.failed);
  EXPECT_EQ(m.target, FolderTarget::kDump);
  EXPECT_EQ(m.error, "Could not run zenity: exit code 5");
}

TEST(DisplayOptions, ChoicesAndPresets) {
  EXPECT_EQ(display::choice_index(display::kRenderers, "gl"), 2);
  // An unknown value gives index 0 unless a fallback is passed, as in the next two checks with the
  // native 1080p.
  EXPECT_EQ(display::choice_index(display::kRenderers, "metal"), 0);
  EXPECT_EQ(display::choice_index(display::kRenderResolutions, "2160p", display::kNativeResolution), 3);
  EXPECT_EQ(display::kRenderResolutions[display::choice_index(display::kRenderResolutions, "8k",
                                                               display::kNativeResolution)].label,
            "1080p (native)");
  EXPECT_EQ(display::kLanguages[display::choice_index(display::kLanguages, "ja")].label, "English");
  EXPECT_EQ(display::preset_index(1600, 900), 1);
  // A preset matches only on the exact size.
  EXPECT_EQ(display::preset_index(1600, 901), -1);
  Settings s;
  s.width = 100;
  s.height = 99999;
  // Width is raised to 320 and height lowered to 16384.
  display::clamp_window_size(s);
  EXPECT_EQ(s.width, 320);
  EXPECT_EQ(s.height, 16384);
}

}  // namespace
}  // namespace qvn
