#include "launcher/loop.h"

#include "launcher/app.h"
#include "launcher/folders.h"
#include "launcher/frame.h"
#include "launcher/game_page.h"
#include "common/gl.h"
#include "common/opener.h"
#include "launcher/pages.h"

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl3.h>

namespace qvn {
namespace {

constexpr ImGuiWindowFlags kMainFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// After this long without any event the launcher draws only when something happens, or ten
// times a second, instead of at the display's rate: an idle launcher costs next to nothing.
constexpr Uint64 kIdleAfterNs = 2'000'000'000;

void drain_events(App& app, Uint64& last_event) {
  bool idle = SDL_GetTicksNS() - last_event > kIdleAfterNs;
  if ((app.game_running() || idle) && !app.script.active()) SDL_WaitEventTimeout(nullptr, 100);
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    last_event = SDL_GetTicksNS();
    if (e.type == SDL_EVENT_QUIT ||
        (e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED && e.window.windowID == SDL_GetWindowID(app.window)))
      app.quit = true;
    if (!input_event(app, e)) ImGui_ImplSDL3_ProcessEvent(&e);
  }
}

void select_first_page(App& app) {
  std::string tab = app.opt.tab.empty() ? (app.opt.updated ? "Update" : "Game") : app.opt.tab;
  int p = page_for_name(tab);
  if (p >= 0) app.frame.show(p);
}

// The display's frame period, for pacing when the buffer swap does not wait for vsync.
Uint64 frame_period_ns(SDL_Window* w) {
  const SDL_DisplayMode* m = SDL_GetCurrentDisplayMode(SDL_GetDisplayForWindow(w));
  float hz = m && m->refresh_rate > 1 ? m->refresh_rate : 60.f;
  return Uint64(1e9 / hz);
}

}  // namespace

void run_frame_loop(App& app) {
  const Uint64 period = frame_period_ns(app.window);
  Uint64 last = SDL_GetTicksNS();
  Uint64 last_event = last;
  for (;;) {
    ScriptRequests req = app.script.step(app.frame_no, app.game_running(), app.window);
    if (req.quit) app.quit = true;

    drain_events(app, last_event);
    take_chosen_folder(app);
    if (req.stop_game && app.game_running()) app.stop_game();
    launcher::poll_game(app.game, app.paths.log);
    reap_helpers();

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL3_NewFrame();
    input_pads(app);
    ImGui::NewFrame();
    input_after_new_frame(app);

    update_dump_pictures(app);
    draw_background(app);
    ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    ImGui::Begin("##main", nullptr, kMainFlags);
    if (app.frame.first_frame) {
      select_first_page(app);
      app.frame.first_frame = false;
    }
    draw_frame(app);
    draw_game_dialogs(app);
    draw_folder_popups(app);
    ImGui::End();

    input_after_frame(app, req.log_line);
    ImGui::Render();

    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(app.window, &w, &h);
    gl().Viewport(0, 0, w, h);
    gl().ClearColor(kClearColour.x, kClearColour.y, kClearColour.z, kClearColour.w);
    gl().Clear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (!req.shot.empty()) take_screenshot(app.window, req.shot);
    SDL_GL_SwapWindow(app.window);

    // Without a vsync'd swap (software GL, some compositors) keep to the display's rate.
    Uint64 now = SDL_GetTicksNS();
    if (now - last < period) SDL_DelayPrecise(period - (now - last));
    last = SDL_GetTicksNS();

    ++app.frame_no;
    if (app.quit || (app.opt.selftest && app.frame_no >= 10)) break;
  }
}

}  // namespace qvn
