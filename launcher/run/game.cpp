#include "launcher/run/game.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/i18n.h"
#include "launcher/run/game_command.h"
#include "launcher/run/log_lines.h"

extern char** environ;

namespace qvn::launcher {

int spawn_game(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& log_path, const std::string& cwd, int& pid) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  // The log is always a fresh regular file: a symbolic link or a FIFO in its place is removed
  // rather than followed (a link would truncate its target, a FIFO would stall the start), and
  // the open refuses to follow a link that appears meanwhile.
  struct stat st {};
  if (::lstat(log_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    ::unlink(log_path.c_str());

  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // Descriptors other code opened without close-on-exec must not leak into the game either.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());

  // Own process group; default signal dispositions and an empty mask, so that a signal the
  // launcher ignores or blocks (SIGPIPE, SIGTERM) still reaches the game.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  pid_t child = 0;
  int err = posix_spawn(&child, args[0], &fa, &attr, args.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (err == 0) pid = child;
  return err;
}

Spawned start_process(const Settings& s, const std::string& user_dir, const std::string& log_path) {
  Spawned out;
  StartCommand cmd = build_start_command(s);
  if (!cmd.error.empty()) {
    out.error = cmd.error;
    return out;
  }
  int err = spawn_game(cmd.argv, game_environment(s, user_dir, environ), log_path, exe_dir(), out.pid);
  if (err != 0) {
    out.pid = 0;
    out.error = tr_text("cannot start qvn_run: %s (log %s)", std::strerror(err), log_path);
  }
  return out;
}

bool adopt_game(Game& g, Spawned&& started) {
  if (started.pid == 0) {
    g.error = std::move(started.error);
    return false;
  }
  g.pid = started.pid;
  g.stopping = false;
  g.failed = false;
  g.tail.clear();
  g.tail_ready = false;
  g.error = {};
  return true;
}

bool start_game(Game& g, const Settings& s, const std::string& user_dir, const std::string& log_path) {
  return adopt_game(g, start_process(s, user_dir, log_path));
}

unsigned exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<unsigned>(WEXITSTATUS(status));
  int low = status & 0x7f;
  return low == 0x7f ? 1u : 128u + static_cast<unsigned>(low);
}

std::vector<std::string> read_tail(const std::string& path, int keep) {
  return keep > 0 ? last_lines(path, static_cast<size_t>(keep)) : std::vector<std::string>{};
}

void poll_game(Game& g, const std::string& log_path, Deadline::Clock::time_point now) {
  if (g.pid == 0) return;
  int status = 0;
  pid_t r = waitpid(g.pid, &status, WNOHANG);
  if (r == 0 || (r < 0 && errno == EINTR)) {
    if (g.stopping && g.kill_at.expired(now)) kill(-g.pid, SIGKILL);
    return;
  }
  if (r < 0) {
    // Not our child any more (reaped elsewhere): nothing is known about how it ended.
    g.pid = 0;
    g.stopping = false;
    return;
  }
  g.exit_code = exit_code_of(status);
  g.pid = 0;
  if (g.exit_code == 0) {
    g.failed = false;
    g.stopping = false;
    return;
  }
  bool asked = g.stopping;
  g.failed = !asked;
  g.stopping = false;
  if (asked) return;
  g.tail = read_tail(log_path);
  g.tail_ready = true;
}

void request_stop(Game& g, Deadline::Clock::time_point now) {
  if (g.pid == 0 || g.stopping) return;
  g.stopping = true;
  g.kill_at = Deadline(now, g.kill_after);
  kill(-g.pid, SIGTERM);
}

}  // namespace qvn::launcher
