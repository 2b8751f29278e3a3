/*
 * Reads and writes the binary key-value model declared in steam_vdf.h. parse_vdf drives a Reader
 * over the bytes: entries() walks type bytes recursively, while cstring and number consume keys,
 * strings and little-endian numbers. Any failure stores a message with its byte offset in
 * Reader::error and returns false all the way up. parse_vdf then rejects bytes left after the
 * top-level closing 0x08. write_entries mirrors the reader byte for byte, so a model read and left
 * unchanged writes back the same bytes.
 */
#include "launcher/steam/steam_vdf.h"

#include <utility>

namespace qvn::steam {
namespace {

class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}

  // Entries up to and including their closing 0x08.
  bool entries(std::vector<VdfNode>& out, int depth) {
    // The top level is depth 0 and each map's entries one more, so the contents of the 33rd nested
    // map fail; the check runs before any byte is read, which bounds the recursion.
    if (depth > kMaxDepth) return fail("maps nested deeper than " + std::to_string(kMaxDepth) + " levels at byte " +
                                       std::to_string(pos_));
    for (;;) {
      // Running out of bytes before a closing 0x08 is a cut; an empty input fails here as "cut at
      // byte 0".
      if (pos_ >= b_.size()) return cut();
      const uint8_t type = uint8_t(b_[pos_]);
      if (type == kVdfEnd) {
        ++pos_;
        return true;
      }
      // `at` keeps the type byte's offset for messages, while pos_ moves on to the key.
      const size_t at = pos_++;
      // count_ spans the whole file across all depths and counts maps as well as leaves; closing
      // 0x08 bytes are not counted.
      if (++count_ > kMaxEntries)
        return fail("more than " + std::to_string(kMaxEntries) + " entries at byte " + std::to_string(at));
      VdfNode node;
      // The key is read before the type is checked, so an unknown type byte with no NUL after it
      // reports a cut rather than the unknown type.
      if (!cstring(node.key)) return false;
      switch (type) {
        case uint8_t(VdfType::kMap):
          node.type = VdfType::kMap;
          if (!entries(node.children, depth + 1)) return false;
          break;
        case uint8_t(VdfType::kString):
          node.type = VdfType::kString;
          if (!cstring(node.text)) return false;
          break;
        case uint8_t(VdfType::kInt32):
        case uint8_t(VdfType::kFloat32):
          // Casting the byte keeps which of the two 4-byte types it was.
          node.type = VdfType(type);
          if (!number(node.bits, 4)) return false;
          break;
        case uint8_t(VdfType::kUInt64):
          node.type = VdfType::kUInt64;
          if (!number(node.bits, 8)) return false;
          break;
        default: {
          static const char kHex[] = "0123456789abcdef";
          // High nibble, then low nibble: a type byte 0x0A gives "0a".
          std::string hex = {kHex[type >> 4], kHex[type & 15]};
          return fail("unknown type byte 0x" + hex + " at byte " + std::to_string(at));
        }
      }
      // A node is appended only once all of its content has been read, so on failure `out` holds
      // only complete entries.
      out.push_back(std::move(node));
    }
  }

  bool at_end() const { return pos_ == b_.size(); }
  size_t pos() const { return pos_; }
  std::string error;

 private:
  bool fail(std::string why) {
    error = std::move(why);
    return false;
  }
  bool cut() { return fail("cut at byte " + std::to_string(b_.size())); }
  bool cstring(std::string& out) {
    const size_t nul = b_.find('\0', pos_);
    if (nul == std::string_view::npos) return cut();
    out.assign(b_.substr(pos_, nul - pos_));
    pos_ = nul + 1;
    return true;
  }
  bool number(uint64_t& out, size_t n) {
    // pos_ never passes b_.size(), so this subtraction cannot wrap around.
    if (b_.size() - pos_ < n) return cut();
    out = 0;
    // Little-endian: byte i is shifted left by 8*i, so 01 02 00 00 gives 0x0201 = 513.
    for (size_t i = 0; i < n; ++i) out |= uint64_t(uint8_t(b_[pos_ + i])) << (8 * i);
    pos_ += n;
    return true;
  }

  std::string_view b_;
  size_t pos_ = 0;
  size_t count_ = 0;
};

void write_entries(const std::vector<VdfNode>& entries, std::string& out) {
  for (const VdfNode& n : entries) {
    out.push_back(char(n.type));
    out += n.key;
    out.push_back('\0');
    switch (n.type) {
      case VdfType::kMap: write_entries(n.children, out); break;
      case VdfType::kString:
        out += n.text;
        out.push_back('\0');
        break;
      case VdfType::kInt32:
      case VdfType::kFloat32:
      case VdfType::kUInt64: {
        // For kInt32 and kFloat32 only the low 32 bits of `bits` are written; any higher bits are
        // dropped.
        const int bytes = n.type == VdfType::kUInt64 ? 8 : 4;
        for (int i = 0; i < bytes; ++i) out.push_back(char((n.bits >> (8 * i)) & 0xff));
        break;
      }
    }
  }
  // Closes each map and, for the top-level call, the file itself.
  out.push_back(char(kVdfEnd));
}

// Only ASCII A-Z is folded; UTF-8 bytes pass unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

}  // namespace

bool equal_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

VdfNode* VdfNode::find(std::string_view k) {
  for (VdfNode& c : children)
    if (equal_ci(c.key, k)) return &c;
  return nullptr;
}

// Shares the non-const search, which only reads.
const VdfNode* VdfNode::find(std::string_view k) const { return const_cast<VdfNode*>(this)->find(k); }

Result<std::vector<VdfNode>> parse_vdf(std::string_view bytes) {
  Reader reader(bytes);
  std::vector<VdfNode> entries;
  if (!reader.entries(entries, 0)) {
    return Failure{reader.error};
  }
  // The top-level 0x08 must be the last byte.
  if (!reader.at_end()) {
    return Failure{"unexpected bytes after the end at byte " + std::to_string(reader.pos())};
  }
  return entries;
}

std::string write_vdf(const std::vector<VdfNode>& entries) {
  std::string out;
  write_entries(entries, out);
  return out;
}

VdfNode vdf_string(std::string key, std::string text) {
  VdfNode n;
  n.type = VdfType::kString;
  n.key = std::move(key);
  n.text = std::move(text);
  return n;
}

VdfNode vdf_int32(std::string key, int32_t value) {
  VdfNode n;
  n.type = VdfType::kInt32;
  n.key = std::move(key);
  // Stored as two's complement, so -1 becomes 0xFFFFFFFF and int32() gives -1 back.
  n.bits = uint32_t(value);
  return n;
}

VdfNode vdf_map(std::string key, std::vector<VdfNode> children) {
  VdfNode n;
  n.type = VdfType::kMap;
  n.key = std::move(key);
  n.children = std::move(children);
  return n;
}

}  // namespace qvn::steam
