// The launcher's state for one run, owned by the frame loop, and what the shell does with it.
#pragma once

#include "checks/saves_page.h"
#include "common/job.h"
#include "common/platform.h"
#include "common/settings.h"
#include "common/ui/fonts.h"
#include "controls/bindings.h"
#include "controls/controls_page.h"
#include "launcher/cli.h"
#include "launcher/folders/folder_browser.h"
#include "launcher/frame.h"
#include "launcher/input.h"
#include "launcher/pages/display_page.h"
#include "launcher/pages/game_page.h"
#include "launcher/redraw.h"
#include "launcher/run/play.h"
#include "launcher/script/script.h"
#include "launcher/text_check.h"
#include "launcher/theme.h"
#include "net/identity.h"
#include "net/online_page.h"
#include "net/report_page.h"
#include "update/update_page.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <string>

namespace qvn {

struct App {
  Options opt;
  std::string user;            // the user folder
  std::string input_path;      // input.ini
  std::string user_problem;    // why the user folder cannot be written; empty when it can
  // launcher.ini's one writer, with the last write's failure. The settings stay in memory and
  // are written again at the next change and at the end.
  SettingsFile settings_file;

  Settings settings;
  Controls controls;           // the Controls page's working copy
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
  TextCheck text_check;  // the input log's language check

  FrameState frame;

  // The pages' state, one member per page.
  GamePage game_page;
  ControlsPage controls_page;
  update::UpdatePage update_page{std::string(platform::kVersion)};
  net::OnlinePage online_page;
  net::ReportPage report_page;
  DisplayPage display_page;
  SavesPage saves_page;

  // Choosing folders: the launcher's browser, the first-run question, the system dialog.
  FolderBrowser browser;
  unsigned browser_logged = 0;  // the browser's visits the input log has reported
  bool ask_save_folder = false; // open the first-run "Save folder" question on the next frame
  bool ask_after_wizard = false; // the gamepad setup opened before the question was answered: ask when it closes
  std::string dialog_start;     // where the system dialog was asked to start

  Input input;
  Script script;
  int frame_no = 0;
  bool quit = false;
  Redraw redraw;     // when the frame loop draws; a page showing a timer calls redraw.animate()
  double now_s = 0;  // seconds of SDL's clock at this pass of the frame loop

  // The pages' background jobs, added by their rows in the page table. Busy while one runs or
  // its result waits to be taken: the frame loop keeps drawing, and the pad script's "waitjobs"
  // waits.
  JobRegistry jobs;

  // Adds the pages' jobs to `jobs` (each page's row says which); the registry points into this
  // App, which therefore stays put.
  App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  bool game_running() const { return game.pid != 0; }
  // No game runs yet, but PLAY's check or a start is out.
  bool game_on_its_way() const;
  // A job is busy, or a page is (a new launcher started by an update has not drawn yet): the
  // frame loop keeps drawing, and the pad script's "waitjobs" waits.
  bool busy() const;
  bool dump_complete() const;
  bool play_possible() const;
  // PLAY: the saves are checked and read on the Game page's `checking`; take_play_check, its
  // hand-back, asks for the start (launcher/run/play.h: the process is started on the Game's
  // `starting`) or opens the save-problem dialog.
  void press_play();
  bool take_play_check();
  void stop_game();
  // Checks the dump folder of the settings again.
  void check_dump();
  // What the Game page works on this frame.
  GameView game_view() { return {game, paths, progress, now_s, settings_file.problem()}; }
  // A page takes the keys and mouse buttons (a binding being captured).
  bool capturing_binding() const;
  // A fresh B on the pad: the open dialog treats it as its Close or Cancel button.
  bool pad_cancel() const { return input.fresh(kNavB) && !capturing_binding(); }
};

// Writes launcher.ini now; a failure goes to the status line (App::settings_file) and to
// standard error.
void write_settings(App& app);

}  // namespace qvn
