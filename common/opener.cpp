/*
 * Starts opener helper programs without waiting for them and keeps their process ids until they
 * are reaped. start_helper spawns a program and records its pid on a static list. The three opener
 * functions only build the arguments and the environment, and report a start that failed.
 * reap_helpers removes the pids of children that have ended.
 */
#include "common/opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/diagnostic.h"
#include "common/platform.h"

extern char** environ;

namespace qvn {

// Main thread only.
static std::vector<int>& helpers() {
  // Made on first use and kept until the process ends.
  static std::vector<int> list;
  return list;
}

const std::vector<int>& helper_pids() { return helpers(); }

bool start_helper(const std::vector<std::string>& args, char* const* envp) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Descriptors from 3 up are closed in the child, so only standard input (the /dev/null above),
  // output and error reach the helper.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = 0;
  // A nonzero result is an error number; no pid is then recorded.
  int err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) return false;
  helpers().push_back(pid);
  return true;
}

void open_in_explorer(const std::string& target) {
  const std::string program(platform::kPlatform.opener);
  if (!start_helper({program, target}, environ)) diag("%s not found; open %s by hand", program.c_str(), target.c_str());
}

Status try_open_in_explorer(const std::string& target) {
  const std::string program(platform::kPlatform.opener);
  if (start_helper({program, target}, environ)) return {};
  return Failure{program + " is not installed: open " + target + " by hand"};
}

void open_steam_keyboard_at(int x, int y, int height, bool multiline) {
  char url[160];
  std::snprintf(url, sizeof url, "steam://open/keyboard?XPosition=%d&YPosition=%d&Width=1&Height=%d&Mode=%d", x, y,
                height < 1 ? 1 : height, multiline ? 1 : 0);
  std::vector<char*> env;
  // Copies only the pointers, leaving out each entry that starts with the 11 characters of
  // "LD_PRELOAD=".
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.push_back(*e);
  env.push_back(nullptr);
  const std::string program(platform::kPlatform.opener);
  if (!start_helper({program, url}, env.data())) diag("cannot start %s", program.c_str());
}

void reap_helpers() {
  auto& list = helpers();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](int pid) {
                              int status = 0;
                              // 0 while the child still runs keeps it on the list; its pid once it
                              // has ended, or -1 when it is no child, drops it.
                              return waitpid(pid, &status, WNOHANG) != 0;
                            }),
             list.end());
}

}  // namespace qvn
