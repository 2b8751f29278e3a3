// The program: the command line (its console modes run from launcher/cli.cpp and never open a
// window), start-up (the user folder, the settings, the window, the GL context and Dear ImGui),
// the frame loop and shut-down.
#include "launcher/app.h"

#include "common/diagnostic.h"
#include "common/env.h"
#include "common/gl.h"
#include "common/i18n.h"
#include "launcher/loop.h"
#include "launcher/pages/page_table.h"
#include "common/platform.h"
#include "common/read_file.h"
#include "launcher/startup.h"
#include "net/tls.h"
#include "update/install.h"
#include "update/probation.h"
#include "update/restart.h"

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl3.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qvn {
namespace {

constexpr const char* kTitle = platform::kAppName.data();
constexpr const char* kGlTitle = tr_noop("VantorellPC Launcher (OpenGL 3.3 needed)");

int fail_window(const char* title) {
  const char* err = SDL_GetError();
  diag("%s: %s", title, err);
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, err, nullptr);
  return 1;
}

int rand_below_9000() { return int(SDL_rand(9000)); }

// Why nothing can be kept in `dir` (made first when missing): a file in its place, no write
// permission, a full disk; empty when a scratch file could be written there. A local file system
// that is full refuses the write itself; the probe does not wait for the disk (an fsync here cost
// every start some 10 ms, far more on an SD card), the real writes still sync.
std::string unwritable_reason(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir + "/logs", ec);
  if (ec) return ec.message();
  std::string probe = dir + "/.write-test-XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) return std::strerror(errno);
  int err = 0;
  if (::write(fd, "\n", 1) != 1) err = errno ? errno : EIO;
  ::close(fd);
  ::unlink(probe.c_str());
  return err ? std::strerror(err) : "";
}

// The user folder, its logs folder and the paths built from it. A user folder that cannot be
// written is said once; the launcher runs on without keeping anything.
void find_paths(App& app) {
  app.user = user_dir();
  app.user_problem = unwritable_reason(app.user);
  if (!app.user_problem.empty())
    diag("%s", format_text(tr("cannot write to the user folder %s (%s): settings, controls and the player name "
                              "are not kept"),
                           app.user.c_str(), app.user_problem.c_str())
                   .c_str());
  app.input_path = app.user + "/input.ini";
  app.paths = launcher::play_paths(app.user);
  app.settings_file = SettingsFile(app.paths.settings);
  // The user folder's problem was said: failed writes of launcher.ini are not said again.
  if (!app.user_problem.empty()) app.settings_file.quiet();
}

// Stores the settings. A file that already holds exactly these settings is left as it is: most
// runs change nothing, and a rewrite costs the quit a wait for the disk.
void store_settings(App& app) { (void)app.settings_file.write(app.settings, true); }

// Writes the default bindings, reads them back and compares; a failure says what went wrong.
Status bindings_round_trip(const App& app) {
  const std::string path = app.user + "/selftest_input.ini";
  const Controls def = default_controls();
  const Status saved = save_controls(path, def);
  std::string text;
  bool ok = saved && read_file(path, text) && text == kDefaultBindingsText;
  Controls back = load_controls(path);
  ok = ok && back.binds == def.binds && back.fairy_speed == def.fairy_speed &&
       back.touch_screen == def.touch_screen && back.deck_trackpads == def.deck_trackpads &&
       back.touch_as_mouse == def.touch_as_mouse && back.mouse_attacks == def.mouse_attacks;
  ::unlink(path.c_str());
  if (!saved) return saved;
  if (!ok) return Failure{"the bindings read back from " + path + " differ from the defaults"};
  return {};
}

// SDL, the window, the GL context and ImGui; 0 when all is in place, else the exit code.
int open_window(App& app) {
  SDL_SetAppMetadata(kTitle, platform::kVersion.data(), "net.vantorell.Launcher");
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_ENABLE_SCREEN_KEYBOARD, "0");
  steam_prefer_x11();
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD) && !SDL_Init(SDL_INIT_VIDEO)) return fail_window(kTitle);
  // Fontconfig reads its configuration and cache while SDL makes the window. Not before
  // SDL_Init: without a session bus libdbus forks there to start one, and a child forked while
  // another thread holds a lock (the allocator's) can hang before its exec, and the launcher
  // with it, waiting for the child's answer.
  Job<FontFiles> font_job;
  (void)font_job.start([language = current_language()](const std::atomic<bool>&) { return find_font_files(language); });

  if (!app.opt.selftest) {
    const char* text = std::getenv("QVN_LAUNCHER_PAD_SCRIPT");
    if (text && *text) {
      // SDL drops a pad's presses while another window has the keyboard focus (a window that
      // opens on the same display takes it): the script's own pads press whatever has it.
      SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
      app.script.load(text);
    }
  }
  ConsoleMode console = detect_console();
  app.gamescope = console.gamescope;
  app.steam = console.steam;

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);

  SDL_DisplayID display = SDL_GetPrimaryDisplay();
  float cs = SDL_GetDisplayContentScale(display);
  if (!(cs > 0)) cs = 1.0f;
  SDL_Rect usable{};
  Size avail{};
  if (SDL_GetDisplayUsableBounds(display, &usable)) avail = {usable.w, usable.h};
  SDL_Rect bounds{};
  Size whole{};
  if (SDL_GetDisplayBounds(display, &bounds)) whole = {bounds.w, bounds.h};
  const float ui = ui_factor(app.gamescope, int(float(whole.h) / cs));
  app.s = cs * ui;
  Size size = window_size(cs, ui, avail, app.gamescope, whole);

  SDL_WindowFlags flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
  if (app.gamescope) flags |= SDL_WINDOW_FULLSCREEN;
  if (app.opt.selftest) flags |= SDL_WINDOW_HIDDEN;
  app.window = SDL_CreateWindow(kTitle, size.w, size.h, flags);
  if (!app.window) return fail_window(kTitle);

  app.gl = SDL_GL_CreateContext(app.window);
  const char* missing = nullptr;
  if (!app.gl || !SDL_GL_MakeCurrent(app.window, app.gl)) return fail_window(tr(kGlTitle));
  if (!load_gl(&missing)) {
    SDL_SetError("%s", format_text(tr("missing %s"), missing).c_str());
    return fail_window(tr(kGlTitle));
  }
  SDL_GL_SetSwapInterval(1);
  SDL_SetWindowMinimumSize(app.window, std::min(size.w, int(cs * 820 * ui)), std::min(size.h, int(cs * 540 * ui)));

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  apply_theme(app.s);
  font_job.wait();  // before the first frame
  std::optional<FontFiles> font_files = font_job.take();
  app.fonts = load_fonts(app.s, font_files ? std::move(*font_files) : find_font_files(current_language()));
  ImGui_ImplSDL3_InitForOpenGL(app.window, app.gl);
  ImGui_ImplSDL3_SetGamepadMode(ImGui_ImplSDL3_GamepadMode_Manual, nullptr, 0);
  ImGui_ImplOpenGL3_Init("#version 330");
  return 0;
}

// A download of an update that was cut off leaves NAME.part beside the AppImage; it goes at
// start-up.
void find_appimage(App& app) {
  app.update_page.flatpak = !flatpak_id().empty();
  const std::string v = running_appimage();
  if (v.empty()) return;
  app.appimage = v;
  app.update_page.appimage = v;
  if (!app.opt.selftest) ::unlink((update::install_target(app.appimage) + ".part").c_str());
}

// A build on probation (update/probation.h) counts this start; one whose last run failed on
// probation puts the kept build back and becomes it (exec, the same arguments). A value is the
// exit code when that failed.
std::optional<int> judge_probation(App& app, char** argv) {
  const std::string appimage = running_appimage();
  if (appimage.empty() || app.opt.selftest) return std::nullopt;
  const std::string target = update::install_target(appimage);
  switch (update::probation_at_start(target)) {
    case update::ProbationStart::kNone: return std::nullopt;
    case update::ProbationStart::kOnProbation:
      app.update_page.probation_target = target;
      app.update_page.probation_until = Deadline(Deadline::Clock::now(), update::probation_bound());
      return std::nullopt;
    case update::ProbationStart::kFailedBefore: break;
  }
  diag("v%s did not pass its first run; the build kept beside it goes back in its place", platform::kVersion.data());
  update::clear_probation(target);
  if (int rc = update::console_go_back(appimage, platform::kVersion, stderr, stderr); rc != 0) return rc;
  std::fflush(nullptr);
  ::execv(appimage.c_str(), argv);
  diag("cannot start %s: %s", appimage.c_str(), std::strerror(errno));
  return 1;
}

void close_window(App& app) {
  delete_texture(app.game_page.background);
  delete_texture(app.game_page.icon);
  if (ImGui::GetCurrentContext()) {
    app.text_check.stop();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
  }
  if (app.gl) SDL_GL_DestroyContext(app.gl);
  if (app.window) SDL_DestroyWindow(app.window);
  app.gl = nullptr;
  app.window = nullptr;
}

// The whole program; returns the exit code.
int launcher_main(int argc, char** argv) {
  net::tls::read_environment();  // before any job thread: the environment is only read here
  // The system's language for the console modes; the player's choice once the settings are read.
  init_languages();
  set_language("");
  App app;
  app.opt = parse_args(argc, argv);
  if (std::optional<int> rc = run_console_mode(app.opt)) return *rc;
  if (std::optional<int> rc = judge_probation(app, argv)) return *rc;

  find_paths(app);
  // Before the first launcher.ini is written.
  if (const std::string note = native_user_dir_note(); !note.empty())
    diag("%s", note.c_str());
  if (const Status loaded = load_settings(app.paths.settings, app.settings); !loaded)
    diag("%s", format_text(tr("%s: the settings start from the defaults"), loaded.why().shown().c_str()).c_str());
  set_language(app.settings.launcher_language);
  apply_lobby_override(app.settings);
  if (apply_name_rule(app.settings, rand_below_9000) && !app.opt.selftest) store_settings(app);
  if (app.opt.play && !app.opt.selftest) {
    launcher::AutoStart started = launcher::play_at_start(app.game, app.settings, app.paths);
    if (started == launcher::AutoStart::kEndedWell) {
      launcher::finish_backup(app.game);  // the record of the game's end is written first
      return 0;
    }
  }
  app.controls = load_controls(app.input_path);
  app.controls_page.editor = make_bindings_editor(app.user);

  int rc = open_window(app);
  if (rc != 0) {
    close_window(app);
    SDL_Quit();
    return rc;
  }
  app.identity = net::load_identity(app.user);  // always the user folder
  find_appimage(app);
  if (app.opt.updated) app.update_page.updated_from = app.opt.updated_from;
  app.input_log = env_on("QVN_LAUNCHER_INPUT_LOG") || app.script.active();
  app.game.kill_after = env_milliseconds("QVN_GAME_KILL_MS", launcher::kKillAfter);
  app.controls_page.log = app.input_log;
  app.game_page.log = app.input_log;
  if (app.input_log) app.text_check.start();
  app.game_page.dump_text = app.settings.dump;
  app.check_dump();
  app.game_page.system_dialog_allowed = !app.gamescope;
  app.ask_save_folder = !app.settings.saves_chosen && !app.opt.selftest;

  run_frame_loop(app);
  // The record of the last game's end is written before the launcher goes.
  launcher::finish_backup(app.game);

  if (rc == 0) update::pass_own_probation(app.update_page);
  // A restarted update wrote the settings before the new launcher started.
  if (!app.opt.selftest && !app.update_page.restarted) store_settings(app);
#if defined(__SANITIZE_ADDRESS__)
  // A checking build looks for leaks now, while the GL driver is still loaded: closing the window
  // unloads it, and what it keeps for the process would then be reported from no named library.
  __lsan_do_leak_check();
#endif
  close_window(app);
  SDL_Quit();
  if (app.opt.selftest) {
    if (const Status round_trip = bindings_round_trip(app); !round_trip) {
      std::fprintf(stderr, "selftest: %s\n", round_trip.error().c_str());
      rc = 3;
    }
  }
  // A worker still out (a download, a lobby that does not answer) is not waited for.
  return app.jobs.end_process(rc);
}

}  // namespace
}  // namespace qvn

int main(int argc, char** argv) { return qvn::launcher_main(argc, argv); }
