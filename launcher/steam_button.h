// "Add to Steam" on the Game page (Linux): shown when a Steam installation is found, greyed
// with the reason while Steam runs; the outcome goes to the status line.
#pragma once

#include "common/job.h"
#include "launcher/run/play.h"
#include "launcher/steam_library.h"

#include <string>

namespace qvn {

struct App;

struct SteamButton {
  double looked_at = -1;  // SDL seconds of the last look for Steam; negative: not yet
  bool found = false;     // a Steam installation is there
  bool running = false;   // a process named steam runs
  std::string outcome;    // the last press's summary; empty when none is to be shown
  bool outcome_ok = true;
  // The artwork is made and the lists are written on a worker: a fraction of a second that
  // the window keeps drawing through.
  Job<steam::Report> job;
  bool waiting = false;   // the job's result has not been taken yet
};

// The button row, at the foot of the Game page. Looks for Steam at most once a second; takes
// the finished job's result.
void draw_steam_button(App& app);
// While the game is not running and has nothing to report, the last outcome replaces the
// status line.
void steam_status(const App& app, launcher::StatusLine& line);

}  // namespace qvn
