// Reading numbers from text without undefined behaviour: integers saturate instead of
// overflowing, and the caller's range decides what a too large value becomes.
#pragma once

#include <cstdint>
#include <string_view>

namespace qvn {

// The decimal digits at the start of `s` (at least one), saturated at INT64_MAX; `used` gets
// how many characters were read. False when `s` does not start with a digit.
inline bool leading_digits(std::string_view s, int64_t& value, size_t& used) {
  value = 0;
  used = 0;
  while (used < s.size() && s[used] >= '0' && s[used] <= '9') {
    const int d = s[used] - '0';
    value = value > (INT64_MAX - d) / 10 ? INT64_MAX : value * 10 + d;
    ++used;
  }
  return used > 0;
}

// An integer read as atoi reads one (leading blanks, an optional sign, the digits that follow;
// 0 when there are none), clamped to [lo, hi] however many digits it has.
inline int clamped_int(std::string_view s, int lo, int hi) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int64_t v = 0;
  size_t used = 0;
  leading_digits(s.substr(i), v, used);
  if (negative) v = -v;
  return v < lo ? lo : v > hi ? hi : static_cast<int>(v);
}

}  // namespace qvn
