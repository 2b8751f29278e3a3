// The program's one JSON value: lobby messages and release lists are built, written and read
// with it. A compact, lenient reader and a compact writer (no whitespace, members in key order).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::net {

class Json {
 public:
  enum Kind : std::int32_t { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

  // Only the member that `kind` selects is meaningful; the others stay empty or zero.
  Kind kind = Null;
  bool boolean = false;
  std::int64_t integer = 0;
  double number = 0.0;
  std::string text;
  std::vector<Json> items;
  // Ordered by byte-wise key comparison; the transparent comparator allows string_view lookups.
  std::map<std::string, Json, std::less<>> members;

  Json() = default;
  Json(bool b) : kind(Bool), boolean(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Json(T n) : kind(Number), integer(static_cast<std::int64_t>(n)), number(static_cast<double>(n)) {}
  // A floating value: `integer` is the value truncated toward zero, saturated, NaN giving 0.
  Json(double d);
  Json(const char* s) : kind(String), text(s) {}
  Json(std::string s) : kind(String), text(std::move(s)) {}
  Json(std::string_view s) : kind(String), text(s) {}

  Json(const Json&) = default;
  Json& operator=(const Json&) = default;
  // Takes over the other value's storage; the source keeps its kind but an empty string,
  // array and map.
  Json(Json&& o) noexcept;
  Json& operator=(Json&& o) noexcept;

  // Deep equality of the meaningful member (Numbers compare both forms).
  bool operator==(const Json& o) const;

  // The String's text; for any other kind one shared empty string.
  const std::string& as_string() const;
  // Number: `integer` as unsigned. Non-empty String: strtoull with base 0. Otherwise `fallback`.
  std::uint64_t as_u64(std::uint64_t fallback) const;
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

  // Parses the whole text into *out. On failure *out is Null and the result is false.
  static bool parse(std::string_view text, Json* out);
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
