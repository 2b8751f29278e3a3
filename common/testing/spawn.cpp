/*
 * Starts child processes for tests with an adjusted environment and redirected output, each
 * leading its own process group, and waits on them within a time limit. stop_group and run_command
 * signal the whole group, so the processes it starts go too. Results are the exit status, 128 plus
 * the signal for a killed child, 255 when waitpid fails, and -1 for a spawn failure or timeout.
 */
#include "common/testing/spawn.h"

#include "common/deadline.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace qvn::test {

int spawn_process(const std::vector<std::string>& argv, const EnvChanges& env, const SpawnFiles& files) {
  if (argv.empty()) return -1;
  std::map<std::string, std::string> vars;
  // This copies environ into a sorted map; entries without '=' are dropped.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string kv = *e;
    const std::size_t eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    // An empty value removes the variable, so a variable cannot be passed as empty.
    if (v.empty()) vars.erase(k);
    else vars[k] = v;
  }
  std::vector<std::string> env_text;
  for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (std::string& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  // posix_spawnp wants char*, so mutable copies are kept alive until the spawn returns.
  std::vector<std::string> argv_copy = argv;
  for (std::string& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Standard input is /dev/null, so a child never waits on the terminal.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, files.out.empty() ? "/dev/null" : files.out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Without an error file, standard error goes to the same place as standard output.
  if (files.err.empty()) posix_spawn_file_actions_adddup2(&fa, 1, 2);
  else posix_spawn_file_actions_addopen(&fa, 2, files.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A process group of 0 makes the child lead a new group whose id is its pid, which is why
  // kill(-pid) reaches the whole group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns an error number rather than setting errno.
  return rc == 0 ? pid : -1;
}

int wait_bounded(int pid, std::chrono::milliseconds limit) {
  const Deadline end(Deadline::Clock::now(), limit);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // A signal death maps to 128 plus the signal, so SIGKILL (9) gives 137.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // This also covers a pid that is not a child of this process.
    if (r < 0) return 255;
    if (end.expired(Deadline::Clock::now())) return -1;
    // The wait polls every 5 ms until the deadline passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int stop_group(int pid, std::chrono::milliseconds grace) {
  ::kill(-pid, SIGTERM);
  int rc = wait_bounded(pid, grace);
  if (rc < 0) {
    ::kill(-pid, SIGKILL);
    // If the group still has not been reaped after SIGKILL, -1 is returned.
    rc = wait_bounded(pid, std::chrono::seconds(5));
  }
  return rc;
}

int run_command(const std::vector<std::string>& argv, const SpawnFiles& files, std::chrono::milliseconds limit,
                const EnvChanges& env) {
  const int pid = spawn_process(argv, env, files);
  if (pid < 0) return -1;
  const int rc = wait_bounded(pid, limit);
  // A timeout still returns -1. The kill and the bounded wait only reap the group so that nothing
  // is left running.
  if (rc < 0) {
    ::kill(-pid, SIGKILL);
    wait_bounded(pid, std::chrono::seconds(5));
  }
  return rc;
}

}  // namespace qvn::test
