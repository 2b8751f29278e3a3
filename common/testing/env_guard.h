// Environment variables changed for one scope: each variable's earlier state (its value, or its
// absence) comes back when the guard goes, in reverse order of the changes.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvn::test {

class EnvGuard {
 public:
  EnvGuard() = default;
  // Sets `name` to `value`, or removes it when `value` is nullopt.
  EnvGuard(const std::string& name, std::optional<std::string> value) { set(name, std::move(value)); }
  EnvGuard(const std::string& name, const char* value) { set(name, value); }
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  // Sets `name` to `value`, or removes it when `value` is nullopt (also a null pointer).
  void set(const std::string& name, std::optional<std::string> value);
  void set(const std::string& name, const char* value) {
    set(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  void unset(const std::string& name) { set(name, std::nullopt); }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;  // the first state of each change
};

}  // namespace qvn::test
