/*
 * Tests the save checker's CRC-32 against zlib, the state and English message `check_file` gives
 * each kind of save file, how `bad_saves` lists only problem files in slot order, and how
 * `move_aside` picks a free name. Every test builds its files in a fresh `TempFolder`. Tests that
 * depend on permission bits run their checks inside `run_unprivileged` and report back through its
 * return code, where 0 means every condition held.
 */
#include "checks/save_check.h"
#include "common/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <random>

#include "checks/tests/fixtures.h"

namespace qvn::save_check {
namespace {

using namespace qvn::fixtures;
namespace fs = std::filesystem;

TEST(SaveCrc32, MatchesZlib) {
  std::mt19937 rng(7);
  Bytes data(70000);
  for (auto& b : data) b = uint8_t(rng());
  // The lengths cover empty input, either side of 8 and 16 bytes, and long runs, so short tails
  // and whole blocks are both compared with zlib's result.
  for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 4095, 69999}) {
    const uint32_t expected = uint32_t(::crc32(0, data.data(), uInt(n)));
    EXPECT_EQ(crc32({data.data(), n}), expected) << n;
    EXPECT_EQ(reference_crc32(data.data(), n), expected) << n;  // the fixtures' own CRC too
  }
}

// One table row: a label for the trace, a maker for the file's bytes, the expected state as a
// number and the expected English message.
struct SaveCase {
  const char* what;
  std::function<Bytes()> bytes;
  int state;  // the number the save history records
  const char* message;
};

TEST(CheckFile, StatesAndMessages) {
  // The header is judged before the size. Eight bytes with the magic give "wrong size", while a
  // full-size file whose magic is altered gives "no QVSD header".
  const std::vector<SaveCase> cases{
      {"good", [] { return save_image(); }, 0, ""},
      {"good, value 3 at the end", [] { return save_image(false, 3); }, 0, ""},
      {"value 4 at the end", [] { return save_image(false, 4); }, 4, "checksum mismatch"},
      {"value 255 at the end", [] { return save_image(false, 255); }, 4, "checksum mismatch"},
      {"checksum off by one bit", [] { return save_image(true); }, 4, "checksum mismatch"},
      {"a data byte changed", [] { Bytes b = save_image(); b[100] ^= 1; return b; }, 4,
       "checksum mismatch"},
      {"5 bytes", [] { return Bytes{1, 2, 3, 4, 'Q'}; }, 2, "no QVSD header (5 bytes)"},
      {"empty", [] { return Bytes{}; }, 2, "no QVSD header (0 bytes)"},
      {"7 bytes", [] { return Bytes{0, 0, 0, 0, 'Q', 'V', 'S'}; }, 2, "no QVSD header (7 bytes)"},
      {"just the header", [] { return Bytes{0, 0, 0, 0, 'Q', 'V', 'S', 'D'}; }, 3,
       "wrong size (8 bytes)"},
      {"encrypted (right size, no magic)", [] { Bytes b = save_image(); b[5] = 'X'; return b; }, 2,
       "no QVSD header (2157336 bytes)"},
      {"one byte short", [] { Bytes b = save_image(); b.pop_back(); return b; }, 3,
       "wrong size (2157335 bytes)"},
      {"one byte long", [] { Bytes b = save_image(); b.push_back(0); return b; }, 3,
       "wrong size (2157337 bytes)"},
      {"3,000,000 bytes", [] { Bytes b = save_image(); b.resize(3'000'000); return b; }, 3,
       "wrong size (2157337 bytes)"},
  };
  qvn::test::TempFolder dir;
  for (const SaveCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case rewrites the same `SAVE0.DAT`, so the name and path checks are the same each
    // time; only the state and message vary.
    const std::string path = dir / "SAVE0.DAT";
    write_file(path, c.bytes());
    const CheckedSave r = check_file(path);
    EXPECT_EQ(r.name, "SAVE0.DAT");
    EXPECT_EQ(r.path, fs::path(path));
    EXPECT_EQ(int(r.state), c.state);
    EXPECT_EQ(r.message.english(), c.message);
  }
}

// Both a file that does not exist and a path that runs through a plain file count as missing, with
// an empty message rather than a read error.
TEST(CheckFile, OnlyAnEmptyPathIsMissing) {
  qvn::test::TempFolder dir;
  write_file(dir / "plain", {});
  for (const std::string& p : {dir / "SAVE0.DAT", dir / "plain/SAVE0.DAT"}) {
    const CheckedSave r = check_file(p);
    EXPECT_EQ(r.state, SaveState::kMissing) << p;
    EXPECT_TRUE(r.message.empty());
  }
}

// Whatever stands in a save's place gets a reason, and the check returns at once: a FIFO with
// no writer would block an open for good.
TEST(CheckFile, WhatIsNotARegularFileIsABadSave) {
  qvn::test::TempFolder root;
  const std::string dir = root / "SAVEDATA00";
  make_dirs(dir + "/SAVE1.DAT");
  ASSERT_EQ(0, ::mkfifo((dir + "/SAVE2.DAT").c_str(), 0600));
  // The link points at a device node, and the expected message names a device, so the reported
  // kind is that of what the link leads to.
  ASSERT_EQ(0, ::symlink("/dev/null", (dir + "/SAVE3.DAT").c_str()));
  const struct {
    const char* name;
    const char* message;
  } cases[] = {{"SAVE1.DAT", "cannot be read (a folder)"},
               {"SAVE2.DAT", "cannot be read (a FIFO)"},
               {"SAVE3.DAT", "cannot be read (a device)"}};
  for (const auto& c : cases) {
    const CheckedSave r = check_file(dir + "/" + c.name);
    EXPECT_EQ(r.state, SaveState::kNotAFile) << c.name;  // named for what it is, not as a checksum
    EXPECT_EQ(r.message.english(), c.message);
  }
  // All three odd entries come back as bad saves, and index 1 being `SAVE2.DAT` shows the list is
  // in slot order.
  const auto bad = bad_saves(root.path());
  ASSERT_EQ(bad.size(), 3u);
  EXPECT_EQ(bad[1].name, "SAVE2.DAT");
}

TEST(CheckFile, UnopenableFileCannotBeRead) {
  qvn::test::TempFolder dir;
  // The temporary folder is opened up so the unprivileged check can reach the file inside it.
  ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
  const std::string path = dir / "SAVE2.DAT";
  write_file(path, save_image());
  // Mode 0 makes the open fail with EACCES, whose `strerror` text is "Permission denied".
  ASSERT_EQ(0, ::chmod(path.c_str(), 0));
  const int code = run_unprivileged([&] {
    const CheckedSave r = check_file(path);
    return r.state == SaveState::kUnreadable && r.message.english() == "cannot be read (Permission denied)" ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

// A SAVEDATA00 the player cannot enter hides its saves: one bad row names the folder.
TEST(BadSaves, AFolderThatCannotBeReadIsOneBadSave) {
  qvn::test::TempFolder dir;
  ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
  make_dirs(dir / "SAVEDATA00");
  write_file(dir / "SAVEDATA00/SAVE0.DAT", Bytes(5, 1));
  // None of these modes has the execute bit. Mode 0400 still lets the names be listed, but no
  // entry can be opened, so each mode must give one row for the folder itself.
  for (mode_t mode : {0000, 0400, 0600}) {
    ASSERT_EQ(0, ::chmod((dir / "SAVEDATA00").c_str(), mode));
    const int code = run_unprivileged([&] {
      const auto bad = bad_saves(dir.path());
      return bad.size() == 1 && bad[0].name == "SAVEDATA00" && bad[0].state == SaveState::kUnreadable &&
                     bad[0].path == dir / "SAVEDATA00" &&
                     bad[0].message.english() == "cannot be read (Permission denied)"
                 ? 0
                 : 1;
    });
    EXPECT_EQ(code, 0) << std::oct << mode;
  }
  ::chmod((dir / "SAVEDATA00").c_str(), 0700);
}

TEST(BadSaves, OnlyExistingBadSavesInSlotOrder) {
  qvn::test::TempFolder dir;
  EXPECT_TRUE(bad_saves(dir.path()).empty());  // no SAVEDATA00
  make_dirs(dir / "SAVEDATA00");
  EXPECT_TRUE(bad_saves(dir.path()).empty());  // empty SAVEDATA00

  // The files are written out of order, and `SAVE4.DAT` and a lower-case name are added, to show
  // that only the exact names of slots 0 to 3 are checked.
  write_file(dir / "SAVEDATA00/SAVE3.DAT", Bytes(5, 1));
  write_file(dir / "SAVEDATA00/SAVE0.DAT", save_image());
  write_file(dir / "SAVEDATA00/SAVE1.DAT", save_image(true));
  write_file(dir / "SAVEDATA00/SAVE4.DAT", Bytes(5, 1));  // not a slot
  write_file(dir / "SAVEDATA00/save2.dat", Bytes(5, 1));  // names are exact
  const auto bad = bad_saves(dir.path());
  ASSERT_EQ(bad.size(), 2u);
  EXPECT_EQ(bad[0].name, "SAVE1.DAT");
  EXPECT_EQ(bad[0].state, SaveState::kChecksum);
  EXPECT_EQ(bad[0].path, fs::path(dir / "SAVEDATA00/SAVE1.DAT"));
  EXPECT_EQ(bad[1].name, "SAVE3.DAT");
  EXPECT_EQ(bad[1].state, SaveState::kNoHeader);
}

// A plain helper cannot use ASSERT, so a short read is reported with EXPECT and the buffer is
// still returned.
Bytes read_all(const std::string& path) {
  const auto size = fs::file_size(path);
  Bytes b(size);
  FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_EQ(std::fread(b.data(), 1, size, f), size);
  std::fclose(f);
  return b;
}

TEST(MoveAside, TakesTheFirstFreeNameAndOverwritesNothing) {
  qvn::test::TempFolder dir;
  make_dirs(dir / "SAVEDATA00");
  const std::string save = dir / "SAVEDATA00/SAVE0.DAT";

  write_file(save, {1});
  std::string name;
  EXPECT_TRUE(move_aside(check_file(save), &name));
  EXPECT_EQ(name, "SAVE0.DAT.unreadable");
  EXPECT_FALSE(fs::exists(save));

  // The first name is taken now, so the suffix moves to 2. Neither moved file is overwritten, as
  // the contents read back show.
  write_file(save, {2});
  EXPECT_TRUE(move_aside(check_file(save), &name));
  EXPECT_EQ(name, "SAVE0.DAT.unreadable2");
  EXPECT_EQ(read_all(save + ".unreadable"), Bytes{1});
  EXPECT_EQ(read_all(save + ".unreadable2"), Bytes{2});

  // A dangling link counts as taken: it is not replaced.
  fs::create_symlink(dir / "nowhere", save + ".unreadable3");
  write_file(save, {3});
  EXPECT_TRUE(move_aside(check_file(save)));
  EXPECT_EQ(read_all(save + ".unreadable4"), Bytes{3});
  EXPECT_TRUE(fs::is_symlink(save + ".unreadable3"));
}

TEST(MoveAside, GivesUpWhenAllNamesAreTaken) {
  qvn::test::TempFolder dir;
  const std::string save = dir / "SAVE1.DAT";
  write_file(save, {7});
  write_file(save + ".unreadable", {0});
  // With `.unreadable` and `.unreadable2` through `.unreadable99` all present, no free name
  // remains. `move_aside` returns false and leaves the save as it was.
  for (int i = 2; i <= 99; ++i) write_file(save + ".unreadable" + std::to_string(i), {0});
  EXPECT_FALSE(move_aside(check_file(save)));
  EXPECT_EQ(read_all(save), Bytes{7});
  // Freeing a name in the middle of the range shows the search takes any free name, not only the
  // next one after the highest.
  fs::remove(save + ".unreadable57");
  std::string name;
  EXPECT_TRUE(move_aside(check_file(save), &name));
  EXPECT_EQ(name, "SAVE1.DAT.unreadable57");
}

TEST(MoveAside, ReadOnlyFolderFails) {
  qvn::test::TempFolder dir;
  ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
  make_dirs(dir / "SAVEDATA00");
  const std::string save = dir / "SAVEDATA00/SAVE0.DAT";
  write_file(save, {1});
  // Without write permission on the folder, the rename cannot happen.
  ASSERT_EQ(0, ::chmod((dir / "SAVEDATA00").c_str(), 0555));
  const int code = run_unprivileged([&] {
    std::string name = "unchanged";
    // Return codes 1 and 2 tell apart a move that wrongly succeeded from a failure that still
    // changed `name` or lost the save.
    if (move_aside(check_file(save), &name)) return 1;
    return name == "unchanged" && fs::exists(save) ? 0 : 2;
  });
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace qvn::save_check
