#include "tests/process.h"

#include "common/testing/spawn.h"
#include "common/testing/temp_folder.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qvn::test {

std::string launcher_bin() {
  const char* b = std::getenv("QVN_LAUNCHER_BIN");
  return b ? b : "vantorell-launcher";
}

std::string fresh_dir(const std::string& tag) {
  // Removed when the test program ends, however a test ended (kept with QVN_TEST_KEEP=1, to look
  // at screenshots and logs).
  static std::vector<std::unique_ptr<TempFolder>> folders;
  folders.push_back(std::make_unique<TempFolder>(tag));
  // Open to every user as a plain new folder is: some tests run a part as an unprivileged user.
  ::chmod(folders.back()->path().c_str(), 0755);
  return folders.back()->path();
}

std::string settled_user_dir(const std::string& tag) {
  std::string dir = fresh_dir(tag);
  std::ofstream(dir + "/launcher.ini") << "saves_chosen = true\n";
  return dir;
}

Proc start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
           const std::string& err_path) {
  // The Online page asks the lobby by itself while shown: in tests the default lobby is a closed
  // port on loopback, never the public one.
  EnvChanges vars = {{"QVN_LAUNCHER_LOBBY", "ws://127.0.0.1:9/"}};
  for (const auto& [k, v] : env) vars[k] = v;
  // The binary by its path: a bare name is looked up in PATH as a shell would.
  std::vector<std::string> argv{launcher_bin()};
  argv.insert(argv.end(), args.begin(), args.end());
  Proc p;
  p.err_path = err_path;
  p.pid = spawn_process(argv, vars, {err_path + ".out", err_path});
  return p;
}

int wait_exit(Proc& p, std::chrono::milliseconds limit) {
  if (p.pid <= 0) return -1;
  auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    pid_t r = ::waitpid(p.pid, &status, WNOHANG);
    if (r == p.pid) break;
    if (std::chrono::steady_clock::now() > end) {
      ::kill(-p.pid, SIGKILL);
      ::waitpid(p.pid, &status, 0);
      p.pid = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  p.pid = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool wait_for_text(const std::string& path, const std::string& needle, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (slurp(path).find(needle) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

Result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
           std::chrono::milliseconds limit) {
  std::string err = fresh_dir("err") + "/stderr.txt";
  Proc p = start(args, env, err);
  Result r;
  r.code = wait_exit(p, limit);
  r.err = slurp(err);
  r.out = slurp(err + ".out");
  return r;
}

std::pair<int, int> png_size(const std::string& path) {
  std::string b = slurp(path);
  if (b.size() < 24 || b.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be = [&b](size_t at) {
    return int((unsigned char)b[at]) << 24 | int((unsigned char)b[at + 1]) << 16 | int((unsigned char)b[at + 2]) << 8 |
           int((unsigned char)b[at + 3]);
  };
  return {be(16), be(20)};
}

}  // namespace qvn::test
