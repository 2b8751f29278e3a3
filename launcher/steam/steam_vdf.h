// Steam's binary key-value files (shortcuts.vdf): a model that keeps everything it read.
//
// A map is the byte 0x00, its key and its entries, closed by 0x08; a string is 0x01, key,
// value; a 32-bit integer 0x02, key, 4 bytes little-endian; a 32-bit float 0x03 and a 64-bit
// integer 0x07 hold 4 and 8 bytes. Keys and strings end with a NUL. The file is a list of
// entries closed by one more 0x08.
//
// The reader keeps every entry, its type, its key's letter case and the order, and numbers as
// their raw bits, so writing an unchanged model gives back the same bytes. Anything it does not
// understand (another type byte, a cut, bytes after the end, nesting deeper than kMaxDepth,
// more than kMaxEntries entries) is a failure with the offset: a file that was not understood
// whole must never be written back.
// Pure: no files, no allocation beyond the model itself.
#pragma once

#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::steam {

enum class VdfType : uint8_t { kMap = 0x00, kString = 0x01, kInt32 = 0x02, kFloat32 = 0x03, kUInt64 = 0x07 };

inline constexpr uint8_t kVdfEnd = 0x08;
inline constexpr int kMaxDepth = 32;
// Far above any player's list (a shortcut has about 20 fields); keeps the model of a hostile
// 16 MiB file near 100 MiB.
inline constexpr size_t kMaxEntries = size_t{1} << 20;

struct VdfNode {
  VdfType type = VdfType::kString;
  std::string key;
  std::string text;               // kString
  uint64_t bits = 0;              // kInt32, kFloat32 (low 32 bits), kUInt64: the raw value
  std::vector<VdfNode> children;  // kMap, in file order

  // The first child whose key equals `key` ignoring ASCII letter case; null when none.
  VdfNode* find(std::string_view key);
  const VdfNode* find(std::string_view key) const;
  int32_t int32() const { return int32_t(uint32_t(bits)); }
};

// The top-level entries when the whole file was read, else why not ("cut at byte N", "unknown
// type byte 0xNN at byte N", ...).
Result<std::vector<VdfNode>> parse_vdf(std::string_view bytes);
std::string write_vdf(const std::vector<VdfNode>& entries);

// Builders for new entries.
VdfNode vdf_string(std::string key, std::string text);
VdfNode vdf_int32(std::string key, int32_t value);
VdfNode vdf_map(std::string key, std::vector<VdfNode> children = {});

bool equal_ci(std::string_view a, std::string_view b);

}  // namespace qvn::steam
