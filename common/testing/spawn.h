// Processes for whole-program and network tests: started with posix_spawn in a process group of
// their own (so a test can end them with everything they forked), waited for with a bound.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace qvn::test {

// Changes to this process's environment for a child: a name with a value sets it, a name with
// an empty value removes it.
using EnvChanges = std::map<std::string, std::string>;

struct SpawnFiles {
  std::string out;  // standard output; empty: /dev/null
  std::string err;  // standard error; empty: the same file as standard output
};

// Starts `argv` (argv[0] looked up in PATH when it has no slash) with standard input from
// /dev/null; its pid, or -1 when it could not be started.
int spawn_process(const std::vector<std::string>& argv, const EnvChanges& env, const SpawnFiles& files);

// Waits for `pid` within `limit`; its exit code (128 + the signal when a signal ended it), or -1
// when it is still running then. 255 when it is no child of this process.
int wait_bounded(int pid, std::chrono::milliseconds limit);

// Ends the process group `pid` leads: SIGTERM, then SIGKILL when it has not ended within
// `grace`; its exit code as wait_bounded gives it.
int stop_group(int pid, std::chrono::milliseconds grace = std::chrono::seconds(5));

// Runs `argv` to its end within `limit`; its exit code, or -1 when it had to be killed.
int run_command(const std::vector<std::string>& argv, const SpawnFiles& files,
                std::chrono::milliseconds limit = std::chrono::seconds(60), const EnvChanges& env = {});

}  // namespace qvn::test
