// A duration from the environment, for waits that tests shorten.
#pragma once

#include "common/diagnostic.h"
#include "common/numbers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qvn {

// Milliseconds from the environment variable `name` when all of it is digits and it is at most
// an hour (3600000); else (unset, empty or anything else) `fallback`.
inline std::chrono::milliseconds env_milliseconds(const char* name, std::chrono::milliseconds fallback) {
  const char* v = std::getenv(name);
  const std::string_view s = v ? v : "";
  int64_t ms = 0;
  size_t used = 0;
  if (!leading_digits(s, ms, used) || used != s.size() || ms > 3'600'000) return fallback;
  return std::chrono::milliseconds(ms);
}

// A bound of a network wait from the environment variable `name`, for tests that do not wait
// the whole production bound: all of it digits, 1 to 3600000 milliseconds. Unset or empty gives
// `fallback`; any other value is refused with one line on `err` naming the variable (its value
// is not repeated), and `fallback` holds.
inline std::chrono::milliseconds env_bound_ms(const char* name, std::chrono::milliseconds fallback,
                                              std::FILE* err = stderr) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  const std::string_view s = v;
  int64_t ms = 0;
  size_t used = 0;
  if (leading_digits(s, ms, used) && used == s.size() && ms >= 1 && ms <= 3'600'000)
    return std::chrono::milliseconds(ms);
  diag_to(err, "%s refused: not a whole number of milliseconds from 1 to 3600000; the bound stays %lld ms", name,
          static_cast<long long>(fallback.count()));
  return fallback;
}

}  // namespace qvn
