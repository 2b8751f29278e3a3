#include "tests/xdo.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace qvn::test {

bool have_xdotool() { return xdotool({"version"}); }

bool xdotool(const std::vector<std::string>& args, std::string* out) {
  char path[] = "/tmp/qvn_xdo_XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return false;
  std::vector<std::string> argv_s{"timeout", "20", "xdotool"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fd, 1);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "timeout", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fd);
  int status = 0;
  bool ok = rc == 0;
  while (ok && ::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) ok = false;
  ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (out) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
  }
  ::unlink(path);
  return ok;
}

XWindow::XWindow() {
  std::string out;
  if (!xdotool({"search", "--sync", "--onlyvisible", "--name", "^VantorellPC Launcher$"}, &out)) return;
  id_ = out.substr(0, out.find('\n'));
  if (!measure()) id_.clear();
}

// The window's size now (a full-screen window may grow after it first shows).
bool XWindow::measure() {
  std::string out;
  if (!xdotool({"getwindowgeometry", "--shell", id_}, &out)) return false;
  auto value = [&out](const char* key) {
    size_t at = out.find(std::string(key) + "=");
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + std::char_traits<char>::length(key) + 1);
  };
  width_ = value("WIDTH");
  height_ = value("HEIGHT");
  return width_ > 0 && height_ > 0;
}

bool XWindow::click(double fx, double fy) {
  if (!measure()) return false;
  const std::string x = std::to_string(int(fx * width_)), y = std::to_string(int(fy * height_));
  return xdotool({"mousemove", "--window", id_, x, y, "click", "1"});
}

// No window manager on the test display: the keyboard follows the pointer, which the clicks
// left over the window. (Moving the focus explicitly would make the launcher lose and regain
// it, which ends the text field's editing.)
bool XWindow::type(const std::string& text) { return xdotool({"type", "--delay", "20", text}); }

bool XWindow::key(const std::string& name, int times) {
  return xdotool({"key", "--delay", "15", "--repeat", std::to_string(times), name});
}

}  // namespace qvn::test
