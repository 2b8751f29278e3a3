// "Add to Steam" on the Game page (Linux): shown when a Steam installation is found, greyed
// with the reason while Steam runs; the outcome goes to the status line.
//
// Threads: every function here is called on the frame thread and returns at once. The look for
// Steam (its folders and a scan of /proc for a process named steam) and the adding itself (the
// artwork made, Steam's lists written) run on the button's two Jobs; their hand-backs,
// take_steam_look and take_steam_result, are registered with the launcher's job registry.
#pragma once

#include "common/job.h"
#include "common/ui/widgets.h"
#include "launcher/run/play.h"
#include "launcher/steam/steam_library.h"

#include <string>

namespace qvn {

struct SteamButton {
  double looked_at = -1;  // SDL seconds of the last look for Steam started; negative: not yet
  bool found = false;     // a Steam installation is there
  bool running = false;   // a process named steam runs
  struct Look {
    bool found = false;
    bool running = false;
  };
  Job<Look> look;         // the look for Steam, at most once a second while the button is drawn
  Text outcome;           // the last press's summary; empty when none is to be shown
  bool outcome_ok = true;
  // The artwork is made and the lists are written on a worker: a fraction of a second that
  // the window keeps drawing through.
  Job<steam::Report> job;
};

// Takes the finished job's result (its lines go to standard error in English, its summary to the
// status line); called once a frame whatever page is shown. True when a result was taken.
bool take_steam_result(SteamButton& b);
// Takes the finished look for Steam; true when what the button shows changed.
bool take_steam_look(SteamButton& b);
// The button row, at the foot of the Game page. Looks for Steam at most once a second.
void draw_steam_button(SteamButton& b, ui::PageContext& ctx, const std::string& dump, double now_s);
// While the game is not running and has nothing to report, the last outcome replaces the
// status line.
void steam_status(const SteamButton& b, const launcher::Game& game, launcher::StatusLine& line);

}  // namespace qvn
