/*
 * Draws the Add to Steam row and feeds its outcome to the status line. On Linux, each frame first
 * takes a finished job's report, then rechecks at most once a second for an installation and a
 * running Steam, then draws the button that starts add_to_steam on the job. On any other platform
 * the row draws nothing.
 */
#include "launcher/steam_button.h"

#include "common/ui/widgets.h"
#include "launcher/app.h"
#include "launcher/steam_library.h"

#include <cstdio>
#include <cstdlib>

namespace qvn {
namespace {

std::string home() {
  const char* h = std::getenv("HOME");
  // An unset HOME gives an empty string.
  return h ? h : "";
}

}  // namespace

void draw_steam_button(App& app) {
#if defined(__linux__)
  SteamButton& b = app.game_page.steam;
  // `waiting` is only set by a successful start; clearing it means the result is taken exactly
  // once.
  if (b.waiting && !b.job.running()) {
    b.waiting = false;
    const steam::Report r = *b.job.view().result;
    for (const std::string& line : r.lines) std::fprintf(stderr, "launcher: steam: %s\n", line.c_str());
    b.outcome = r.summary;
    b.outcome_ok = r.exit_code == 0;
    // Forces the check below in this same frame, so the button reflects what the job just wrote.
    b.looked_at = -1;  // look again now
  }
  if (b.looked_at < 0 || app.now_s - b.looked_at >= 1.0) {
    b.looked_at = app.now_s;
    b.found = !steam::find_installations(home()).empty();
    b.running = b.found && steam::steam_running();
  }
  if (!b.found) return;
  ImGui::Dummy({0, 6 * app.s});
  ImGui::BeginDisabled(b.running || b.waiting);
  if (ImGui::Button(b.waiting ? "Adding to Steam...###steam" : "Add to Steam###steam")) {
    b.outcome.clear();
    // The dump path is captured by value so the worker never reads app.settings; the stop flag is
    // ignored.
    b.waiting = b.job.start([dump = app.settings.dump](const std::atomic<bool>&) {
      return steam::add_to_steam(home(), steam::launcher_path(), steam::make_artwork(dump));
    });
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (b.running) ui::wrapped_text(kWarn, steam::kSteamRunning);
  else ui::wrapped_text(kDim, "Puts the game into Steam's library and game mode, with your dump's artwork.");
#else
  (void)app;
#endif
}

void steam_status(const App& app, launcher::StatusLine& line) {
  const SteamButton& b = app.game_page.steam;
  // A running game or a game error keeps the status line.
  if (b.outcome.empty() || app.game_running() || !app.game.error.empty() || app.game.failed) return;
  line = {};
  line.text = b.outcome;
  line.tone = b.outcome_ok ? launcher::Tone::kGood : launcher::Tone::kBad;
}

}  // namespace qvn
