// Runs the launcher binary as a real process for whole-program tests.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qvn::test {

struct Proc {
  int pid = -1;
  std::string err_path;  // standard error goes here
};

// The launcher binary built next to the tests.
std::string launcher_bin();
// A fresh empty folder under the system's temporary folder.
std::string fresh_dir(const std::string& tag);
// A fresh user folder whose launcher.ini says the save folder was already chosen, so the
// first-run "Save folder" question does not stand in front of the page a test drives.
std::string settled_user_dir(const std::string& tag = "user");

// Starts the launcher with `args` and the current environment changed by `env`
// (an empty value removes the variable). Standard error goes to a file.
Proc start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
           const std::string& err_path);
// Waits for the process to end within `limit`; its exit code (128 + signal when killed), or
// -1 after killing it when it did not end in time.
int wait_exit(Proc& p, std::chrono::milliseconds limit = std::chrono::seconds(60));
// Polls until `path`'s text contains `needle`, within `limit`.
bool wait_for_text(const std::string& path, const std::string& needle,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));
std::string slurp(const std::string& path);
// Width and height from a PNG file's header; {0, 0} when it is not a PNG.
std::pair<int, int> png_size(const std::string& path);

// Start + wait, returning the exit code and standard error.
struct Result {
  int code = -1;
  std::string err;
  std::string out;
};
Result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
           std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace qvn::test
