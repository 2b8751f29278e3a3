/*
 * Drives the Game page's Linux "Add to Steam" button. Drawing it starts a background look for
 * Steam at most once a second, and a press starts the add job. The take_ functions collect both
 * jobs' results on the frame thread. A finished add resets looked_at so Steam is looked for again
 * at once.
 */
#include "launcher/pages/steam_button.h"

#include "common/diagnostic.h"
#include "common/i18n.h"
#include "common/ui/imgui_ext.h"
#include "common/ui/theme.h"

#include <cstdio>
#include <cstdlib>

namespace qvn {
namespace {

std::string home() {
  const char* h = std::getenv("HOME");
  return h ? h : "";
}

}  // namespace

bool take_steam_result(SteamButton& b) {
  const std::optional<steam::Report> r = b.job.take();
  if (!r) return false;
  for (const Text& line : r->lines) diag("steam: %s", line.english().c_str());
  b.outcome = r->summary;
  b.outcome_ok = r->exit_code == 0;
  b.looked_at = -1;  // look again now
  return true;
}

bool take_steam_look(SteamButton& b) {
  const std::optional<SteamButton::Look> r = b.look.take();
  // False both when no look finished and when it matched what is shown, so only a change counts.
  if (!r || (r->found == b.found && r->running == b.running)) return false;
  b.found = r->found;
  b.running = r->running;
  return true;
}

void draw_steam_button(SteamButton& b, ui::PageContext& ctx, const std::string& dump, double now_s) {
#if defined(__linux__)
  // looked_at is set only when start accepts the job, so a refused start is tried again on the
  // next draw.
  if ((b.looked_at < 0 || now_s - b.looked_at >= 1.0) && !b.look.busy() &&
      b.look.start([](const std::atomic<bool>&) {
        SteamButton::Look l;
        l.found = !steam::find_installations(home()).empty();
        l.running = l.found && steam::steam_running();
        return l;
      }))
    b.looked_at = now_s;
  if (!b.found) return;
  const bool busy = b.job.busy();
  ImGui::Dummy({0, 6 * ctx.s});
  ImGui::BeginDisabled(b.running || busy);
  if (imx::button(busy ? trl("Adding to Steam...###steam") : trl("Add to Steam###steam"))) {
    b.outcome = {};
    (void)b.job.start([dump](const std::atomic<bool>&) {
      return steam::add_to_steam(home(), steam::launcher_path(), steam::make_artwork(dump));
    });
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (b.running) ui::wrapped_text(kWarn, tr(steam::kSteamRunning));
  else ui::wrapped_text(kDim, tr("Puts the game into Steam's library and game mode, with your dump's artwork."));
#else
  (void)b, (void)ctx, (void)dump, (void)now_s;
#endif
}

void steam_status(const SteamButton& b, const launcher::Game& game, launcher::StatusLine& line) {
  // A running game, an error or a failure keeps its own status line; the outcome shows only while
  // the game is idle.
  if (b.outcome.empty() || game.pid != 0 || !game.error.empty() || game.failed) return;
  line = {};
  line.text = b.outcome;
  line.tone = b.outcome_ok ? Tone::kGood : Tone::kBad;
}

}  // namespace qvn
