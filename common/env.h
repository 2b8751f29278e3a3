// A duration from the environment, for waits that tests shorten.
#pragma once

#include "common/diagnostic.h"
#include "common/numbers.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qvn {

// Milliseconds from the environment variable `name`, for a wait that tests shorten: all of it
// digits, from `lowest` to an hour (3600000). Unset or empty gives `fallback`; any other value is
// refused with one line on `err` naming the variable (its value is not repeated), and `fallback`
// holds.
inline std::chrono::milliseconds env_milliseconds(const char* name, std::chrono::milliseconds fallback,
                                                  int64_t lowest = 0, std::FILE* err = stderr) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return fallback;
  const std::string_view s = v;
  int64_t ms = 0;
  size_t used = 0;
  if (leading_digits(s, ms, used) && used == s.size() && ms >= lowest && ms <= 3'600'000)
    return std::chrono::milliseconds(ms);
  diag_to(err, "%s refused: not a whole number of milliseconds from %lld to 3600000; the bound stays %lld ms", name,
          static_cast<long long>(lowest), static_cast<long long>(fallback.count()));
  return fallback;
}

}  // namespace qvn
