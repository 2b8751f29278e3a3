// Real X input for whole-program tests: xdotool moves the pointer, clicks and types into the
// launcher's window on the test display (XTEST events, as a real mouse and keyboard give).
#pragma once

#include <string>
#include <vector>

namespace qvn::test {

// xdotool is on PATH.
bool have_xdotool();
// Runs xdotool with `args` (at most 20 s); its standard output, and false when it failed.
bool xdotool(const std::vector<std::string>& args, std::string* out = nullptr);

class XWindow {
 public:
  // Finds the launcher's window by its title within 20 s; ok() tells whether it did.
  XWindow();
  bool ok() const { return !id_.empty(); }
  // Clicks the left button at (fx, fy), fractions of the window's size.
  bool click(double fx, double fy);
  // Types `text` into the window under the pointer (the launcher's, after a click in it).
  bool type(const std::string& text);
  bool key(const std::string& name, int times = 1);

 private:
  bool measure();
  std::string id_;
  int width_ = 0, height_ = 0;
};

}  // namespace qvn::test
