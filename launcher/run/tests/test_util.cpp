#include "launcher/run/tests/test_util.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qvn::test {

// Checks cond every 5 ms and asks it once more after the deadline, so a condition that came true
// during the last sleep still counts as met.
bool wait_until(const std::function<bool()>& cond, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= end) return cond();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The script is read from the QVN_RUN_FIXTURES folder and written with mode 0755, so the launcher
// can run it.
void install_start_script(const std::string& dir) {
  write_text(dir + "/play-linux.sh", read_text(QVN_RUN_FIXTURES "/play-linux.sh"), 0755);
}

bool process_gone(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold ")", so the last one ends it; the state letter
  // follows one blank later, and Z there means a zombie.
  auto close = all.rfind(')');
  return close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'Z';
}

}  // namespace qvn::test
