// The Game page: the dump folder and its check rows, the status line, PLAY / STOP, the exit
// report and the save-problem dialog, and the dump's pictures.
#pragma once

#include "checks/dump_check.h"
#include "checks/save_check.h"
#include "common/texture.h"
#include "launcher/steam_button.h"

#include <imgui.h>

#include <string>
#include <vector>

namespace qvn {

struct App;

// The Game page's state.
struct GamePage {
  std::string dump_text;            // what the dump field shows (may hold blanks)
  std::vector<Check> rows;          // the dump check of `dump`
  std::string dialog_message;       // notice above the rows
  bool system_dialog_allowed = true;
  std::string pictures_path;        // the dump the pictures were loaded for
  Texture background, icon;
  std::vector<save_check::Result> bad_saves;  // found by PLAY
  std::string save_error;           // the save-problem dialog's error line
  bool open_save_problem = false;   // open "Save file problem" on this frame
  bool open_report = false;         // open "Last run log" on this frame
  SteamButton steam;                // "Add to Steam" (Linux)
};

// Checks `dump` again and keeps the rows.
void check_dump(App& app);
// Loads or drops the dump's background and icon when the dump or its completeness changed.
void update_dump_pictures(App& app);

void draw_game_page(App& app);
void draw_game_status(App& app);
void draw_play_stop(App& app, ImVec2 size);
// The Game page's modal dialogs, drawn on every page.
void draw_game_dialogs(App& app);

}  // namespace qvn
