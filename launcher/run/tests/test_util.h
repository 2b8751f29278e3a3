// Small helpers for the run tests: temporary folders, files, environment, bounded waits.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace qvn::test {

// A fresh folder under TMPDIR, removed with everything in it at the end of the scope.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void write_text(const std::string& path, const std::string& text, int mode = 0644);
std::string read_text(const std::string& path);
bool exists(const std::string& path);

// Sets (or with nullopt removes) a variable for the scope, then puts the old state back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Polls `cond` every few milliseconds until it holds or `timeout_ms` passed; its last answer.
bool wait_until(const std::function<bool()>& cond, int timeout_ms = 10000);

// The stand-in start script copied executable into `dir`, which becomes QVN_PORT_DIR's value.
void install_start_script(const std::string& dir);

// The process has ended (gone, or a zombie nobody reaped yet).
bool process_gone(int pid);

}  // namespace qvn::test
