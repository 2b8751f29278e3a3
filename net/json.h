// The program's one JSON value: lobby messages and release lists are built, written and read
// with it. A compact, lenient reader and a compact writer (no whitespace, members in key order).
//
// A value takes 16 bytes: its kind, and either its number, its text (up to 12 bytes inline,
// longer ones in one exact allocation), or one exact allocation of its elements or members.
// The reader takes at most one value per 8 bytes of text beyond its first 4096 values, so a
// parsed document costs a bounded multiple of its text's size whatever the text holds (a long
// run of "0," is refused rather than held).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::net {

class Json {
 public:
  enum Kind : std::uint8_t { kNull = 0, kBool = 1, kNumber = 2, kString = 3, kArray = 4, kObject = 5 };
  struct Member;

  // Which value this is. Read it freely; set it only on a Null value, to make it an empty Array
  // or Object.
  Kind kind = kNull;
  bool boolean = false;  // a Bool's value

  Json() = default;
  Json(bool b) : kind(kBool), boolean(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Json(T n) : kind(kNumber) {
    set_payload({.i = static_cast<std::int64_t>(n)});
  }
  // A floating value: `integer()` is the value truncated toward zero, saturated, NaN giving 0.
  Json(double d);
  Json(const char* s) : Json(std::string_view(s)) {}
  Json(const std::string& s) : Json(std::string_view(s)) {}
  Json(std::string_view s);

  Json(const Json& o);
  Json& operator=(const Json& o);
  // Takes over the other value; the source is left Null.
  Json(Json&& o) noexcept;
  Json& operator=(Json&& o) noexcept;
  ~Json() { release(); }

  // Deep equality (Numbers compare both forms; members in key order).
  bool operator==(const Json& o) const;

  // A Number as an integer (a floating one truncated toward zero, saturated; NaN gives 0) and
  // as a double; 0 for any other kind.
  std::int64_t integer() const;
  double number() const;
  // The String's bytes (may hold NUL); empty for any other kind.
  std::string_view as_string() const;
  // Number: `integer()` as unsigned. Non-empty String: strtoull with base 0. Otherwise `fallback`.
  std::uint64_t as_u64(std::uint64_t fallback) const;
  // An Array's elements; empty for any other kind.
  std::span<const Json> items() const;
  // An Object's members in key order; empty for any other kind.
  std::span<const Member> members() const;
  // The member `key` of an Object, else the shared Null value.
  const Json& get(std::string_view key) const;
  bool has(std::string_view key) const;
  // Turns a non-Object into an empty Object, then returns member `key` (inserted as Null).
  Json& operator[](std::string_view key);
  // Turns a non-Array into an empty Array, then appends `value`.
  void push(Json value);
  // Element `index` of an Array, else the shared Null value.
  const Json& at(std::size_t index) const;

  // Appends the compact text to `out`.
  void dump_to(std::string& out) const;
  std::string dump() const;

  // Parses the whole text into *out. On failure (bad text, nesting past 64 levels, or more
  // values than the text's size allows) *out is Null and the result is false.
  [[nodiscard]] static bool parse(std::string_view text, Json* out);
  // The most values parse takes from a text of `size` bytes.
  static std::size_t max_values(std::size_t size) { return 4096 + size / 8; }

 private:
  friend class JsonParser;
  static constexpr std::uint8_t kFloat = 1;     // a Number held as its double
  static constexpr std::uint8_t kHeapText = 2;  // a String's bytes live in their own allocation
  static constexpr std::uint8_t kGrowable = 4;  // elements or members: room for bit_ceil(size)
  static constexpr std::size_t kInline = 12;    // String bytes held in the value itself

  // The 8-byte payload of a Number, a heap String, an Array or an Object.
  union Payload {
    std::int64_t i;
    double d;
    char* text;
    Json* items;
    Member* members;
  };
  Payload payload() const;
  void set_payload(Payload p);
  std::uint32_t size() const { return body_.w.size; }
  std::size_t capacity() const;
  void reserve_slots(std::size_t want);  // Array or Object storage for at least `want`
  void set_text(std::string_view s);
  void copy_from(const Json& o);
  void release();

  std::uint8_t flags_ = 0;
  std::uint8_t inline_len_ = 0;
  // Bytes 4..15: an inline String's bytes, or a size and the payload (kept as two 32-bit
  // words so that the value stays 16 bytes).
  union Body {
    char chars[kInline];
    struct {
      std::uint32_t size;
      std::uint32_t payload[2];
    } w;
  } body_{.w = {0, {0, 0}}};
};

static_assert(sizeof(Json) == 16);

struct Json::Member {
  Json key;  // a String
  Json value;
  std::string_view name() const { return key.as_string(); }
  bool operator==(const Member& o) const { return key == o.key && value == o.value; }
};

// Appends `s` as a quoted JSON string: \t \n \r \" \\ and \u00xx for other control bytes;
// every byte from 0x20 up is copied unchanged.
void dump_str(std::string& out, std::string_view s);
// Decimal text of `v`.
std::string u64_str(std::uint64_t v);
// Two lower-case hex digits per byte, high nibble first.
std::string hex_encode(const void* data, std::size_t n);
// Decodes pairs of hex digits (either case) into *out (cleared first). False for an odd length
// or at the first pair that is not hex; the bytes decoded before it stay in *out.
bool hex_decode(std::string_view hex, std::vector<std::uint8_t>* out);

}  // namespace qvn::net
