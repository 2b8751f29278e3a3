// What the shell does with the launcher's state: PLAY, STOP and the dump check.
#include "launcher/app.h"

#include "common/i18n.h"

#include <cstdio>

namespace qvn {

App::App() {
  jobs.add(online_page.conn_test.job, [this] { return online_page.conn_test.job.take().has_value(); });
  jobs.add(online_page.friends.job(), [this] { return online_page.friends.take(); });
  jobs.add(report_page.bug.job(), [this] { return net::take_bug_result(report_page); });
  jobs.add(update_page.job.job(), nullptr);  // update_frame takes it with the download's progress
  jobs.add(game_page.steam.job, [this] { return take_steam_result(game_page.steam); });
}

// No PLAY while an update is downloading or waits for the restart: it replaces the game too.
bool App::play_possible() const {
  const update::JobView& u = update_page.job.view();
  return launcher::play_possible(game, dump_complete(), u.downloading || u.installed);
}

void App::press_play() {
  if (!play_possible()) return;
  game_page.save_error.clear();
  game_page.steam.outcome = {};
  std::string settings_error;
  launcher::PlayResult r = launcher::press_play(game, settings, paths, game_page.bad_saves, settings_error);
  settings_problem = settings_error.empty() ? Text() : tr_text("Settings not saved: %s", settings_error);
  if (!settings_problem.empty()) std::fprintf(stderr, "launcher: %s\n", settings_problem.english().c_str());
  if (r != launcher::PlayResult::kSaveProblem) return;
  game_page.good_copies = launcher::good_copies(paths, launcher::save_folder(settings, paths), game_page.bad_saves);
  game_page.open_save_problem = true;
}

void App::stop_game() { launcher::request_stop(game); }

void App::check_dump() { qvn::check_dump(game_page, settings); }

void write_settings(App& app) {
  std::string error;
  if (save_settings(app.paths.settings, app.settings, &error)) {
    app.settings_problem = {};
    return;
  }
  app.settings_problem = tr_text("Settings not saved: %s", error);
  std::fprintf(stderr, "launcher: %s\n", app.settings_problem.english().c_str());
}

}  // namespace qvn
