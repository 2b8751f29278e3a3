// Builders of synthetic game data for the checks' tests, fuzz seeds and benchmarks:
// @UTF tables, CPK archives (sparse at full size), executables, saves and whole dumps.
// Written from the file formats alone; nothing here calls the code under test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace qvn::fixtures {

using Bytes = std::vector<uint8_t>;

// ---- @UTF tables ----

// Storage kinds and value types of a column.
inline constexpr uint8_t kNone = 0x10, kConst = 0x30, kRow = 0x50, kConst2 = 0x70;
inline constexpr uint8_t kU8 = 0, kS8 = 1, kU16 = 2, kS16 = 3, kU32 = 4, kS32 = 5, kU64 = 6,
                         kS64 = 7, kF32 = 8, kF64 = 9, kString = 10, kData = 11;

// A value for any column type; integers are stored truncated to the column's size.
using Cell = std::variant<uint64_t, int64_t, double, std::string, Bytes>;

class UtfBuilder {
 public:
  explicit UtfBuilder(std::string table_name) : name_(std::move(table_name)) {}
  UtfBuilder& none(std::string name, uint8_t type);
  UtfBuilder& constant(std::string name, uint8_t type, Cell value, uint8_t storage = kConst);
  UtfBuilder& per_row(std::string name, uint8_t type);
  // One value per per-row column, in column order.
  UtfBuilder& row(std::vector<Cell> values);
  // The table's bytes from its magic; `masked` applies the rolling XOR mask.
  Bytes build(bool masked = false) const;

 private:
  struct Col {
    std::string name;
    uint8_t flags;
    Cell value;
  };
  std::string name_;
  std::vector<Col> cols_;
  std::vector<std::vector<Cell>> rows_;
};

// XOR with the rolling table key (0x5F, times 0x15 per byte); its own inverse.
Bytes mask(Bytes table);

// Field access in a built table (offsets from the table's first byte).
void put_be16(Bytes& b, size_t at, uint16_t v);
void put_be32(Bytes& b, size_t at, uint32_t v);
void put_le64(Bytes& b, size_t at, uint64_t v);

// ---- CPK archives ----

struct CpkFile {
  uint64_t offset;  // relative to the base the table of contents uses
  uint64_t size;
};

struct CpkLayout {
  uint64_t toc_offset = 0x800;
  uint64_t content_offset = 0;  // 0: files are placed relative to the TOC offset
  std::vector<CpkFile> files;
  bool masked = false;              // mask both tables
  std::string header_name = "CpkHeader";
  bool with_toc_offset = true;      // write the TocOffset column at all
};

// A chunk: 4-byte magic, 4 bytes, 64-bit little-endian length, the table.
Bytes chunk(const char* magic, const Bytes& table);
Bytes cpk_header_table(const CpkLayout& layout);
Bytes cpk_toc_table(const CpkLayout& layout);

// Writes the header chunk at 0 and the TOC chunk at toc_offset, then sets the file's length
// to `file_size` with ftruncate (the gap costs no disk). file_size 0: just the chunks.
void write_cpk(const std::string& path, const CpkLayout& layout, uint64_t file_size);

// A plausible archive of three files whose last one ends exactly at `listed_end`.
CpkLayout archive_ending_at(uint64_t listed_end, bool masked = false);

inline constexpr uint64_t kMainArchiveSize = 5'264'082'928ull;
inline constexpr uint64_t kLocalArchiveSize = 871'756'328ull;

// ---- executables ----

// The four code sequences the supported game version contains.
const std::vector<Bytes>& version_site_bytes();

// An ELF image of `size` bytes with filler bytes; `sites` places every version site (spread
// out, the last one near the end), `skip_site` (0..3) leaves that one out.
Bytes elf_image(size_t size, bool sites, int skip_site = -1);

struct Segment {
  uint64_t flags;
  uint64_t offset;
  uint64_t size;
};
// A signed executable: header, segment table, padded to at least `size` bytes.
Bytes signed_image(const std::vector<Segment>& segments, size_t size);

// ---- saves ----

inline constexpr size_t kSaveSize = 2'157'336;
// A save of the right size with magic "QVSD"; `slot_value` at 2,157,333; a right checksum
// unless `break_crc`.
Bytes save_image(bool break_crc = false, uint8_t slot_value = 0);
uint32_t reference_crc32(const uint8_t* p, size_t n);  // bit by bit
// A good save whose game data starts with `seed`: saves that differ, each with its checksum.
Bytes good_save(uint32_t seed);

// ---- files ----

void write_file(const std::string& path, const Bytes& bytes);
void write_at(const std::string& path, uint64_t offset, const Bytes& bytes);  // keeps the rest
void make_dirs(const std::string& path);

// A complete dump in `dir`: eboot.bin (ELF, `exe_size` bytes, with the version sites), both
// archives sparse at their published sizes, sce_module/libc.prx (ELF).
void write_complete_dump(const std::string& dir, size_t exe_size = 1 << 16);

// Runs `body` in a child process that, when this process is root, first drops to the
// unprivileged user 65534 (so file permissions apply); returns the child's exit code, or -1.
int run_unprivileged(const std::function<int()>& body);

// Runs `body` in a child process whose address space may grow by at most `headroom` bytes
// beyond this process's current size; returns the child's exit code, or -1.
int run_with_memory_limit(uint64_t headroom, const std::function<int()>& body);

// Sets a file's last-write time to `seconds` since the epoch (plus `nanos`).
void set_mtime(const std::string& path, int64_t seconds, long nanos = 0);


}  // namespace qvn::fixtures
