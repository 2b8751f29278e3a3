// The launcher's state for one run, owned by the frame loop, and the entry point.
#pragma once

#include "controls/bindings.h"
#include "launcher/cli.h"
#include "launcher/input.h"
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
};

// The Game page's state.
struct GamePage {
  std::string dump_text;
  std::string dialog_message;
  bool system_dialog_allowed = true;
  std::string pictures_path;
  Texture background, icon;
};

struct App {
  Options opt;
  std::string user;            // the user folder
  std::string ini_path;        // launcher.ini
  std::string input_path;      // input.ini
  std::string log_path;        // logs/last_run.log
  std::string default_saves;   // saves

  Settings settings;
  Controls controls;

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

  bool game_running() const { return false; }
  bool play_possible() const { return false; }
  void press_play() {}
  bool capturing_binding() const { return false; }
};

// The whole program: command line, start-up, frame loop, shut-down. Returns the exit code.
int launcher_main(int argc, char** argv);

}  // namespace qvn
