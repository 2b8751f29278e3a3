/*
 * Tests cpk_state, which judges an archive from its "CPK " header table and "TOC " table and
 * reports the end offset its listed files need, and cpk_problem, which turns a state, the file
 * size and that end into the sentence the player sees. A table of cases writes each archive with
 * the fixture writers, then checks the state, the end and the sentence. Further tests give chunks
 * with huge length fields the same verdict under a 64 MiB memory limit, and report missing files
 * and folders as unreadable.
 */
#include "checks/cpk_check.h"
#include "common/testing/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>

#include "checks/tests/fixtures.h"

namespace qvn {
namespace {

using namespace qvn::fixtures;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// Writes a header table and a TOC table as chunks at 0 and `toc_at`, then sets the length.
void write_tables(const std::string& path, const Bytes& header, const Bytes& toc, uint64_t toc_at,
                  uint64_t size = 0) {
  // The header chunk goes at offset 0, the TOC chunk at `toc_at`.
  write_file(path, chunk("CPK ", header));
  write_at(path, toc_at, chunk("TOC ", toc));
  // A size of 0 leaves the file at the length the writes gave it.
  if (size) {
    ASSERT_EQ(0, ::truncate(path.c_str(), off_t(size)));
  }
}

// End of the TOC chunk: its offset, the 16 bytes before the table, and the table; for {0x800, 0,
// {}} this is 0x800 + 16 + the table size.
uint64_t toc_chunk_end(const CpkLayout& l) { return l.toc_offset + 16 + cpk_toc_table(l).size(); }

struct ArchiveCase {
  const char* what;
  std::function<void(const std::string& path)> write;
  FileState state;
  // kMax - 1 is a marker, replaced in the loop by the TOC chunk end computed for the layout
  // without files.
  uint64_t expected_end;  // kMax - 1: the end of the TOC chunk of `small`
  const char* text;       // cpk_problem for "QUORVA.CPK" with the file's size
};

// The TOC at 0x800 and two listed files; the farther one ends 0x1000 + 0x10 past the base.
const CpkLayout kSmall{0x800, 0, {{0x100, 0x200}, {0x1000, 0x10}}};
// With content offset 0 the base is the TOC offset: 0x800 + 0x1010 = 0x1810.
constexpr uint64_t kSmallEnd = 0x800 + 0x1000 + 0x10;
constexpr uint64_t kTocEnd = kMax - 1;

TEST(CpkState, JudgesArchivesByTheirTables) {
  const std::vector<ArchiveCase> cases{
      {"zero-length file", [](auto& p) { write_file(p, {}); }, FileState::kIncomplete, 0,
       "QUORVA.CPK is incomplete: copy it again"},
      {"not an archive", [](auto& p) { write_file(p, Bytes(4096, 'x')); }, FileState::kInvalid, 0,
       "QUORVA.CPK is not valid game data: dump it again"},
      {"cut inside the header chunk",
       [](auto& p) { Bytes c = chunk("CPK ", cpk_header_table(kSmall)); c.resize(40); write_file(p, c); },
       FileState::kIncomplete, 0, "QUORVA.CPK is incomplete: copy it again"},
      {"cut inside the chunk header", [](auto& p) { write_file(p, {'C', 'P', 'K', ' ', 0}); },
       FileState::kIncomplete, 0, "QUORVA.CPK is incomplete: copy it again"},
      {"cut inside the TOC chunk",
       [](auto& p) { write_cpk(p, kSmall, 0); ASSERT_EQ(0, ::truncate(p.c_str(), 0x800 + 40)); },
       FileState::kIncomplete, 0, "QUORVA.CPK is incomplete: copy it again"},
      {"header table named otherwise",
       [](auto& p) { CpkLayout l = kSmall; l.header_name = "CpkHeadr"; write_cpk(p, l, 1 << 16); },
       FileState::kInvalid, 0, "QUORVA.CPK is not valid game data: dump it again"},
      {"no TocOffset column",
       [](auto& p) { CpkLayout l = kSmall; l.with_toc_offset = false; write_cpk(p, l, 1 << 16); },
       FileState::kInvalid, 0, "QUORVA.CPK is not valid game data: dump it again"},
      {"TocOffset 0",
       [](auto& p) {
         CpkLayout l = kSmall;
         write_cpk(p, l, 1 << 16);
         l.toc_offset = 0;
         // Only the header is rewritten with TocOffset 0 over an otherwise whole archive, and that
         // alone makes it invalid.
         write_at(p, 0, chunk("CPK ", cpk_header_table(l)));
       },
       FileState::kInvalid, 0, "QUORVA.CPK is not valid game data: dump it again"},
      {"header table without rows",
       [](auto& p) {
         // The TocOffset column exists, but without a row there is no value to read.
         write_tables(p, UtfBuilder("CpkHeader").per_row("TocOffset", kU64).build(),
                      cpk_toc_table(kSmall), 0x800, 1 << 16);
       },
       FileState::kInvalid, 0, "QUORVA.CPK is not valid game data: dump it again"},
      {"broken header table",
       [](auto& p) { Bytes t = cpk_header_table(kSmall); t[8 + 24] = 0x20; write_tables(p, t, cpk_toc_table(kSmall), 0x800); },
       FileState::kInvalid, 0, "QUORVA.CPK is not valid game data: dump it again"},
      {"broken TOC table",
       [](auto& p) { Bytes t = cpk_toc_table(kSmall); t[2] = '?'; write_tables(p, cpk_header_table(kSmall), t, 0x800, 1 << 16); },
       FileState::kInvalid, 0, "QUORVA.CPK is not valid game data: dump it again"},
      {"TOC chunk with the wrong magic",
       [](auto& p) { write_cpk(p, kSmall, 1 << 16); write_at(p, 0x800, {'T', 'O', 'C', '!'}); },
       FileState::kInvalid, 0, "QUORVA.CPK is not valid game data: dump it again"},
      {"TOC offset past the end",
       [](auto& p) { CpkLayout l = kSmall; l.toc_offset = 1 << 20; write_file(p, chunk("CPK ", cpk_header_table(l))); },
       FileState::kIncomplete, 0, "QUORVA.CPK is incomplete: copy it again"},
      {"TOC offset near 2^64 does not wrap",
       [](auto& p) { CpkLayout l = kSmall; l.toc_offset = kMax - 8; write_file(p, chunk("CPK ", cpk_header_table(l))); },
       FileState::kIncomplete, 0, "QUORVA.CPK is incomplete: copy it again"},
      {"TOC chunk length near 2^64 does not wrap",
       [](auto& p) { write_cpk(p, kSmall, 1 << 16); Bytes len(8); put_le64(len, 0, kMax - 4); write_at(p, 0x808, len); },
       FileState::kIncomplete, 0, "QUORVA.CPK is incomplete: copy it again"},
      {"exactly as long as listed", [](auto& p) { write_cpk(p, kSmall, kSmallEnd); },
       FileState::kOk, kSmallEnd, ""},
      {"trailing bytes are allowed", [](auto& p) { write_cpk(p, kSmall, kSmallEnd + 12345); },
       FileState::kOk, kSmallEnd, ""},
      {"one byte short", [](auto& p) { write_cpk(p, kSmall, kSmallEnd - 1); },
       FileState::kIncomplete, kSmallEnd, "QUORVA.CPK is incomplete (0.00 of 0.00 GB): copy it again"},
      {"masked tables", [](auto& p) { CpkLayout l = kSmall; l.masked = true; write_cpk(p, l, kSmallEnd); },
       FileState::kOk, kSmallEnd, ""},
      {"masked tables, one byte short",
       [](auto& p) { CpkLayout l = kSmall; l.masked = true; write_cpk(p, l, kSmallEnd - 1); },
       FileState::kIncomplete, kSmallEnd, "QUORVA.CPK is incomplete (0.00 of 0.00 GB): copy it again"},
      {"content offset below the TOC is the base",
       [](auto& p) { CpkLayout l = kSmall; l.content_offset = 0x400; write_cpk(p, l, 0x400 + 0x1010); },
       FileState::kOk, 0x400 + 0x1010, ""},
      {"content offset above the TOC is not",
       [](auto& p) { CpkLayout l = kSmall; l.content_offset = 0x900; write_cpk(p, l, 0x400 + 0x1010); },
       FileState::kIncomplete, kSmallEnd, "QUORVA.CPK is incomplete (0.00 of 0.00 GB): copy it again"},
      {"TOC without rows ends at its own chunk",
       [](auto& p) { CpkLayout l = kSmall; l.files.clear(); write_cpk(p, l, 0); },
       FileState::kOk, kTocEnd, ""},
      {"listed file past 2^64 does not wrap",
       [](auto& p) { CpkLayout l = kSmall; l.files = {{kMax - 0x100, 0x1000}}; write_cpk(p, l, 1 << 16); },
       FileState::kIncomplete, kMax, "QUORVA.CPK is incomplete (0.00 of 18446744073.71 GB): copy it again"},
      {"published size, cut at 2.1 GB",
       [](auto& p) { write_cpk(p, archive_ending_at(kMainArchiveSize), 2'100'000'000); },
       FileState::kIncomplete, kMainArchiveSize,
       "QUORVA.CPK is incomplete (2.10 of 5.26 GB): copy it again"},
      {"published size, whole (sparse)",
       [](auto& p) { write_cpk(p, archive_ending_at(kMainArchiveSize, true), kMainArchiveSize); },
       FileState::kOk, kMainArchiveSize, ""},
      {"billions of rows without per-row values",
       [](auto& p) {
         // Offset and size are table constants stored once, shared by every row.
         Bytes toc = UtfBuilder("CpkTocInfo").constant("FileOffset", kU64, uint64_t{0x100})
                         .constant("FileSize", kU32, uint64_t{0x10}).build();
         // 0xFFFFFFFF, over four billion, is the row count the case name speaks of; the expected
         // end is 0x800 + 0x100 + 0x10 = 0x910.
         put_be32(toc, 8 + 20, 0xFFFFFFFF);
         write_tables(p, cpk_header_table(kSmall), toc, 0x800, 0x2000);
       },
       FileState::kOk, 0x910, ""},
  };
  qvn::test::TempFolder dir;
  for (const ArchiveCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir / "QUORVA.CPK";
    // Each case starts from no file, so nothing from the previous case remains.
    std::filesystem::remove(path);
    c.write(path);
    // Preset to a value no case expects, so the check shows that cpk_state writes the end each
    // time.
    uint64_t end = 12345;
    EXPECT_EQ(cpk_state(path, &end), c.state);
    // The kTocEnd marker is resolved here into the TOC chunk end for the same TOC offset with no
    // files.
    const uint64_t want_end = c.expected_end == kTocEnd ? toc_chunk_end({0x800, 0, {}}) : c.expected_end;
    EXPECT_EQ(end, want_end);
    EXPECT_EQ(cpk_state(path), c.state);  // the out-parameter is optional
    // The sentence uses the file's real size as its first number and the end found as its second.
    EXPECT_EQ(cpk_problem("QUORVA.CPK", c.state, std::filesystem::file_size(path), end).english(), c.text);
  }
}

// Chunks whose length fields claim gigabytes, in a sparse archive of the published size: the
// verdict comes from the chunk's first bytes and is the same with 64 MiB of memory to spare as
// with plenty.
TEST(CpkState, HugeChunkLengthsAreJudgedTheSameWhateverTheMemory) {
  constexpr uint64_t k2GiB = uint64_t{2} << 30;
  // The listed files end 1 GiB before the archive's published size.
  const CpkLayout layout = archive_ending_at(kMainArchiveSize - (uint64_t{1} << 30));
  struct Case {
    const char* what;
    uint64_t header_length, toc_length;  // 0: as written
    bool huge_toc_table;                 // the TOC table's own size field claims 1 GiB
    FileState state;
    uint64_t expected_end;
  } cases[] = {
      {"TOC chunk claims 2 GiB", 0, k2GiB, false, FileState::kOk,
       kMainArchiveSize - (uint64_t{1} << 30)},
      {"header chunk claims 2 GiB", k2GiB, 0, false, FileState::kOk,
       kMainArchiveSize - (uint64_t{1} << 30)},
      {"TOC table claims 1 GiB", 0, k2GiB, true, FileState::kInvalid, 0},
      {"TOC chunk claims more than the file", 0, kMainArchiveSize, false, FileState::kIncomplete, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qvn::test::TempFolder dir;
    const std::string path = dir / "QUORVA.CPK";
    write_cpk(path, layout, kMainArchiveSize);
    Bytes field(8);
    if (c.header_length) {
      put_le64(field, 0, c.header_length);
      // The header chunk's length field, 8 bytes into the file.
      write_at(path, 8, field);
    }
    if (c.toc_length) {
      put_le64(field, 0, c.toc_length);
      // The TOC chunk's length field, 8 bytes past its offset.
      write_at(path, layout.toc_offset + 8, field);
    }
    if (c.huge_toc_table) {
      Bytes size(4);
      put_be32(size, 0, 1u << 30);
      // A big-endian field 4 bytes into the TOC table claims 1 GiB, and the case expects an
      // invalid verdict.
      write_at(path, layout.toc_offset + 16 + 4, size);
    }
    uint64_t end = 1;
    EXPECT_EQ(cpk_state(path, &end), c.state);
    EXPECT_EQ(end, c.expected_end);
    // The lambda returns the state as an int, or 100 when the end differs, so one comparison
    // covers both under the limit.
    const int limited = run_with_memory_limit(uint64_t{64} << 20, [&] {
      uint64_t e = 1;
      const FileState s = cpk_state(path, &e);
      return e == c.expected_end ? int(s) : 100;
    });
    EXPECT_EQ(limited, int(c.state));
  }
}

TEST(CpkState, FilesThatCannotBeReadAreUnreadable) {
  qvn::test::TempFolder dir;
  uint64_t end = 1;
  // A missing file is unreadable, and the end is set to 0.
  EXPECT_EQ(cpk_state(dir / "absent.cpk", &end), FileState::kUnreadable);
  EXPECT_EQ(end, 0u);
  // A folder path gives unreadable as well.
  EXPECT_EQ(cpk_state(dir.path()), FileState::kUnreadable);  // a folder has no file size
}

TEST(CpkProblem, Sentences) {
  // kOk gives an empty sentence whatever the sizes.
  EXPECT_EQ(cpk_problem("QUORVA.CPK", FileState::kOk, 1, 2).english(), "");
  EXPECT_EQ(cpk_problem("QUORVA_US.CPK", FileState::kUnreadable, 0, 0).english(),
            "QUORVA_US.CPK could not be read");
  // An encrypted archive gets the same sentence as an unreadable one.
  EXPECT_EQ(cpk_problem("QUORVA_US.CPK", FileState::kEncrypted, 0, 0).english(),
            "QUORVA_US.CPK could not be read");
  EXPECT_EQ(cpk_problem("QUORVA_US.CPK", FileState::kIncomplete, 871'756'328 / 2, 871'756'328).english(),
            "QUORVA_US.CPK is incomplete (0.44 of 0.87 GB): copy it again");
}

}  // namespace
}  // namespace qvn
