#include "tests/xdo.h"

#include "common/testing/spawn.h"
#include "common/testing/temp_folder.h"
#include "common/testing/text_file.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace qvn::test {

bool have_xdotool() { return xdotool({"version"}); }

bool xdotool(const std::vector<std::string>& args, std::string* out) {
  const TempFolder folder("xdo");
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  const bool ok = run_command(argv, {folder / "out", folder / "err"}, std::chrono::seconds(20)) == 0;
  if (out) *out = read_text(folder / "out");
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
