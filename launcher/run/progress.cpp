/*
 * Turns the start script's run log into the status line's build progress. ProgressReader hands
 * each newly appended log line to take, which keeps the last kStepLines traced or script-prefixed
 * lines and only the counter line printed after the latest of them. play_phase scans those kept
 * lines newest first for a recognised step. play_progress maps that phase to step 1 to 3 with a
 * label and, when the counter parses, a fraction. update_progress re-reads at most every
 * kProgressReadInterval seconds and resets the whole state, reader included, once no game runs.
 */
#include "launcher/run/progress.h"

#include "common/i18n.h"
#include "common/platform.h"
#include "launcher/run/game.h"
#include "launcher/run/log_lines.h"

namespace qvn::launcher {

using platform::kPlatform;

static bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
static bool has(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

// Reads 1 to 7 digits at `i`; false for none or more than seven.
static bool digits(std::string_view s, size_t& i, int& value) {
  size_t start = i;
  long v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    // The check comes before the eighth digit is added, so at most seven digits reach v: the value
    // stays at or below 9,999,999 and fits an int, while "12345678" fails.
    if (i - start == 7) return false;
    v = v * 10 + (s[i] - '0');
    ++i;
  }
  if (i == start) return false;
  value = static_cast<int>(v);
  return true;
}

bool ninja_progress(std::string_view line, int& done, int& total) {
  // Five characters is the shortest counter, "[1/1]".
  if (line.size() < 5 || line[0] != '[') return false;
  size_t i = 1;
  int d = 0, t = 0;
  if (!digits(line, i, d)) return false;
  // The '/' must be followed by at least one more character for the total.
  if (i + 1 >= line.size() || line[i] != '/') return false;
  ++i;
  if (!digits(line, i, t)) return false;
  if (i >= line.size() || line[i] != ']') return false;
  // A zero total or done above total is rejected, so play_progress never divides by zero and the
  // fraction stays within 0 to 1.
  if (t <= 0 || t < d) return false;
  done = d;
  total = t;
  return true;
}

static bool traced(std::string_view l) { return starts_with(l, "+ "); }
static bool starts_game(std::string_view l) {
  // Build commands and cmake lines also mention qvn_run, so they are excluded here; otherwise a
  // build would look like the game starting.
  return traced(l) && has(l, "qvn_run ") && !has(l, "--build") && !has(l, "cmake");
}
static bool builds(std::string_view l, std::string_view target) {
  return traced(l) && has(l, "--build") && has(l, target);
}
static bool recompiles(std::string_view l) {
  return starts_with(l, std::string(kPlatform.script_prefix) + " recompiling");
}

std::string play_phase(const std::vector<std::string>& lines) {
  // Newest first: the first recognised line decides, so a game-start line printed after the build
  // lines gives an empty phase.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view l = *it;
    if (starts_game(l)) return "";
    if (builds(l, "--target qvn_run"))
      return "Building the game for this " + std::string(kPlatform.machine_word) + "...";
    if (recompiles(l)) return "Recompiling your game (first run only, a few minutes)...";
    if (builds(l, "--target qvn_recompile")) return "Preparing the recompiler...";
  }
  return "";
}

PlayProgress play_progress(const std::vector<std::string>& lines, const std::string& counter) {
  PlayProgress p;
  std::string phase = play_phase(lines);
  if (phase.empty()) return p;
  // The step is chosen by the English prefix of play_phase's text, so those strings and these
  // prefixes must stay in step.
  if (starts_with(phase, "Preparing")) {
    p.step = 1;
    p.label = tr_text("Step 1 of 3: preparing the recompiler");
  } else if (starts_with(phase, "Recompiling")) {
    p.step = 2;
    p.label = tr_text("Step 2 of 3: recompiling your game (first run only)");
  } else {
    p.step = 3;
    const std::string machine(kPlatform.machine_word);
    if (has(counter, "/gen/eboot_") || has(counter, "/gen/libc_"))
      p.label = tr_text("Step 3 of 3: building your game's code, the slowest part");
    else
      // TRANSLATORS: %s is the machine's word ("PC" or "Mac")
      p.label = tr_text("Step 3 of 3: building the game for this %s", machine);
  }
  int done = 0, total = 0;
  // Step 2 never shows a fraction. Example: counter "[250/1000] ..." gives 0.25 and appends
  // "(250/1000)" to the label.
  if (p.step != 2 && ninja_progress(counter, done, total)) {
    p.fraction = static_cast<float>(done) / static_cast<float>(total);
    p.label = Text::layout("%s (%d/%d)", p.label, done, total);
  }
  return p;
}

void ProgressReader::take(std::string_view line, std::deque<std::string>& kept,
                          std::string& counter) const {
  // A new step line clears the counter, so a counter from an earlier step is never shown under a
  // later one.
  if (starts_with(line, "+ ") || starts_with(line, kPlatform.script_prefix)) {
    kept.emplace_back(line);
    if (kept.size() > static_cast<size_t>(kStepLines)) kept.pop_front();
    counter.clear();
    return;
  }
  int done, total;
  // Lines that are neither step lines nor counters are dropped.
  if (ninja_progress(line, done, total)) counter.assign(line);
}

PlayProgress ProgressReader::read(const std::string& log_path) {
  const bool readable = follower_.read_new(
      log_path,
      [&] {
        // Kept lines and counter are emptied before the log is read again from its start.
        kept_.clear();
        counter_.clear();
      },
      [&](std::string_view line) { take(line, kept_, counter_); });
  // An unreadable log gives the default PlayProgress: step 0, empty label.
  if (!readable) return {};
  // A last line without its "\n" yet counts for this read, as it does for a whole-file read,
  // and is taken for good once it ends.
  if (const std::string& last = follower_.pending(); !last.empty()) {
    // Copies, so the unfinished line counts for this read only; once it ends, the line callback
    // takes it into kept_ for good.
    std::deque<std::string> kept = kept_;
    std::string counter = counter_;
    take(last, kept, counter);
    return play_progress({kept.begin(), kept.end()}, counter);
  }
  return play_progress({kept_.begin(), kept_.end()}, counter_);
}

PlayProgress read_progress(const std::string& log_path) { return ProgressReader().read(log_path); }

const PlayProgress& update_progress(ProgressState& st, const Game& g, const std::string& log_path,
                                    double now) {
  // Resetting also replaces the reader, so the next game's log is followed from scratch.
  if (g.pid == 0) {
    st = ProgressState{};
    return st.shown;
  }
  // last_read below zero means no read yet. Example: last_read 1.0 and now 1.2 returns the cached
  // progress.
  if (st.last_read >= 0 && now - st.last_read < kProgressReadInterval) return st.shown;
  st.shown = st.reader.read(log_path);
  st.last_read = now;
  return st.shown;
}

}  // namespace qvn::launcher
