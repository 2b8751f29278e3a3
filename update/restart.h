// Starting a new launcher without stranding the player: the file an update (or a step back)
// replaces is kept beside it as the one previous version, and the new launcher must say within
// a bound that it runs (its first frame drawn) before the old one ends. If it exits or stays
// silent, the kept file is put back and the old launcher carries on.
//
// The new launcher gets one end of a socket pair as descriptor 3 and "--ready-fd 3"; it writes
// one byte there once its first frame is on screen (a build that does not know the option
// counts as one that did not start).
//
// Threads: all calls are made from one thread. `Starting` never waits: its calls take no more
// than a few system calls (a new launcher that is killed is reaped by a later poll). The file
// operations (swap_in, put_back, console_go_back) copy a whole AppImage with fsync where the
// file system has no hard links, which takes seconds on a slow disk: the Update page runs them
// on a Job, never on a frame.
#pragma once

#include "common/deadline.h"
#include "common/result.h"
#include "common/text.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace qvn::update {

// How long a new launcher may take to draw its first frame. QVN_UPDATE_START_MS sets another
// bound (tests).
inline constexpr std::chrono::seconds kStartBound{20};
std::chrono::milliseconds start_bound();
// How long a new launcher that came up stays on probation: ending by a crash or a non-zero exit
// before then puts the build it replaced back; quitting cleanly or running this long passes.
// QVN_UPDATE_PROBATION_MS sets another bound (tests).
inline constexpr std::chrono::seconds kProbation{30};
std::chrono::milliseconds probation_bound();
// The descriptor the new launcher finds the ready pipe on.
inline constexpr int kReadyFd = 3;

// The version kept beside the AppImage: its file and its version ("1.2").
struct Previous {
  std::string path;
  std::string version;
};

// The kept file's name for `target` and the version it holds: "DIR/NAME.previous-v1.2.AppImage"
// for "DIR/NAME.AppImage", "DIR/NAME.previous-v1.2" for a name without that ending.
std::string previous_path(const std::string& target, std::string_view version);
// The version kept beside `target`, when there is one (the first found when, against the rule,
// there are several). A version is digits and dots.
bool find_previous(const std::string& target, Previous* out);

// Puts `replacement` in the place of `target` with one rename, keeping `target` first as
// previous_path(target, version) (a hard link, or a copy where the file system has none).
// Every other kept version of `target` is removed afterwards, so one previous version stays.
// Done with *kept set; on a failure `target` is untouched (the replacement too).
Status swap_in(const std::string& replacement, const std::string& target, std::string_view version,
               std::string* kept);
// Puts the kept file back over `target` (one rename).
Status put_back(const std::string& kept, const std::string& target);

// The command line's way back ("--go-back"): puts the build kept beside `appimage` (the running
// AppImage; empty when not running from one) back in its place with swap_in, the running build
// (`version`) kept beside it in turn. One line to `out` (0) or `err` (2: nothing kept, or failed).
int console_go_back(const std::string& appimage, std::string_view version, std::FILE* out, std::FILE* err);

// A new launcher on its way up.
class Starting {
 public:
  enum class State { kIdle, kWaiting, kStarted, kFailed };

  Starting() = default;
  ~Starting();
  Starting(const Starting&) = delete;
  Starting& operator=(const Starting&) = delete;

  // Starts `program` with `args` and "--ready-fd 3": the same environment and standard
  // streams, every other descriptor closed. A `probation` above zero keeps watching it that
  // long after it came up.
  // `now` is the time the bound counts from (tests pass a clock of their own, to poll with).
  Status start(const std::string& program, const std::vector<std::string>& args,
               std::chrono::milliseconds bound = kStartBound,
               std::chrono::milliseconds probation = std::chrono::milliseconds(0),
               std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Looks without waiting. kStarted once the new launcher has said it runs and, with a
  // probation, then quit cleanly or ran past it; kFailed when it ended first (on probation: by
  // a signal or a non-zero exit) or stayed silent past the bound (then it is killed), with
  // *why: "it exited with code 3", "it was ended by signal 11 (Segmentation fault)", "it showed
  // no window within 20 s". kIdle when nothing was started. `now`: the clock start was given.
  State poll(Text* why, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  bool waiting() const { return pid_ > 0; }
  // It came up and is on probation now (its own window shows; this launcher's need not).
  bool on_probation() const { return pid_ > 0 && on_probation_; }
  // The last start came up before it failed (it failed on probation).
  bool came_up() const { return came_up_; }

 private:
  void finish();
  // Reaps a new launcher killed at the bound once it has ended, without waiting.
  void reap_killed();
  // How long a new launcher that closed the ready pipe without a word has to end before it is
  // killed.
  static constexpr std::chrono::milliseconds kClosedGrace{500};
  pid_t pid_ = -1;
  pid_t killed_ = -1;  // killed at the bound and not reaped yet
  bool closed_ = false;  // the ready pipe closed without a word
  Deadline closed_until_;
  int fd_ = -1;
  Deadline until_;
  std::chrono::milliseconds bound_{};
  std::chrono::milliseconds probation_{};
  bool on_probation_ = false;
  bool came_up_ = false;
};

// In the new launcher: tells the launcher that started it that its first frame is drawn, once;
// `fd` is set to -1. A descriptor that is no socket is left alone.
void signal_ready(int& fd);

}  // namespace qvn::update
