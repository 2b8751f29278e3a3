// Reading numbers from text without undefined behaviour: integers saturate instead of
// overflowing, and the caller's range decides what a too large value becomes. And the one
// way a wait's seconds are written in a message.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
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

// "5", "0.3", "12": the seconds of a wait as a message names them, to the tenth below ten
// seconds and whole from there on.
inline std::string seconds_text(std::chrono::milliseconds d) {
  const long long tenths = d.count() < 0 ? 0 : (static_cast<long long>(d.count()) + 50) / 100;
  if (tenths % 10 == 0 || tenths >= 100) return std::to_string((tenths + 5) / 10);
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%lld", tenths / 10, tenths % 10);
  return text;
}

}  // namespace qvn
