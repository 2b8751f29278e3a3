// A duration from the environment, for waits that tests shorten.
#pragma once

#include "common/numbers.h"

#include <chrono>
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

}  // namespace qvn
