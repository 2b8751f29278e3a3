/*
 * Checks validate_dump against folders built by the fixtures, comparing each returned row's shown
 * tag and English text, and whether dump_complete accepts the rows. A complete dump gives five
 * rows in a fixed order: executable, game version, main archive, local archive, module. Most tests
 * start from write_complete_dump and change one thing, so each case names the row that changes and
 * the completeness that results. exe_problem and find_ci are also tested on their own.
 */
#include "checks/dump_check.h"
#include "common/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "checks/tests/fixtures.h"
#include "common/find_ci.h"

namespace qvn {
namespace {

using namespace qvn::fixtures;

// Joins each row's shown tag and English text, so a whole list of rows compares in one EXPECT_EQ
// and a failure prints readable lines.
std::vector<std::string> texts(const std::vector<Check>& rows) {
  std::vector<std::string> t;
  for (const Check& r : rows) t.push_back(std::string(shown_tag(r)) + " " + r.text.english());
  return t;
}

TEST(ValidateDump, NoFolderGivesOneRow) {
  // An empty path and a path that does not exist both give a single required, failing row; only
  // the text tells them apart.
  for (const std::string dir : {"", "/nonexistent/qvn/dump"}) {
    const auto rows = validate_dump(dir);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].ok);
    EXPECT_TRUE(rows[0].required);
    EXPECT_STREQ(rows[0].tag, "[missing]");
    EXPECT_EQ(rows[0].text.english(), dir.empty() ? "No dump folder selected." : "Folder does not exist.");
    EXPECT_FALSE(dump_complete(rows));
  }
}

TEST(ValidateDump, CompleteDumpAtPublishedSizes) {
  qvn::test::TempFolder dir;
  // Uses the default executable size of 1<<16; both archives are sparse files at their published
  // sizes, so only their tables are really written.
  write_complete_dump(dir.path());
  const auto rows = validate_dump(dir.path());
  EXPECT_EQ(texts(rows), (std::vector<std::string>{
                             "[ok] eboot.bin found (decrypted)",
                             "[ok] Game version: latest patch (1.03)",
                             "[ok] QUORVA.CPK found",
                             "[ok] QUORVA_US.CPK found",
                             "[ok] sce_module/libc.prx found",
                         }));
  EXPECT_TRUE(dump_complete(rows));
}

TEST(ValidateDump, NamesAreMatchedWithoutRegardToCase) {
  qvn::test::TempFolder dir;
  // Every name in this test differs in case from the spelling the rows show.
  make_dirs(dir / "Sce_Module");
  write_file(dir / "EBOOT.BIN", elf_image(4096, true));
  write_cpk(dir / "quorva.cpk", archive_ending_at(kMainArchiveSize), kMainArchiveSize);
  // The file is one byte longer than the archive's listed end, which is reported as modified but
  // still ok.
  write_cpk(dir / "Quorva_Us.Cpk", archive_ending_at(kLocalArchiveSize), kLocalArchiveSize + 1);
  write_file(dir / "Sce_Module/LIBC.PRX", elf_image(4096, false));
  EXPECT_EQ(texts(validate_dump(dir.path())),
            (std::vector<std::string>{
                "[ok] eboot.bin found (decrypted)",
                "[ok] Game version: latest patch (1.03)",
                "[ok] QUORVA.CPK found",
                "[ok] QUORVA_US.CPK found (modified: a fan translation or mod)",
                "[ok] sce_module/libc.prx found",
            }));
  // find_ci returns the spelling found on disk, not the one asked for.
  EXPECT_EQ(find_ci(dir.path(), "sce_module/libc.prx"), dir / "Sce_Module/LIBC.PRX");
}

// Each broken executable: the first row, and whether a version row follows.
struct ExeCase {
  const char* what;
  // Called once per case inside the loop, so each case writes fresh bytes over the same eboot.bin.
  std::function<Bytes()> image;
  const char* row;  // shown tag and text of the first row
  bool version_row;
};

TEST(ValidateDump, ClassifiesTheExecutable) {
  // kIn is the 0x800 segment flag. Combined with 0x2 or 0x8 it reads as encrypted, and its segment
  // must end inside the file: 0x1000 + 0x1001 = 0x2001 exceeds the 0x2000 image, an offset near
  // 2^64 wraps, and both read as incomplete. A 25-byte image cuts the count at bytes 24 and 25;
  // two segments need 32 + 64 = 96 bytes but get 95. A table of 2048 entries ends at 32 + 32 *
  // 2048 = 65568, past 65536, while 2047 entries end exactly there. A segment without the flag, as
  // in the last case, may end past the file.
  constexpr uint64_t kIn = 0x800;
  const std::vector<ExeCase> cases{
      {"3 bytes", [] { return Bytes{0x7F, 'E', 'L'}; }, "[bad file] eboot.bin is not a PS4 executable", false},
      {"empty", [] { return Bytes{}; }, "[bad file] eboot.bin is not a PS4 executable", false},
      {"other magic", [] { return Bytes(4096, 0x90); }, "[bad file] eboot.bin is not a PS4 executable", false},
      {"bare ELF magic", [] { return Bytes{0x7F, 'E', 'L', 'F'}; }, "[ok] eboot.bin found (decrypted)", true},
      {"signed, flags 0x802",
       [] { return signed_image({{kIn | 0x2, 0x1000, 0x100}}, 0x2000); },
       "[encrypted] eboot.bin is still encrypted: dump it again, decrypted", false},
      {"signed, flags 0x808 (compressed)",
       [] { return signed_image({{kIn | 0x1, 0x100, 0x10}, {kIn | 0x8, 0x1000, 0x100}}, 0x2000); },
       "[encrypted] eboot.bin is still encrypted: dump it again, decrypted", false},
      {"signed, 0x800 ending past the file",
       [] { return signed_image({{kIn, 0x1000, 0x1001}}, 0x2000); },
       "[bad file] eboot.bin is incomplete: copy it again", false},
      {"signed, segment offset near 2^64",
       [] { return signed_image({{kIn, ~uint64_t{0} - 8, 0x10}}, 0x2000); },
       "[bad file] eboot.bin is incomplete: copy it again", false},
      {"signed, header cut before the count", [] { Bytes b = signed_image({}, 0); b.resize(25); return b; },
       "[bad file] eboot.bin is incomplete: copy it again", false},
      {"signed, segment table cut short",
       [] { Bytes b = signed_image({{kIn, 0, 0x10}, {kIn, 0, 0x10}}, 0); b.resize(32 + 32 + 31); return b; },
       "[bad file] eboot.bin is incomplete: copy it again", false},
      {"signed, 2048 segments are past 64 KiB",
       [] { return signed_image(std::vector<Segment>(2048, {0, 0, 0}), 1 << 17); },
       "[bad file] eboot.bin is incomplete: copy it again", false},
      {"signed, 2047 segments fit",
       [] { return signed_image(std::vector<Segment>(2047, {kIn, 0, 0x100}), 1 << 17); },
       "[ok] eboot.bin found (decrypted)", true},
      {"signed, no segments", [] { return signed_image({}, 64); }, "[ok] eboot.bin found (decrypted)", true},
      {"signed, decrypted segments inside the file",
       [] { return signed_image({{kIn, 0x1000, 0x1000}, {0x1, 0x9000, 0x9000}}, 0x2000); },
       "[ok] eboot.bin found (decrypted)", true},
  };
  qvn::test::TempFolder dir;
  // One folder serves every case; write_file truncates eboot.bin before writing, so no bytes carry
  // over from a longer earlier image.
  write_complete_dump(dir.path(), 4096);
  for (const ExeCase& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir / "eboot.bin", c.image());
    const auto rows = validate_dump(dir.path());
    // A rejected executable gets no version row, leaving four rows; an accepted one is followed by
    // the version row.
    ASSERT_EQ(rows.size(), c.version_row ? 5u : 4u);
    EXPECT_EQ(texts(rows)[0], c.row);
    if (c.version_row) {  // none of these images carries the version sites
      EXPECT_EQ(texts(rows)[1],
                "[wrong version] Not the latest patch (1.03), or another region's copy: update the "
                "game on your PS4/PS5 and dump it again");
    }
    // Each case fails completeness: either the executable row or the version row is a failure.
    EXPECT_FALSE(dump_complete(rows));
  }
}

struct FolderCase {
  const char* what;
  std::function<void(const qvn::test::TempFolder&)> change;  // applied to a complete dump
  size_t row;                                  // the row that changes
  const char* shown;                           // its shown tag and text
  // The dump_complete result expected after the change.
  bool complete;
};

TEST(ValidateDump, RowsForEachProblem) {
  // The cut main archive shows sizes in decimal gigabytes: 2,100,000,000 / 10^9 = 2.10 and
  // 5,264,082,928 / 10^9 = 5.26. A longer main archive is ok and complete; a missing module is
  // optional and still complete, but a module that is present and encrypted or not an executable
  // breaks completeness. The wrong-version case leaves out only site 3, which is enough for the
  // version row to fail.
  const std::vector<FolderCase> cases{
      {"no executable", [](auto& d) { std::filesystem::remove(d / "eboot.bin"); }, 0,
       "[missing] eboot.bin missing (the decrypted game executable)", false},
      {"executable is a folder",
       [](auto& d) { std::filesystem::remove(d / "eboot.bin"); make_dirs(d / "eboot.bin"); }, 0,
       "[bad file] eboot.bin could not be read", false},
      {"main archive missing", [](auto& d) { std::filesystem::remove(d / "QUORVA.CPK"); }, 2,
       "[missing] QUORVA.CPK missing (game data)", false},
      {"main archive cut short",
       [](auto& d) { ASSERT_EQ(0, ::truncate((d / "QUORVA.CPK").c_str(), 2'100'000'000)); }, 2,
       "[incomplete] QUORVA.CPK is incomplete (2.10 of 5.26 GB): copy it again", false},
      {"local archive not an archive", [](auto& d) { write_file(d / "QUORVA_US.CPK", Bytes(64, 0)); },
       3, "[bad file] QUORVA_US.CPK is not valid game data: dump it again", false},
      {"local archive is a folder",
       [](auto& d) { std::filesystem::remove(d / "QUORVA_US.CPK"); make_dirs(d / "QUORVA_US.CPK"); },
       3, "[bad file] QUORVA_US.CPK could not be read", false},
      {"main archive longer than published",
       [](auto& d) { ASSERT_EQ(0, ::truncate((d / "QUORVA.CPK").c_str(), kMainArchiveSize + 2048)); },
       2, "[ok] QUORVA.CPK found (modified: a fan translation or mod)", true},
      {"module missing", [](auto& d) { std::filesystem::remove(d / "sce_module/libc.prx"); }, 4,
       "[optional] sce_module/libc.prx missing (optional; built-in libc stubs are used)", true},
      {"module folder missing", [](auto& d) { std::filesystem::remove_all(d / "sce_module"); }, 4,
       "[optional] sce_module/libc.prx missing (optional; built-in libc stubs are used)", true},
      {"module encrypted",
       [](auto& d) { write_file(d / "sce_module/libc.prx", signed_image({{0x802, 0x100, 0x10}}, 0x200)); },
       4, "[encrypted] sce_module/libc.prx is still encrypted: dump it again, decrypted (or delete it)",
       false},
      {"module not an executable",
       [](auto& d) { write_file(d / "sce_module/libc.prx", Bytes{1, 2}); }, 4,
       "[bad file] sce_module/libc.prx is not a PS4 executable (or delete it)", false},
      {"wrong game version",
       [](auto& d) { write_file(d / "eboot.bin", elf_image(4096, true, 3)); }, 1,
       "[wrong version] Not the latest patch (1.03), or another region's copy: update the game on "
       "your PS4/PS5 and dump it again",
       false},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder per case, since each change removes or replaces files of the dump.
    qvn::test::TempFolder dir;
    write_complete_dump(dir.path(), 4096);
    c.change(dir);
    const auto rows = validate_dump(dir.path());
    // Guards the index before texts(rows)[c.row] is read.
    ASSERT_GT(rows.size(), c.row);
    EXPECT_EQ(texts(rows)[c.row], c.shown);
    EXPECT_EQ(dump_complete(rows), c.complete);
  }
}

TEST(ValidateDump, UnreadableExecutable) {
  qvn::test::TempFolder dir;
  // Lets a child running as another user enter the folder, whatever mode TempFolder gave it.
  ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0755));
  write_complete_dump(dir.path(), 4096);
  // Mode 0 denies reading to a non-root user; root would ignore it, which is why the check runs
  // through run_unprivileged.
  ASSERT_EQ(0, ::chmod((dir / "eboot.bin").c_str(), 0));
  const int code = run_unprivileged([&] {
    const auto rows = validate_dump(dir.path());
    // The result travels as the child's exit code, since assertions made in a forked child do not
    // reach this process. Four rows: no version row follows an unreadable executable.
    return rows.size() == 4 && texts(rows)[0] == "[bad file] eboot.bin could not be read" ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
}

TEST(ExeProblem, Sentences) {
  // A file in good state has an empty sentence, and a state cast from 9 gets the same wording as
  // kUnreadable.
  EXPECT_EQ(exe_problem("eboot.bin", FileState::kOk).english(), "");
  EXPECT_EQ(exe_problem("eboot.bin", FileState::kUnreadable).english(), "eboot.bin could not be read");
  EXPECT_EQ(exe_problem("x", static_cast<FileState>(9)).english(), "x could not be read");
}

// find_ci resolves every component of the relative path, at any depth, without regard to case;
// each lookup that fails below yields an empty path.
TEST(FindCi, WalksEachComponent) {
  qvn::test::TempFolder dir;
  make_dirs(dir / "Sce_Sys/Deeper");
  write_file(dir / "Sce_Sys/Deeper/PIC0.png", {1});
  write_file(dir / "plain.txt", {1});
  EXPECT_EQ(find_ci(dir.path(), "plain.txt"), dir / "plain.txt");
  EXPECT_EQ(find_ci(dir.path(), "sce_sys/deeper/pic0.PNG"), dir / "Sce_Sys/Deeper/PIC0.png");
  EXPECT_EQ(find_ci(dir.path(), "sce_sys"), dir / "Sce_Sys");
  EXPECT_EQ(find_ci(dir.path(), "sce_sys/missing.png"), "");
  EXPECT_EQ(find_ci(dir.path(), "plain.txt/below"), "");  // not a folder
  EXPECT_EQ(find_ci(dir / "nowhere", "plain.txt"), "");
  // A path that exists as written comes back unchanged.
  EXPECT_EQ(find_ci(dir.path(), "Sce_Sys/../plain.txt"), dir / "Sce_Sys/../plain.txt");
}

}  // namespace
}  // namespace qvn
