// The launcher's state for one run, owned by the frame loop, and the entry point.
#pragma once

#include "checks/dump_check.h"
#include "checks/save_check.h"
#include "controls/bindings.h"
#include "controls/editor.h"
#include "controls/pad_setup.h"
#include "launcher/cli.h"
#include "launcher/input.h"
#include "launcher/pages.h"
#include "launcher/run/play.h"
#include "net/identity.h"
#include "launcher/script.h"
#include "launcher/settings.h"
#include "launcher/texture.h"
#include "launcher/theme.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <string>

namespace qvn {

// The page frame's state.
struct FrameState {
  int page = 0;               // current page
  int last_settings_tab = 2;  // Display
  int requested_tab = 0;      // tab the "Settings" bar selects this frame; 0 none
  bool focus_side = false;    // focus the side bar's current entry
  bool focus_page = false;    // focus the page's first item
  ImGuiID slider_ids[2] = {}; // "Fairy speed" and "Sharpening", recorded as drawn
  bool first_frame = true;
  ImGuiID side_window = 0;    // the side bar and page child windows, for focus checks
  ImGuiID page_window = 0;

  // Shows page `p` (the Game page for one this build does not offer); a settings page also
  // selects its tab.
  void show(int p) {
    page = offered_page(p);
    if (page == kPageControls || page == kPageDisplay) requested_tab = last_settings_tab = page;
  }
};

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
};

struct App {
  Options opt;
  std::string user;            // the user folder
  std::string input_path;      // input.ini

  Settings settings;
  Controls controls;           // the Controls page's working copy
  BindingsEditor controls_page;
  PadSetup pad_setup;
  launcher::PlayPaths paths;   // launcher.ini, the run log, the default save folder
  launcher::Game game;
  launcher::ProgressState progress;
  net::Identity identity;
  std::string appimage;        // the running AppImage, empty when not running from one

  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  Fonts fonts;
  float s = 1;
  bool gamescope = false;
  bool steam = false;
  bool input_log = false;

  FrameState frame;
  GamePage game_page;
  Input input;
  Script script;
  int frame_no = 0;
  bool quit = false;

  bool game_running() const { return game.pid != 0; }
  bool dump_complete() const { return qvn::dump_complete(game_page.rows); }
  bool play_possible() const;
  void press_play();
  void stop_game();
  bool capturing_binding() const { return controls_page.capturing(); }
  // A fresh B on the pad: the open dialog treats it as its Close or Cancel button.
  bool pad_cancel() const { return input.fresh(kNavB) && !capturing_binding(); }
};

// The whole program: command line, start-up, frame loop, shut-down. Returns the exit code.
int launcher_main(int argc, char** argv);

}  // namespace qvn
