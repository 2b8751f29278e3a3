#include "tests/process.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace qvn::test {

std::string launcher_bin() {
  const char* b = std::getenv("QVN_LAUNCHER_BIN");
  return b ? b : "vantorell-launcher";
}

namespace {
// Folders made by fresh_dir, removed when the test process ends (kept with QVN_TEST_KEEP=1,
// to look at screenshots and logs).
struct TempDirs {
  std::vector<std::filesystem::path> dirs;
  ~TempDirs() {
    if (std::getenv("QVN_TEST_KEEP")) return;
    std::error_code ec;
    for (auto& d : dirs) std::filesystem::remove_all(d, ec);
  }
};
TempDirs& temp_dirs() {
  static TempDirs t;
  return t;
}
}  // namespace

std::string fresh_dir(const std::string& tag) {
  static int counter = 0;
  auto dir = std::filesystem::temp_directory_path() /
             ("qvn_" + tag + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  temp_dirs().dirs.push_back(dir);
  return dir.string();
}

std::string settled_user_dir(const std::string& tag) {
  std::string dir = fresh_dir(tag);
  std::ofstream(dir + "/launcher.ini") << "saves_chosen = true\n";
  return dir;
}

Proc start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
           const std::string& err_path) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // The Online page asks the lobby by itself while shown: in tests the default lobby is a closed
  // port on loopback, never the public one.
  vars["QVN_LAUNCHER_LOBBY"] = "ws://127.0.0.1:9/";
  for (auto& [k, v] : env) {
    if (v.empty()) vars.erase(k);
    else vars[k] = v;
  }
  std::vector<std::string> env_strings;
  for (auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string bin = launcher_bin();
  std::vector<std::string> argv_strings{bin};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (err_path + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Its own process group, so that a test can end it with everything it forked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  Proc p;
  p.err_path = err_path;
  if (posix_spawn(&p.pid, bin.c_str(), &fa, &attr, argv.data(), envp.data()) != 0) p.pid = -1;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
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
