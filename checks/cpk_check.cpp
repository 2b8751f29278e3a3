#include "checks/cpk_check.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "checks/formats/utf_table.h"
#include "common/i18n.h"
#include "common/read_file.h"

namespace qvn {
namespace {

using formats::UtfTable;

constexpr uint64_t kChunkHeader = 16;  // magic, 4 unread bytes, 64-bit table length

// The most of a chunk that is read. A real archive's header table is a few hundred bytes and
// its table of contents a few hundred kilobytes; a chunk claiming more is judged from its first
// bytes (its table then parses only if it fits there), so the verdict never depends on how much
// memory the machine can spare.
constexpr uint64_t kMaxTableRead = uint64_t{16} << 20;

uint64_t le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

uint64_t add_saturated(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

// Reads the chunk at `offset` into `table`; `length` receives the table's length.
FileState read_chunk(const ReadFile& file, uint64_t file_size, uint64_t offset, const char* magic,
                     std::vector<uint8_t>& table, uint64_t& length) {
  if (offset > file_size || file_size - offset < kChunkHeader) return FileState::kIncomplete;
  uint8_t head[kChunkHeader];
  if (!file.read_at(offset, head, sizeof head)) return FileState::kIncomplete;
  if (std::memcmp(head, magic, 4) != 0) return FileState::kInvalid;
  length = le64(head + 8);
  if (length > file_size - offset - kChunkHeader) return FileState::kIncomplete;
  table.resize(std::min(length, kMaxTableRead));
  if (!file.read_at(offset + kChunkHeader, table.data(), table.size()))
    return FileState::kUnreadable;
  return FileState::kOk;
}

// An integer cell as UtfTable::u64 reads it, by column index (none: 0). Cells of other types
// read as 0 without being decoded, so a string column costs nothing per row.
uint64_t cell_u64(const UtfTable& t, uint32_t row, std::optional<size_t> column) {
  if (!column || (t.columns()[*column].flags & 0x0F) > 7) return 0;
  const auto v = t.get(row, *column);
  if (const auto* u = std::get_if<uint64_t>(&v)) return *u;
  if (const auto* s = std::get_if<int64_t>(&v)) return static_cast<uint64_t>(*s);
  return 0;
}

bool per_row(const UtfTable& t, std::optional<size_t> column) {
  return column && (t.columns()[*column].flags & 0xF0) == 0x50;
}

// The end of the last file the table of contents lists, starting from `end`.
uint64_t listed_end(const UtfTable& toc, uint64_t base, uint64_t end) {
  const auto offset_col = toc.find_column("FileOffset");
  const auto size_col = toc.find_column("FileSize");
  // Columns without per-row values read the same in every row: a table claiming billions of
  // empty rows costs one look, not billions.
  const bool varies = per_row(toc, offset_col) || per_row(toc, size_col);
  const uint32_t rows = varies ? toc.rows() : std::min<uint32_t>(toc.rows(), 1);
  for (uint32_t row = 0; row < rows; ++row) {
    const uint64_t file_end =
        add_saturated(add_saturated(base, cell_u64(toc, row, offset_col)),
                      cell_u64(toc, row, size_col));
    end = std::max(end, file_end);
  }
  return end;
}

FileState check_archive(const ReadFile& file, uint64_t file_size, uint64_t* expected_end) {
  std::vector<uint8_t> chunk;
  uint64_t length = 0;
  FileState state = read_chunk(file, file_size, 0, "CPK ", chunk, length);
  if (state != FileState::kOk) return state;

  uint64_t toc_offset = 0, content_offset = 0;
  {
    const UtfTable header(chunk);
    toc_offset = header.u64(0, "TocOffset", 0);
    content_offset = header.u64(0, "ContentOffset", 0);
    if (header.name() != "CpkHeader" || toc_offset == 0) return FileState::kInvalid;
  }

  state = read_chunk(file, file_size, toc_offset, "TOC ", chunk, length);
  if (state != FileState::kOk) return state;
  const UtfTable toc(chunk);
  const uint64_t base =
      content_offset != 0 && content_offset < toc_offset ? content_offset : toc_offset;
  // read_chunk has checked that the chunk lies inside the file, so this cannot wrap.
  const uint64_t end = listed_end(toc, base, toc_offset + kChunkHeader + length);
  if (expected_end) *expected_end = end;
  return end > file_size ? FileState::kIncomplete : FileState::kOk;
}

}  // namespace

FileState cpk_state(const std::string& path, uint64_t* expected_end) {
  if (expected_end) *expected_end = 0;
  const ReadFile file(path);
  if (!file.is_open()) return FileState::kUnreadable;
  try {
    return check_archive(file, file.size(), expected_end);
  } catch (...) {
    // Any fault of either table means it is no archive.
    return FileState::kInvalid;
  }
}

Text cpk_problem(const char* name, FileState state, uint64_t actual_size, uint64_t expected_end) {
  switch (state) {
    case FileState::kOk:
      return {};
    case FileState::kIncomplete:
      if (expected_end == 0) return tr_text("%s is incomplete: copy it again", name);
      // TRANSLATORS: the file's name, the gigabytes it has and those it should have.
      return tr_text("%s is incomplete (%.2f of %.2f GB): copy it again", name, double(actual_size) / 1e9,
                     double(expected_end) / 1e9);
    case FileState::kInvalid:
      return tr_text("%s is not valid game data: dump it again", name);
    default:
      return tr_text("%s could not be read", name);
  }
}

}  // namespace qvn
