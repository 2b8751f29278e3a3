/*
 * Records each variable's earlier state before changing it and replays those records backwards
 * when the guard is destroyed.
 */
#include "common/testing/env_guard.h"

#include <cstdlib>

namespace qvn::test {

namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
  if (value) ::setenv(name.c_str(), value->c_str(), 1);
  else ::unsetenv(name.c_str());
}

}  // namespace

void EnvGuard::set(const std::string& name, std::optional<std::string> value) {
  const char* old = std::getenv(name.c_str());
  // Every change is recorded, so for a variable set twice the reverse replay restores its first
  // state last.
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  put(name, value);
}

EnvGuard::~EnvGuard() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) put(it->first, it->second);
}

}  // namespace qvn::test
