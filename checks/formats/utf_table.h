// Reader for @UTF tables, the self-describing big-endian tables inside CPK archives.
// The whole layout is validated at construction; cells are decoded on each read.
// This is the one part of the checks that throws: std::runtime_error with a "utf: ..." text,
// and std::out_of_range for a row or column index past the table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qvn::formats {

// A byte range of the table's data pool.
struct UtfData {
  uint32_t offset = 0;
  uint32_t size = 0;
  bool operator==(const UtfData&) const = default;
};

// No value, unsigned, signed, floating point, string, data range.
using UtfValue = std::variant<std::monostate, uint64_t, int64_t, double, std::string, UtfData>;

class UtfTable {
 public:
  struct Column {
    std::string name;
    uint8_t flags = 0;              // storage kind (high nibble) | value type (low nibble)
    uint32_t constant_pos = 0;      // body offset of a constant value
    uint32_t row_offset = 0;        // offset of a per-row value within a row
  };

  // `bytes` starts at the table's magic and may run past the table's end.
  explicit UtfTable(std::span<const uint8_t> bytes);

  std::optional<size_t> find_column(std::string_view name) const;
  UtfValue decode(uint8_t type, uint32_t pos) const;
  UtfValue get(uint32_t row, size_t column) const;
  UtfValue get(uint32_t row, std::string_view column) const;

  // Integer cell (signed ones as their two's-complement bits), else `def`.
  uint64_t u64(uint32_t row, std::string_view column, uint64_t def) const;
  // String cell, else "" (the stored "<NULL>" also reads as "").
  std::string str(uint32_t row, std::string_view column) const;
  // Data cell as bytes of the data pool, else an empty span.
  std::span<const uint8_t> data(uint32_t row, std::string_view column) const;

  const std::string& name() const { return name_; }
  uint32_t rows() const { return rows_; }
  const std::vector<Column>& columns() const { return columns_; }

 private:
  std::string read_string(uint64_t pos) const;

  std::vector<uint8_t> body_;
  std::string name_;
  uint32_t rows_offset_ = 0;
  uint32_t strings_offset_ = 0;
  uint32_t data_offset_ = 0;
  uint32_t row_width_ = 0;
  uint32_t rows_ = 0;
  std::vector<Column> columns_;
};

// Size in bytes of a stored value of type code `type` (0..11); 0 for codes above 11.
uint32_t utf_type_size(uint8_t type);

}  // namespace qvn::formats
