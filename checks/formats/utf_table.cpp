/*
 * Parses a table that is either plain or masked by a byte-wise XOR key stream, copying its body
 * once into body_. The constructor reads the layout fields, checks each offset against the body
 * size, and builds columns_ from the descriptors: the low nibble of a column's flags is its type
 * and the high nibble its storage. get locates a cell (per row, constant or none) and decode turns
 * its bytes into a UtfValue. u64, str and data wrap get with defaults. Every fault throws,
 * runtime_error or out_of_range, so callers must catch.
 */
#include "checks/formats/utf_table.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace qvn::formats {
namespace {

// The key starts at kMaskStart and is multiplied by kMaskStep (mod 256) after each byte, as one
// stream running through the header and then the body.
constexpr uint8_t kMaskStart = 0x5F;
constexpr uint8_t kMaskStep = 0x15;
constexpr uint32_t kHeaderSize = 8;
constexpr uint32_t kSchemaStart = 24;  // body offset of the first column descriptor
constexpr uint32_t kDescriptorSize = 5;

// Storage kinds in the flags' high nibble: kNone has no value, the two constant kinds keep one
// value inside the schema, and kPerRow keeps one value in every row.
enum Storage : uint8_t { kNone = 0x10, kConstant = 0x30, kPerRow = 0x50, kConstant2 = 0x70 };

[[noreturn]] void fail(const char* what) { throw std::runtime_error(what); }

// Fields are big-endian: be16 of {0x01, 0x02} is 0x0102.
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint64_t be64(const uint8_t* p) { return uint64_t(be32(p)) << 32 | be32(p + 4); }

bool is_constant(uint8_t storage) { return storage == kConstant || storage == kConstant2; }

}  // namespace

// Byte width of each of the 12 types (0 for any other type), indexed by the flags' low nibble;
// decode reads type 10 as a 4-byte string offset and type 11 as an 8-byte offset and size pair.
uint32_t utf_type_size(uint8_t type) {
  static constexpr uint8_t kSizes[12] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8, 4, 8};
  return type < 12 ? kSizes[type] : 0;
}

UtfTable::UtfTable(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderSize) fail("utf: truncated header");

  uint8_t head[kHeaderSize];
  std::memcpy(head, bytes.data(), kHeaderSize);
  // The table counts as masked whenever the plain magic is absent; a header that still lacks the
  // magic after unmasking is rejected.
  const bool masked = std::memcmp(head, "@UTF", 4) != 0;
  uint8_t key = kMaskStart;
  if (masked) {
    for (uint8_t& b : head) {
      b ^= key;
      key = uint8_t(key * kMaskStep);
    }
    if (std::memcmp(head, "@UTF", 4) != 0) fail("utf: bad magic");
  }
  const uint32_t size = be32(head + 4);
  // size counts the body after the header. It must hold the fixed fields before kSchemaStart and
  // fit in the bytes passed; the subtraction cannot wrap because bytes.size() >= kHeaderSize was
  // checked first.
  if (size < kSchemaStart || size > bytes.size() - kHeaderSize) fail("utf: truncated table");

  // The body is copied once; a masked one is unmasked on the way, the key carrying on from
  // where the header left it.
  const uint8_t* src = bytes.data() + kHeaderSize;
  if (masked) {
    body_.resize(size);
    for (uint32_t i = 0; i < size; ++i) {
      body_[i] = src[i] ^ key;
      key = uint8_t(key * kMaskStep);
    }
  } else {
    body_.assign(src, src + size);
  }
  const uint8_t* b = body_.data();

  // Body layout: rows offset at 2, strings offset at 4, data offset at 8, table name at 12
  // (relative to the strings area), column count at 16, row width at 18 and row count at 20.
  rows_offset_ = be16(b + 2);
  strings_offset_ = be32(b + 4);
  data_offset_ = be32(b + 8);
  const uint32_t name_offset = be32(b + 12);
  const uint16_t column_count = be16(b + 16);
  row_width_ = be16(b + 18);
  rows_ = be32(b + 20);
  // Widened to 64 bits so that rows_ * row_width_ cannot wrap: 100000 rows of 50000 bytes come to
  // 5e9, which is past any 32-bit size and fails here.
  if (strings_offset_ > size || data_offset_ > size ||
      uint64_t(rows_offset_) + uint64_t(rows_) * row_width_ > size)
    fail("utf: bad layout");

  name_ = read_string(uint64_t(strings_offset_) + name_offset);
  // A table with no columns keeps its name and row count; get then throws out_of_range for any
  // column.
  if (column_count == 0) return;

  columns_.reserve(column_count);
  uint32_t pos = kSchemaStart;
  uint32_t running_width = 0;
  // Each descriptor is five bytes (flags, then a name offset into the strings area). A constant's
  // value follows its descriptor inline, and per-row columns take consecutive offsets within a
  // row.
  for (uint32_t i = 0; i < column_count; ++i) {
    // rows_offset_ <= size (layout test above), so a descriptor that passes lies in the body.
    if (uint64_t(pos) + kDescriptorSize > rows_offset_) fail("utf: schema overruns rows");
    Column c;
    c.flags = b[pos];
    c.name = read_string(uint64_t(strings_offset_) + be32(b + pos + 1));
    const uint8_t type = c.flags & 0x0F;
    const uint8_t storage = c.flags & 0xF0;
    if (type >= 12) fail("utf: bad column type");
    pos += kDescriptorSize;
    if (is_constant(storage)) {
      // Only the descriptors are bounded by the rows offset; a constant value must at least
      // stay inside the body.
      if (uint64_t(pos) + utf_type_size(type) > size) fail("utf: schema overruns rows");
      c.constant_pos = pos;
      pos += utf_type_size(type);
    } else if (storage == kPerRow) {
      c.row_offset = running_width;
      running_width += utf_type_size(type);
    } else if (storage != kNone) {
      fail("utf: bad column storage");
    }
    columns_.push_back(std::move(c));
  }
  // Per-row widths must fit the declared row width; for example, columns of types 4 and 6 need 4 +
  // 8 = 12 bytes, so a row_width_ of 8 fails.
  if (running_width > row_width_) fail("utf: row length mismatch");
}

// Reads up to the first zero byte, or to the end of the body when no zero byte follows; an offset
// past the body throws.
std::string UtfTable::read_string(uint64_t pos) const {
  if (pos >= body_.size()) fail("utf: bad string offset");
  const char* start = reinterpret_cast<const char*>(body_.data()) + pos;
  const size_t left = body_.size() - pos;
  const void* zero = std::memchr(start, 0, left);
  return std::string(start, zero ? static_cast<const char*>(zero) - start : left);
}

// Linear search that returns the first column with the name, so a later column with the same name
// is never found.
std::optional<size_t> UtfTable::find_column(std::string_view name) const {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (columns_[i].name == name) return i;
  return std::nullopt;
}

UtfValue UtfTable::decode(uint8_t type, uint32_t pos) const {
  if (type >= 12) fail("utf: bad column type");
  // Positions from the schema always lie inside the body; this guards direct callers.
  if (uint64_t(pos) + utf_type_size(type) > body_.size()) fail("utf: bad layout");
  const uint8_t* p = body_.data() + pos;
  switch (type) {
    case 0: return uint64_t(p[0]);
    case 1: return int64_t(int8_t(p[0]));
    case 2: return uint64_t(be16(p));
    case 3: return int64_t(int16_t(be16(p)));
    case 4: return uint64_t(be32(p));
    case 5: return int64_t(int32_t(be32(p)));
    case 6: return be64(p);
    case 7: return int64_t(be64(p));
    // Type 8 is a big-endian float, widened to double.
    case 8: return double(std::bit_cast<float>(be32(p)));
    case 9: return std::bit_cast<double>(be64(p));
    case 10: return read_string(uint64_t(strings_offset_) + be32(p));
    default: {
      // Type 11 is an offset and size inside the data area; the 64-bit sum keeps a huge offset
      // plus size from wrapping past the check.
      const UtfData d{be32(p), be32(p + 4)};
      if (uint64_t(data_offset_) + d.offset + d.size > body_.size()) fail("utf: bad data range");
      return d;
    }
  }
}

// A per-row cell lies at rows_offset_ + row * row_width_ + row_offset. For example, row 2 of width
// 12 with rows_offset_ 0x40 and row_offset 4 reads from 0x40 + 24 + 4 = 0x5C.
UtfValue UtfTable::get(uint32_t row, size_t column) const {
  if (row >= rows_ || column >= columns_.size())
    throw std::out_of_range("utf: row/column out of range");
  const Column& c = columns_[column];
  const uint8_t storage = c.flags & 0xF0;
  const uint8_t type = c.flags & 0x0F;
  if (storage == kPerRow)
    return decode(type, uint32_t(rows_offset_ + uint64_t(row) * row_width_ + c.row_offset));
  if (is_constant(storage)) return decode(type, c.constant_pos);
  // A kNone column yields monostate in every row.
  return std::monostate{};
}

UtfValue UtfTable::get(uint32_t row, std::string_view column) const {
  const auto index = find_column(column);
  // An unknown column name yields monostate instead of throwing, which u64, str and data turn into
  // their defaults.
  if (!index) return std::monostate{};
  return get(row, *index);
}

uint64_t UtfTable::u64(uint32_t row, std::string_view column, uint64_t def) const {
  const UtfValue v = get(row, column);
  if (const auto* u = std::get_if<uint64_t>(&v)) return *u;
  // Signed cells are reinterpreted, so -1 returns 0xFFFFFFFFFFFFFFFF rather than def.
  if (const auto* s = std::get_if<int64_t>(&v)) return static_cast<uint64_t>(*s);
  return def;
}

std::string UtfTable::str(uint32_t row, std::string_view column) const {
  UtfValue v = get(row, column);
  auto* s = std::get_if<std::string>(&v);
  // The literal "<NULL>" is returned as an empty string, the same as a missing or non-string cell.
  if (!s || *s == "<NULL>") return {};
  return std::move(*s);
}

// The span points into body_, so it stays valid only as long as this table lives.
std::span<const uint8_t> UtfTable::data(uint32_t row, std::string_view column) const {
  const UtfValue v = get(row, column);
  const auto* d = std::get_if<UtfData>(&v);
  if (!d) return {};
  return {body_.data() + data_offset_ + d->offset, d->size};
}

}  // namespace qvn::formats
