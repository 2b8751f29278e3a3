// The first-run build's progress, inferred from the run log the start script writes.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "launcher/run/log_lines.h"

namespace qvn::launcher {

struct Game;

struct PlayProgress {
  int step = 0;           // 1..3 while a build step is recognised, else 0
  int steps = 3;
  Text label;             // empty when step is 0
  float fraction = -1.0f; // done / total of the current build, -1 without a counter
  bool operator==(const PlayProgress&) const = default;
};

// A build counter line "[done/total]...": 1 to 7 digits each, total > 0 and >= done.
// Leaves the outputs alone when the line is not one.
bool ninja_progress(std::string_view line, int& done, int& total);

// The text of the build step the latest recognised line announces; empty when the latest one
// starts the game itself, or when no line is recognised.
std::string play_phase(const std::vector<std::string>& lines);

// The step, its label and the fraction for the kept step lines and the last counter line.
PlayProgress play_progress(const std::vector<std::string>& lines, const std::string& counter);

// One read of the run log: the last 40 step lines and the last counter line printed after
// the latest of them. An unreadable log gives no step.
PlayProgress read_progress(const std::string& log_path);

inline constexpr int kStepLines = 40;
inline constexpr double kProgressReadInterval = 0.5;  // seconds

// read_progress for a log that grows between reads: each read costs only what was appended
// since the last one, and a log that was replaced or truncated is read again from its start.
class ProgressReader {
 public:
  PlayProgress read(const std::string& log_path);

 private:
  void take(std::string_view line, std::deque<std::string>& kept, std::string& counter) const;

  LogFollower follower_;
  std::deque<std::string> kept_;  // the last kStepLines step lines
  std::string counter_;           // the last counter line after the latest step line
};

// What the status line shows while the game runs, re-read at most twice a second.
struct ProgressState {
  PlayProgress shown;
  double last_read = -1.0;  // `now` of the last read, -1 when none
  ProgressReader reader;
};

// Resets the state when no game runs; otherwise re-reads the log when at least half a second
// passed since the last read. `now` is SDL's clock in seconds (the frame loop's `now_s`).
const PlayProgress& update_progress(ProgressState& st, const Game& g, const std::string& log_path,
                                    double now);

}  // namespace qvn::launcher
