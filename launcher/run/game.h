// The game process: start, stop request, reaping, and the run log's tail after a failed run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "checks/save_history.h"
#include "common/deadline.h"
#include "common/job.h"
#include "common/settings.h"
#include "common/text.h"

namespace qvn::launcher {

inline constexpr int kTailLines = 30;
inline constexpr std::chrono::milliseconds kKillAfter{5000};

// A game process started (start_process), or why none was.
struct Spawned {
  int pid = 0;  // 0: none started
  Text error;   // why not
};

// A start asked for, with what its worker needs (launcher/run/play.h: request and hand-back).
struct StartOrder {
  Settings settings;        // as they were when the start was asked for
  std::string user_dir;
  std::string log;          // the run log
  std::string save_folder;
  // The "before play" record read by PLAY's check; null: the worker reads it. Held by pointer
  // so that handing it on never copies the saves.
  std::shared_ptr<save_history::Capture> before;
  int64_t time = 0;         // when the start was asked for: the record's time when read by the worker
};

// What a start's worker did: the saves read for the "before play" record, then the process
// started (and marked in the save history).
struct Started {
  std::string save_folder;
  std::shared_ptr<save_history::Capture> before;
  Spawned spawned;
};

struct Game {
  int pid = 0;                    // the running game; 0 when none runs
  bool stopping = false;          // a stop was asked and the game has not ended yet
  Deadline kill_at;               // a stopping game's group gets SIGKILL from then on
  std::chrono::milliseconds kill_after = kKillAfter;  // from the stop request to kill_at
  unsigned exit_code = 0;         // code of the last run that ended; 128 + n for signal n
  bool failed = false;            // the last start failed, or the last run ended badly
  std::vector<std::string> tail;  // last run log lines after a failed run, oldest first
  bool tail_ready = false;        // tail just filled: the page opens the exit report once
  Text error;                     // message of the last failed start
  std::string save_folder;        // the save folder the last game was started with
  Text backup_problem;            // why the saves were not backed up at the last start or end
  // The saves being recorded on a worker, one record at a time: empty or why they were not. A
  // record read while another is being written waits in `queued` (oldest first).
  Job<Text> backup;
  std::vector<save_history::Capture> queued;
  // A start on its worker: the "before play" record read (unless PLAY's check read it), the
  // process started. `pid` is set by its hand-back; until then the start is under way.
  Job<Started> starting;
  // The saves read for the "after play" record of the game that just ended, on a worker. A start
  // asked for meanwhile (the game would change the saves) waits in `next_start` and is begun by
  // its hand-back; a record being written never holds a start up.
  Job<std::shared_ptr<save_history::Capture>> ending;
  std::optional<StartOrder> next_start;
};

// Builds the command and the game's environment (game_environment of this process's own, which
// stays unchanged) and starts the start script in its own process group with its output in
// `log_path`. Touches no Game: any thread may call it (the launcher's environment is only read,
// and never changed after start-up). It blocks until the new process has started the script,
// which on a busy machine can take tens of milliseconds: the window's starts call it on a
// worker (launcher/run/play.h).
Spawned start_process(const Settings& s, const std::string& user_dir, const std::string& log_path);

// Takes over the watching of the process start_process started: `pid` set, the last run's
// report, error and stop cleared. False with `error` set when none started (the caller sets
// `failed`). Reads and writes no file.
[[nodiscard]] bool adopt_game(Game& g, Spawned&& started);

// start_process and adopt_game in one blocking call (tests, and callers that may block).
[[nodiscard]] bool start_game(Game& g, const Settings& s, const std::string& user_dir,
                const std::string& log_path);

// Starts `argv` (argv[0] a path, no search) as start_game does, with the environment `env`
// ("NAME=VALUE" entries), output into `log_path`, working folder `cwd`. 0 on success with `pid`
// set, else the errno value.
[[nodiscard]] int spawn_game(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             const std::string& log_path, const std::string& cwd, int& pid);

// Never blocks. Reaps an ended game (exit code, failed, tail), and sends SIGKILL to the group
// of a game asked to stop kill_after ago or longer. `now`: the steady clock (tests pass their own).
void poll_game(Game& g, const std::string& log_path, Deadline::Clock::time_point now = Deadline::Clock::now());

// STOP: SIGTERM to the game's process group once; a second request while stopping does nothing.
void request_stop(Game& g, Deadline::Clock::time_point now = Deadline::Clock::now());

// The last `keep` lines of the file, oldest first; empty when it cannot be read.
std::vector<std::string> read_tail(const std::string& path, int keep = kTailLines);

// The exit code a raw wait status stands for: the exit status, 128 + the signal number, or 1
// for a stop report.
unsigned exit_code_of(int status);

}  // namespace qvn::launcher
