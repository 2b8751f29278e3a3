// The Game page: the dump folder and its check rows, the status line, the exit report and the
// save-problem dialog, and the dump's pictures. The shell draws PLAY / STOP beside the status line
// and acts on what the page asks of it (a folder to choose).
//
// Threads: everything here is called on the frame thread. check_dump reads the dump's tables
// (a few milliseconds); update_dump_pictures decodes two pictures when the dump changes; the
// rest reads no file. PLAY's check of the saves runs on `checking`, the restore of the
// save-problem dialog on `restoring`; the start itself and the records of the saves run on the
// Game's jobs (launcher/run/play.h).
#pragma once

#include "checks/dump_check.h"
#include "checks/save_check.h"
#include "common/settings.h"
#include "common/texture.h"
#include "common/ui/widgets.h"
#include "launcher/pages/steam_button.h"
#include "launcher/run/play.h"

#include <SDL3/SDL_video.h>

#include <string>
#include <string_view>
#include <vector>

namespace qvn {

// What the status bar shows that changes without an event (the game's state, the build's progress
// read from its log) and the game's record behind it: a frame is drawn when it differs from what
// the last drawn frame showed.
struct GameShown {
  launcher::StatusLine line;
  int pid = 0;
  bool stopping = false;
  bool tail_ready = false;
  bool operator==(const GameShown& o) const;
};

// The Game page's state.
struct GamePage {
  std::string dump_text;            // what the dump field shows (may hold blanks)
  std::vector<Check> rows;          // the dump check of `dump`
  std::string dialog_message;       // notice above the rows (English: translated where shown)
  bool system_dialog_allowed = true;
  std::string pictures_path;        // the dump the pictures were loaded for
  Texture background, icon;
  std::vector<save_check::CheckedSave> bad_saves;  // found by PLAY
  std::vector<launcher::GoodCopy> good_copies;  // one per bad save: its copy in the save history
  Text save_error;                  // the save-problem dialog's error line
  bool open_save_problem = false;   // open "Save file problem" on this frame
  bool open_report = false;         // open "Last run log" on this frame
  ImGuiID show_log_item = 0;        // the status line's "Show log" as drawn last; 0: not shown
  bool focus_show_log = false;      // the pad's Down gives "Show log" the focus on this frame
  int log_to_end = 0;               // frames the log's text is still to be scrolled to its last line
  Text log_open_error;              // why "Open log" could not open the log; empty: none
  SteamButton steam;                // "Add to Steam" (Linux)
  // "Restore it and play": the good copies put back on a worker; take_restoration starts the
  // game once they are, and closes the dialog.
  Job<launcher::Restoration> restoring;
  // PLAY's check and reading of the saves (App::press_play; App::take_play_check hands it back).
  Job<launcher::PlayCheck> checking;
  bool close_save_problem = false;  // close "Save file problem" on this frame
  GameShown drawn;                  // what the status bar showed on the last drawn frame
  bool log = false;                 // the input log: each dump check says so on standard error
};

// What the Game page works on besides its own state and the settings: the game process and the
// files around it, owned by the shell.
struct GameView {
  launcher::Game& game;
  const launcher::PlayPaths& paths;
  launcher::ProgressState& progress;
  double now_s = 0;  // seconds of SDL's clock at this pass of the frame loop
  const Text& settings_problem;  // a failed write of launcher.ini, for the status line
};

// What the page asks of the shell.
enum class GameRequest {
  kNone,
  kBrowse,    // "Browse...": choose the dump folder
  kShowGame,  // the status line was clicked: show the Game page
};

// The hand-back of `restoring`, on the frame thread: with every bad save restored the game's
// start is asked for and the dialog closes, else the dialog says what is still wrong. True when
// it took a result.
bool take_restoration(GamePage& page, const Settings& settings, const GameView& view);

// Checks `settings.dump` again and keeps the rows; with `page.log`, says so ("launcher: dump
// checked: FOLDER (complete)").
void check_dump(GamePage& page, const Settings& settings);
// Loads or drops the dump's background and icon when the dump or its completeness changed.
void update_dump_pictures(GamePage& page, const Settings& settings, SDL_Window* window);

// The status line as it shows now: the game and its build, a failed start or run, the dump check,
// "Add to Steam"'s outcome and a failed write of the settings.
launcher::StatusLine game_status_line(const GamePage& page, const GameView& view);
// On every pass of the frame loop: the status bar shows something else now than on the last drawn
// frame, which note_game_drawn notes after each frame.
bool game_shown_changed(const GamePage& page, const GameView& view);
void note_game_drawn(GamePage& page, const GameView& view);
// The status line's bar moves by itself (a build step of unknown length).
bool game_status_moving(const GamePage& page);
// The pad's Down left a page for the side bar or PLAY: the status line's "Show log", when it is
// shown, takes the focus on the next frame instead. False when it is not shown.
bool focus_show_log_instead(GamePage& page);

[[nodiscard]] GameRequest draw_game_page(GamePage& page, ui::PageContext& ctx, Settings& settings,
                                         const GameView& view);
// The status line under every page (with "Show log" and the build's progress bar).
[[nodiscard]] GameRequest draw_game_status(GamePage& page, ui::PageContext& ctx, const GameView& view);
// The Game page's modal dialogs, drawn on every page.
void draw_game_dialogs(GamePage& page, ui::PageContext& ctx, const Settings& settings, const GameView& view);

}  // namespace qvn
