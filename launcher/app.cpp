// What the shell does with the launcher's state: PLAY, STOP and the dump check.
#include "launcher/app.h"

#include "common/i18n.h"
#include "launcher/pages/page_table.h"

#include <cstdio>

namespace qvn {

App::App() { add_page_jobs(*this); }

bool App::busy() const { return jobs.any_busy() || pages_busy(*this); }

bool App::dump_complete() const { return qvn::dump_complete(game_page.rows); }

bool App::capturing_binding() const { return page_taking_keys(*this) != nullptr; }

// No PLAY while an update is downloading or waits for the restart: it replaces the game too.
bool App::play_possible() const {
  const update::JobView& u = update_page.job.view();
  return launcher::play_possible(game, dump_complete(), u.downloading || u.installed);
}

void App::press_play() {
  if (!play_possible()) return;
  game_page.save_error = {};
  game_page.steam.outcome = {};
  // Settings that cannot be written do not stop the start (the game gets them all the same).
  write_settings(*this);
  launcher::PlayResult r = launcher::press_play(game, settings, paths, game_page.bad_saves);
  if (r != launcher::PlayResult::kSaveProblem) return;
  game_page.good_copies = launcher::good_copies(paths, launcher::save_folder(settings, paths), game_page.bad_saves);
  game_page.open_save_problem = true;
}

void App::stop_game() { launcher::request_stop(game); }

void App::check_dump() { qvn::check_dump(game_page, settings); }

void write_settings(App& app) { (void)app.settings_file.write(app.settings); }

}  // namespace qvn
