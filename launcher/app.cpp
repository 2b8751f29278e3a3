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

// No PLAY while an update is downloading or waits for the restart: it replaces the game too;
// nor while the last press is still checking the saves.
bool App::play_possible() const {
  const update::JobView& u = update_page.job.view();
  return launcher::play_possible(game, dump_complete(), u.downloading || u.installed) &&
         !game_page.checking.busy();
}

void App::press_play() {
  if (!play_possible()) return;
  game_page.save_error = {};
  game_page.steam.outcome = {};
  // Settings that cannot be written do not stop the start (the game gets them all the same).
  // The file is replaced (and synced) only when it does not hold them already.
  (void)settings_file.write(settings, true);
  (void)game_page.checking.start(
      [paths = paths, folder = launcher::save_folder(settings, paths)](const std::atomic<bool>&) {
        return launcher::check_for_play(paths, folder);
      });
}

bool App::game_on_its_way() const {
  return !game_running() && (launcher::start_under_way(game) || game_page.checking.busy());
}

bool App::take_play_check() {
  std::optional<launcher::PlayCheck> c = game_page.checking.take();
  if (!c) return false;
  // Started meanwhile by another way ("Restore it and play").
  if (launcher::start_under_way(game)) return true;
  if (launcher::play_checked(game, settings, paths, *c) != launcher::PlayResult::kSaveProblem) return true;
  game_page.bad_saves = std::move(c->bad);
  game_page.good_copies = std::move(c->good_copies);
  game_page.open_save_problem = true;
  return true;
}

void App::stop_game() { launcher::request_stop(game); }

void App::check_dump() { qvn::check_dump(game_page, settings); }

void write_settings(App& app) { (void)app.settings_file.write(app.settings); }

}  // namespace qvn
