// Start-up and shut-down of the launcher, and the console modes that never open a window.
#include "launcher/app.h"

#include "checks/console.h"
#include "launcher/game_page.h"
#include "common/gl.h"
#include "launcher/loop.h"
#include "launcher/pages.h"
#include "common/platform.h"
#include "launcher/startup.h"

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl3.h>

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace qvn {
namespace {

constexpr const char* kTitle = "VantorellPC Launcher";
constexpr const char* kGlTitle = "VantorellPC Launcher (OpenGL 3.3 needed)";

int fail_window(const char* title) {
  const char* err = SDL_GetError();
  std::fprintf(stderr, "%s: %s\n", title, err);
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, err, nullptr);
  return 1;
}

int rand_below_9000() { return int(SDL_rand(9000)); }

// The user folder, its logs folder and the paths built from it.
void find_paths(App& app) {
  app.user = user_dir();
  std::error_code ec;
  std::filesystem::create_directories(app.user + "/logs", ec);
  app.input_path = app.user + "/input.ini";
  app.paths = launcher::play_paths(app.user);
}

// Writes the default bindings, reads them back and compares; true when everything matched.
bool bindings_round_trip(const App& app) {
  const std::string path = app.user + "/selftest_input.ini";
  const Controls def = default_controls();
  bool ok = save_controls(path, def);
  std::string text;
  ok = read_file(path, text) && ok && text == kDefaultBindingsText;
  Controls back = load_controls(path);
  ok = ok && back.binds == def.binds && back.fairy_speed == def.fairy_speed &&
       back.touch_screen == def.touch_screen && back.deck_trackpads == def.deck_trackpads &&
       back.touch_as_mouse == def.touch_as_mouse && back.mouse_attacks == def.mouse_attacks;
  ::unlink(path.c_str());
  return ok;
}

// SDL, the window, the GL context and ImGui; 0 when all is in place, else the exit code.
int open_window(App& app) {
  SDL_SetAppMetadata(kTitle, platform::kVersion.data(), "net.vantorell.launcher");
  SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
  SDL_SetHint(SDL_HINT_ENABLE_SCREEN_KEYBOARD, "0");
  steam_prefer_x11();
  if (!SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMEPAD) && !SDL_Init(SDL_INIT_VIDEO)) return fail_window(kTitle);

  if (!app.opt.selftest) {
    const char* text = std::getenv("QVN_LAUNCHER_PAD_SCRIPT");
    if (text && *text) app.script.load(text);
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
  const float ui = ui_factor(app.gamescope);
  app.s = cs * ui;
  SDL_Rect usable{};
  Size avail{};
  if (SDL_GetDisplayUsableBounds(display, &usable)) avail = {usable.w, usable.h};
  Size size = window_size(cs, ui, avail, app.gamescope);

  SDL_WindowFlags flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIGH_PIXEL_DENSITY;
  if (app.gamescope) flags |= SDL_WINDOW_FULLSCREEN;
  if (app.opt.selftest) flags |= SDL_WINDOW_HIDDEN;
  app.window = SDL_CreateWindow(kTitle, size.w, size.h, flags);
  if (!app.window) return fail_window(kTitle);

  app.gl = SDL_GL_CreateContext(app.window);
  const char* missing = nullptr;
  if (!app.gl || !SDL_GL_MakeCurrent(app.window, app.gl)) return fail_window(kGlTitle);
  if (!load_gl(&missing)) {
    SDL_SetError("missing %s", missing);
    return fail_window(kGlTitle);
  }
  SDL_GL_SetSwapInterval(1);
  SDL_SetWindowMinimumSize(app.window, std::min(size.w, int(cs * 820 * ui)), std::min(size.h, int(cs * 540 * ui)));

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  apply_theme(app.s);
  app.fonts = load_fonts(app.s);
  ImGui_ImplSDL3_InitForOpenGL(app.window, app.gl);
  ImGui_ImplSDL3_SetGamepadMode(ImGui_ImplSDL3_GamepadMode_Manual, nullptr, 0);
  ImGui_ImplOpenGL3_Init("#version 330");
  return 0;
}

// APPIMAGE names the running AppImage when it is an absolute path to a regular file. A download
// of an update that was cut off leaves NAME.part beside it; it goes at start-up.
void find_appimage(App& app) {
  const char* v = std::getenv("APPIMAGE");
  struct stat st;
  if (!v || v[0] != '/' || ::stat(v, &st) != 0 || !S_ISREG(st.st_mode)) return;
  app.appimage = v;
  if (!app.opt.selftest) ::unlink((app.appimage + ".part").c_str());
}

void close_window(App& app) {
  delete_texture(app.game_page.background);
  delete_texture(app.game_page.icon);
  if (ImGui::GetCurrentContext()) {
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL3_Shutdown();
    ImGui::DestroyContext();
  }
  if (app.gl) SDL_GL_DestroyContext(app.gl);
  if (app.window) SDL_DestroyWindow(app.window);
  app.gl = nullptr;
  app.window = nullptr;
}

}  // namespace

int launcher_main(int argc, char** argv) {
  App app;
  app.opt = parse_args(argc, argv);
  if (app.opt.help) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  if (app.opt.version) {
    std::printf("%s %s (%s)\n", kTitle, platform::kVersion.data(), platform::kPlatform.build_label.data());
    return 0;
  }
  if (!app.opt.check_dump.empty()) return check_dump_console(app.opt.check_dump, stdout);
  if (!app.opt.check_saves.empty()) return check_saves_console(app.opt.check_saves, stdout);
  if (app.opt.update_check) {
    std::printf("update check failed: this build has no release check\n");
    return 1;
  }

  find_paths(app);
  load_settings(app.paths.settings, app.settings);
  if (apply_name_rule(app.settings, rand_below_9000) && !app.opt.selftest) save_settings(app.paths.settings, app.settings);
  if (app.opt.play && !app.opt.selftest) {
    launcher::AutoStart started = launcher::play_at_start(app.game, app.settings, app.paths);
    if (started == launcher::AutoStart::kEndedWell) return 0;
  }
  app.controls = load_controls(app.input_path);

  int rc = open_window(app);
  if (rc != 0) {
    close_window(app);
    SDL_Quit();
    return rc;
  }
  app.identity = net::load_identity(net::identity_dir());
  find_appimage(app);
  app.game_page.dump_text = app.settings.dump;
  check_dump(app);
  app.game_page.system_dialog_allowed = !app.gamescope;
  app.ask_save_folder = !app.settings.saves_chosen && !app.opt.selftest;
  app.input_log = env_on("QVN_LAUNCHER_INPUT_LOG") || app.script.active();

  run_frame_loop(app);

  if (!app.opt.selftest) save_settings(app.paths.settings, app.settings);
  close_window(app);
  SDL_Quit();
  if (app.opt.selftest) return bindings_round_trip(app) ? 0 : 3;
  return 0;
}

}  // namespace qvn
