/*
 * Builds synthetic game files byte by byte for the checks' tests. UtfBuilder collects columns and
 * rows and build serialises them into a @UTF table; cpk_header_table and cpk_toc_table describe an
 * archive with it, chunk wraps each table, and write_cpk places both in a sparse file.
 * Executables, signed images and saves are laid out directly, and write_complete_dump combines
 * them into a dump folder. run_in_child forks so that privilege drops and memory limits touch only
 * the child.
 */
#include "checks/tests/fixtures.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace qvn::fixtures {
namespace {

// Byte size of a value, indexed by the low nibble of the column flags in kU8..kData order; a
// string is a 4-byte pool offset, and data is a 4-byte offset plus a 4-byte length.
constexpr uint32_t kTypeSize[12] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 4, 8};

void put_be(Bytes& b, size_t at, uint64_t v, uint32_t size) {
  // Most significant byte first: 0x1234 with size 2 writes 0x12, 0x34. Writes in place, so the
  // caller must have sized the buffer.
  for (uint32_t i = 0; i < size; ++i) b[at + i] = uint8_t(v >> (8 * (size - 1 - i)));
}

void append_be(Bytes& b, uint64_t v, uint32_t size) {
  b.resize(b.size() + size);
  put_be(b, b.size() - size, v, size);
}

// Returns the string's offset in the pool and adds a NUL terminator; each call appends, so a
// repeated string gets a new offset.
uint32_t add_string(Bytes& pool, const std::string& s) {
  const auto at = uint32_t(pool.size());
  pool.insert(pool.end(), s.begin(), s.end());
  pool.push_back(0);
  return at;
}

// Appends the stored form of `value` as `type`, adding to the pools as needed.
void append_value(Bytes& out, uint8_t type, const Cell& value, Bytes& strings, Bytes& data) {
  // Only the low nibble selects the type; the storage bits in the high nibble are ignored here.
  const uint32_t size = kTypeSize[type & 0x0F];
  switch (type & 0x0F) {
    // The double is narrowed to float and its bit pattern stored big-endian.
    case kF32: append_be(out, std::bit_cast<uint32_t>(float(std::get<double>(value))), 4); return;
    case kF64: append_be(out, std::bit_cast<uint64_t>(std::get<double>(value)), 8); return;
    case kString: append_be(out, add_string(strings, std::get<std::string>(value)), 4); return;
    // A data value stores its offset in the data pool and its length, 4 bytes each, matching the 8
    // in kTypeSize.
    case kData: {
      const Bytes& d = std::get<Bytes>(value);
      append_be(out, data.size(), 4);
      append_be(out, d.size(), 4);
      data.insert(data.end(), d.begin(), d.end());
      return;
    }
    default: {
      // Either integer alternative is accepted; a signed value converts as two's complement and
      // append_be keeps the low `size` bytes, so -1 in a kS16 column becomes 0xFF 0xFF. Any other
      // alternative makes std::get throw std::bad_variant_access.
      const uint64_t bits = std::holds_alternative<uint64_t>(value)
                                ? std::get<uint64_t>(value)
                                : uint64_t(std::get<int64_t>(value));
      append_be(out, bits, size);
    }
  }
}

// Deterministic filler that looks like nothing in particular.
void fill(uint8_t* p, size_t n, uint64_t seed) {
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Takes bits 24 to 31 of the shifting state for each output byte.
    p[i] = uint8_t(x >> 24);
  }
}

}  // namespace

UtfBuilder& UtfBuilder::none(std::string name, uint8_t type) {
  cols_.push_back({std::move(name), uint8_t(kNone | type), uint64_t{0}});
  return *this;
}

UtfBuilder& UtfBuilder::constant(std::string name, uint8_t type, Cell value, uint8_t storage) {
  // `storage` should be kConst or kConst2; build writes the value inline in the schema only for
  // those two.
  cols_.push_back({std::move(name), uint8_t(storage | type), std::move(value)});
  return *this;
}

UtfBuilder& UtfBuilder::per_row(std::string name, uint8_t type) {
  cols_.push_back({std::move(name), uint8_t(kRow | type), uint64_t{0}});
  return *this;
}

// Values are matched to per-row columns in column order; build reads them with at(), so a short
// row throws std::out_of_range.
UtfBuilder& UtfBuilder::row(std::vector<Cell> values) {
  rows_.push_back(std::move(values));
  return *this;
}

Bytes UtfBuilder::build(bool masked) const {
  Bytes strings, data, schema, rows;
  // Puts "<NULL>" at pool offset 0, so the table name always lands at offset 7.
  add_string(strings, "<NULL>");
  const uint32_t name_at = add_string(strings, name_);
  // Bytes per row, the sum of the per-row column sizes; for CpkTocInfo 4 + 4 + 4 + 4 + 8 + 4 = 28.
  uint32_t width = 0;
  for (const Col& c : cols_) {
    schema.push_back(c.flags);
    append_be(schema, add_string(strings, c.name), 4);
    const uint8_t storage = c.flags & 0xF0;
    if (storage == kConst || storage == kConst2) append_value(schema, c.flags, c.value, strings, data);
    if (storage == kRow) width += kTypeSize[c.flags & 0x0F];
  }
  for (const auto& values : rows_) {
    size_t v = 0;
    for (const Col& c : cols_)
      if ((c.flags & 0xF0) == kRow) append_value(rows, c.flags, values.at(v++), strings, data);
  }
  // The header is 32 bytes and its offsets count from byte 8, just after the size field, so the
  // rows start at 24 plus the schema.
  const uint32_t rows_at = 24 + uint32_t(schema.size());
  const uint32_t strings_at = rows_at + uint32_t(rows.size());
  const uint32_t data_at = strings_at + uint32_t(strings.size());
  // Counts every byte after the size field, so the whole table is body_size + 8 bytes.
  const uint32_t body_size = data_at + uint32_t(data.size());

  Bytes t{'@', 'U', 'T', 'F'};
  append_be(t, body_size, 4);
  append_be(t, 1, 2);  // version
  append_be(t, rows_at, 2);
  append_be(t, strings_at, 4);
  append_be(t, data_at, 4);
  append_be(t, name_at, 4);
  append_be(t, cols_.size(), 2);
  append_be(t, width, 2);
  append_be(t, rows_.size(), 4);
  for (const Bytes* part : {&schema, &rows, &strings, &data})
    t.insert(t.end(), part->begin(), part->end());
  return masked ? mask(std::move(t)) : t;
}

Bytes mask(Bytes table) {
  uint8_t key = 0x5F;
  for (uint8_t& b : table) {
    b ^= key;
    // The key wraps modulo 256 through the uint8_t cast: 0x5F * 0x15 = 1995, which leaves 0xCB.
    key = uint8_t(key * 0x15);
  }
  return table;
}

void put_be16(Bytes& b, size_t at, uint16_t v) { put_be(b, at, v, 2); }
void put_be32(Bytes& b, size_t at, uint32_t v) { put_be(b, at, v, 4); }
void put_le64(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

Bytes chunk(const char* magic, const Bytes& table) {
  // A 16-byte chunk header: magic, 0xFF at byte 4, zeros at 5 to 7, then the table length
  // little-endian at byte 8.
  Bytes c(16, 0);
  std::memcpy(c.data(), magic, 4);
  c[4] = 0xFF;
  put_le64(c, 8, table.size());
  c.insert(c.end(), table.begin(), table.end());
  return c;
}

Bytes cpk_header_table(const CpkLayout& layout) {
  UtfBuilder b(layout.header_name);
  b.constant("UpdateDateTime", kU64, uint64_t{1})
      .per_row("FileSize", kU64)
      .per_row("ContentOffset", kU64)
      .per_row("ContentSize", kU64);
  if (layout.with_toc_offset) b.per_row("TocOffset", kU64);
  b.per_row("TocSize", kU64).none("EtocOffset", kU64).per_row("Files", kU32);
  b.constant("Align", kU16, uint64_t{2048}).per_row("Tvers", kString);
  std::vector<Cell> row;
  // The row's values must follow the per-row columns: FileSize, ContentOffset, ContentSize,
  // optional TocOffset, TocSize, Files, Tvers. EtocOffset and the constants take no row value.
  for (uint64_t v : {uint64_t{0}, layout.content_offset, uint64_t{0}})
    row.emplace_back(std::in_place_type<uint64_t>, v);
  if (layout.with_toc_offset) row.emplace_back(std::in_place_type<uint64_t>, layout.toc_offset);
  row.emplace_back(std::in_place_type<uint64_t>, 0);
  // in_place_type picks the uint64_t alternative explicitly whatever the argument's own type.
  row.emplace_back(std::in_place_type<uint64_t>, layout.files.size());
  row.emplace_back(std::in_place_type<std::string>, "CPKMC2.18.04");
  return b.row(std::move(row)).build(layout.masked);
}

Bytes cpk_toc_table(const CpkLayout& layout) {
  UtfBuilder b("CpkTocInfo");
  b.per_row("DirName", kString)
      .per_row("FileName", kString)
      .per_row("FileSize", kU32)
      .per_row("ExtractSize", kU32)
      .per_row("FileOffset", kU64)
      .per_row("ID", kU32)
      .constant("UserString", kString, std::string("<NULL>"));
  uint64_t id = 0;
  for (const CpkFile& f : layout.files)
    b.row({std::string("data"), "file" + std::to_string(id) + ".bin", f.size, f.size, f.offset, id++});
  return b.build(layout.masked);
}

void write_cpk(const std::string& path, const CpkLayout& layout, uint64_t file_size) {
  const Bytes header = chunk("CPK ", cpk_header_table(layout));
  const Bytes toc = chunk("TOC ", cpk_toc_table(layout));
  // The TOC goes at toc_offset by a second write, so a larger header chunk would be overwritten by
  // it.
  if (header.size() > layout.toc_offset) throw std::logic_error("header chunk overlaps the TOC");
  write_file(path, header);
  write_at(path, layout.toc_offset, toc);
  if (file_size != 0 && ::truncate(path.c_str(), off_t(file_size)) != 0)
    throw std::runtime_error("truncate " + path);
}

CpkLayout archive_ending_at(uint64_t listed_end, bool masked) {
  CpkLayout l;
  l.toc_offset = 0x800;
  l.content_offset = 0x4000;  // after the TOC: files stay relative to the TOC offset
  l.masked = masked;
  // The last file sits at `last` with size 0x10000, and counted from the TOC offset it ends at
  // 0x800 + last + 0x10000 = listed_end. listed_end must exceed 0x30800 or the second file's
  // offset wraps.
  const uint64_t last = listed_end - l.toc_offset - 0x10000;
  // The first file, 0x800 + 0x3800 = 0x4000, starts exactly at content_offset.
  l.files = {{0x3800, 0x400}, {last - 0x20000, 0x1234}, {last, 0x10000}};
  return l;
}

const std::vector<Bytes>& version_site_bytes() {
  // Built once on first call and shared by every caller.
  static const std::vector<Bytes> kSites{
      {0x8A, 0x07, 0x31, 0xC9, 0x84, 0xC0, 0x0F, 0x99, 0xC1, 0x01, 0xC9, 0xA8, 0x02, 0xB8, 0x01, 0x00},
      {0x83, 0xFE, 0x02, 0x74, 0x12, 0x83, 0xFE, 0x01, 0x74, 0x11, 0x85, 0xF6, 0x75, 0x0C, 0x8A, 0x07},
      {0x49, 0x8D, 0xBC, 0x24, 0x80, 0x03, 0x00, 0x00, 0xBE, 0xA7, 0x01, 0x00, 0x00},
      {0x8D, 0xB0, 0xE3, 0x01, 0x00, 0x00},
  };
  return kSites;
}

Bytes elf_image(size_t size, bool sites, int skip_site) {
  // The minimum keeps the 8-byte identification and all four sites inside the buffer.
  if (size < 256) throw std::logic_error("elf_image: too small");
  Bytes b(size);
  fill(b.data(), size, size);
  // ELF identification: magic, class 2 (64-bit), data 1 (little-endian), version 1, then OS ABI 9.
  const uint8_t head[] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 9};
  std::memcpy(b.data(), head, sizeof head);
  if (sites) {
    const auto& s = version_site_bytes();
    // Out of order and spread, the last one close to the end.
    const size_t at[4] = {size / 2, size / 5, size - 40, size * 4 / 5};
    for (int i = 0; i < 4; ++i)
      if (i != skip_site) std::memcpy(b.data() + at[i], s[i].data(), s[i].size());
  }
  return b;
}

Bytes signed_image(const std::vector<Segment>& segments, size_t size) {
  // Big enough for the 32-byte header and a 32-byte entry per segment, even when `size` is
  // smaller.
  Bytes b(std::max(size, 32 + 32 * segments.size()), 0);
  const uint8_t magic[] = {0x4F, 0x15, 0x3D, 0x1D};
  std::memcpy(b.data(), magic, 4);
  // The count is a 16-bit little-endian value at byte 24; higher bits are dropped.
  b[24] = uint8_t(segments.size());
  b[25] = uint8_t(segments.size() >> 8);
  for (size_t i = 0; i < segments.size(); ++i) {
    put_le64(b, 32 + 32 * i, segments[i].flags);
    put_le64(b, 32 + 32 * i + 8, segments[i].offset);
    put_le64(b, 32 + 32 * i + 16, segments[i].size);
  }
  return b;
}

uint32_t reference_crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // The standard CRC-32, with reflected polynomial 0xEDB88320, all-ones start and a final
    // inversion.
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

Bytes save_image(bool break_crc, uint8_t slot_value) {
  Bytes b(kSaveSize);
  // Bytes 0 to 3 hold the checksum, 4 to 7 the magic, and filler seeded with 7 starts at byte 8.
  fill(b.data() + 8, kSaveSize - 8, 7);
  std::memcpy(b.data() + 4, "QVSD", 4);
  b[2'157'333] = slot_value;
  // The checksum covers everything after itself, magic included, and is stored little-endian.
  uint32_t crc = reference_crc32(b.data() + 4, kSaveSize - 4);
  // Flipping one bit guarantees a mismatch.
  if (break_crc) crc ^= 0x00010000u;
  for (int i = 0; i < 4; ++i) b[i] = uint8_t(crc >> (8 * i));
  return b;
}

Bytes good_save(uint32_t seed) {
  Bytes b = save_image();
  // Writes the seed little-endian over bytes 8 to 11, then recomputes the checksum so the save
  // stays valid.
  for (int i = 0; i < 4; ++i) b[size_t(8 + i)] = uint8_t(seed >> (8 * i));
  const uint32_t crc = reference_crc32(b.data() + 4, b.size() - 4);
  for (int i = 0; i < 4; ++i) b[size_t(i)] = uint8_t(crc >> (8 * i));
  return b;
}

void write_file(const std::string& path, const Bytes& bytes) {
  // Opening with O_TRUNC empties an existing file before write_at fills it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  ::close(fd);
  write_at(path, 0, bytes);
}

void write_at(const std::string& path, uint64_t offset, const Bytes& bytes) {
  // Without O_TRUNC, bytes outside the written range stay as they were, and writing past the end
  // leaves a hole.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  size_t done = 0;
  while (done < bytes.size()) {
    // pwrite may write less than asked, so the loop resumes at the byte after the last one
    // written.
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(offset + done));
    if (n <= 0) {
      ::close(fd);
      throw std::runtime_error("cannot write " + path);
    }
    done += size_t(n);
  }
  ::close(fd);
}

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

void write_complete_dump(const std::string& dir, size_t exe_size) {
  make_dirs(dir + "/sce_module");
  write_file(dir + "/eboot.bin", elf_image(exe_size, true));
  write_cpk(dir + "/QUORVA.CPK", archive_ending_at(kMainArchiveSize), kMainArchiveSize);
  // Only the local archive's tables are masked, so a complete dump contains both table forms.
  write_cpk(dir + "/QUORVA_US.CPK", archive_ending_at(kLocalArchiveSize, true), kLocalArchiveSize);
  write_file(dir + "/sce_module/libc.prx", elf_image(4096, false));
}

namespace {

// Runs `body` in a forked child after `prepare` (which returns false to give up with code 122);
// the child's exit code, or -1 when it did not exit normally.
int run_in_child(const std::function<bool()>& prepare, const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // Exit codes 122 and 121 tell a failed prepare and a throwing body apart; _exit skips the
    // atexit handlers the child inherited.
    if (!prepare()) ::_exit(122);
    int code = 121;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  // Retried on EINTR so a signal does not lose the child's status.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int run_unprivileged(const std::function<int()>& body) {
  // Non-root needs no change; the group is dropped before the user, since after setuid the process
  // could no longer change its group.
  return run_in_child([] { return ::geteuid() != 0 || (::setgid(65534) == 0 && ::setuid(65534) == 0); }, body);
}

int run_with_memory_limit(uint64_t headroom, const std::function<int()>& body) {
  uint64_t pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    // The first field of statm is the total program size in pages.
    if (std::fscanf(f, "%" SCNu64, &pages) != 1) pages = 0;
    std::fclose(f);
  }
  if (pages == 0) return -1;
  // With 25,000 pages of 4096 bytes, the limit is 102,400,000 bytes plus headroom.
  const uint64_t limit = pages * uint64_t(::sysconf(_SC_PAGESIZE)) + headroom;
  return run_in_child([limit] {
    const rlimit r{limit, limit};
    return ::setrlimit(RLIMIT_AS, &r) == 0;
  }, body);
}

void set_mtime(const std::string& path, int64_t seconds, long nanos) {
  // UTIME_OMIT leaves the access time as it is; only the modification time is set.
  const timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), nanos}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
    throw std::runtime_error("utimensat " + path);
}

}  // namespace qvn::fixtures
