/*
 * Starts the platform's opener program as a child that is not waited for, with standard input from
 * /dev/null, and records its pid in a list kept for the process; reap_helpers, run once per frame,
 * polls that list without blocking so that ended helpers do not linger as zombies.
 */
#include "launcher/opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

#include "launcher/platform.h"

extern char** environ;

namespace qvn {

// Main thread only.
static std::vector<int>& helpers() {
  static std::vector<int> list;
  return list;
}

const std::vector<int>& helper_pids() { return helpers(); }

void open_in_explorer(const std::string& target) {
  const std::string program(platform::kPlatform.opener);
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Descriptors from 3 up are closed in the child, so the helper keeps only standard input, output
  // and error and holds none of the launcher's files or sockets open.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = 0;
  int err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) {
    std::fprintf(stderr, "launcher: %s not found; open %s by hand\n", program.c_str(),
                 target.c_str());
    return;
  }
  helpers().push_back(pid);
}

void reap_helpers() {
  auto& list = helpers();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [](int pid) {
                              int status = 0;
                              // waitpid with WNOHANG gives 0 while the helper runs; a pid (ended)
                              // or -1 (no longer our child) both drop it from the list.
                              return waitpid(pid, &status, WNOHANG) != 0;
                            }),
             list.end());
}

}  // namespace qvn
