#include "launcher/loop.h"

#include "common/diagnostic.h"
#include "common/gl.h"
#include "common/opener.h"
#include "common/ui/imgui_ext.h"
#include "launcher/app.h"
#include "launcher/folders/choose_folder.h"
#include "launcher/frame.h"
#include "launcher/pages/page_table.h"

#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace qvn {
namespace {

constexpr ImGuiWindowFlags kMainFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                        ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                                        ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

// SDL reads open gamepads every millisecond while it waits for events, which alone costs a few
// per cent of a core. With pads open the launcher waits itself and looks every 8 ms: still
// well within a frame, at an eighth of the cost.
constexpr Uint64 kPadPollNs = 8'000'000;

// Dear ImGui's clock advances this much per frame a pad script drives: 60 frames are a second.
constexpr float kScriptFrameSeconds = 1.0f / 60;

// Sleeps up to `wait` nanoseconds, less when an event arrives.
void wait_for_event(const App& app, Uint64 wait) {
  if (app.input.pads.empty() && !app.script.active()) {
    SDL_WaitEventTimeout(nullptr, Sint32((wait + 999'999) / 1'000'000));
    return;
  }
  const Uint64 end = SDL_GetTicksNS() + wait;
  for (;;) {
    SDL_PumpEvents();
    if (SDL_HasEvents(SDL_EVENT_FIRST, SDL_EVENT_LAST)) return;
    const Uint64 now = SDL_GetTicksNS();
    if (now >= end) return;
    SDL_DelayNS(std::min(kPadPollNs, end - now));
  }
}

// Returns true when an event arrived.
bool drain_events(App& app) {
  bool any = false;
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    any = true;
    if (e.type == SDL_EVENT_QUIT ||
        (e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED && e.window.windowID == SDL_GetWindowID(app.window)))
      app.quit = true;
    if (!input_event(app, e)) ImGui_ImplSDL3_ProcessEvent(&e);
  }
  return any;
}

// A pad button or stick held: it sends no events while held, but ImGui repeats and scrolls.
bool pad_held(const Input& in) {
  for (bool d : in.down)
    if (d) return true;
  return std::fabs(in.rx) > 0.2f || std::fabs(in.ry) > 0.2f;
}

// What keeps changing by itself on the frame just drawn.
void note_moving_parts(App& app) {
  if (imx::active_text_field().id) app.redraw.animate();  // the caret blinks
  if (app.busy()) app.redraw.animate();  // a job's spinner, progress bar or "Testing..."
  if (imx::input_queued()) app.redraw.next_frame();  // a burst of input is applied over frames
  if (imx::modal_fading()) app.redraw.next_frame();  // the darkening behind a dialog
  if (pages_keep_moving(app)) app.redraw.animate();  // a page times something, a bar of unknown length
  // Counted in frames: the browser's focus after a change of folder, a pad move waiting to see
  // whether ImGui moved the focus, a touch that turned into a scroll.
  const Input& in = app.input;
  if (app.browser.focus_frames > 0 || in.pending_dir != 0 || in.pending_wrap_frame != 0 || in.clear_active > 0 ||
      in.pending_scroll != 0)
    app.redraw.next_frame();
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

// With QVN_LAUNCHER_FRAME_STATS: the work of each frame (events, page, render, swap; not the
// wait for the next frame), within it the building of the user interface (ImGui's new frame to
// its render), and the work less the drawing (OpenGL's render and the buffer swap: under a
// software renderer such as Xvfb's that is the machine's cost, not the launcher's), summed up on
// standard error at the end. The first 30 frames (fonts, textures) are left out.
class FrameStats {
 public:
  explicit FrameStats(bool on) : on_(on) {}
  ~FrameStats() {
    if (!on_ || work_.empty()) return;
    print("frame work", work_);
    print("interface build", build_);
    print("frame work less drawing", undrawn_);
  }
  void add(int frame, Uint64 work_ns, Uint64 build_ns, Uint64 draw_ns) {
    if (!on_ || frame < 30 || work_.size() >= 1000000) return;
    work_.push_back(work_ns);
    build_.push_back(build_ns);
    undrawn_.push_back(work_ns - std::min(draw_ns, work_ns));
  }

 private:
  static void print(const char* what, std::vector<Uint64>& ns) {
    std::sort(ns.begin(), ns.end());
    auto ms = [&ns](std::size_t i) { return double(ns[std::min(i, ns.size() - 1)]) / 1e6; };
    diag("%s over %zu frames: median %.2f ms, p90 %.2f ms, max %.2f ms", what, ns.size(), ms(ns.size() / 2),
         ms(ns.size() * 9 / 10), ms(ns.size() - 1));
  }
  bool on_;
  std::vector<Uint64> work_, build_, undrawn_;
};

// Sleeps in the event wait until something can have changed. The pad script draws every frame,
// except during its idle steps. Returns whether the script drives this frame.
bool wait_until_due(App& app) {
  const Uint64 now = SDL_GetTicksNS();
  const bool scripted = app.script.active() && !app.script.idling(now);
  if (scripted || app.opt.selftest) app.redraw.next_frame();
  Uint64 wait = app.redraw.sleep_ns(now);
  if (Uint64 idle = app.script.idle_left(now); idle && idle < wait) wait = idle;
  if (wait) wait_for_event(app, wait);
  return scripted;
}

// The pad script's step for this frame, when it is not idling.
ScriptRequests script_step(App& app, Uint64 now) {
  ScriptRequests req;
  if (!app.script.active() || app.script.idling(now)) return req;
  const Script::GameSeen game = app.game_running()       ? Script::GameSeen::kRunning
                                : app.game_on_its_way() ? Script::GameSeen::kOnItsWay
                                                        : Script::GameSeen::kNone;
  req = app.script.step(app.frame_no, game, app.window, app.busy());
  app.redraw.next_frame();
  if (req.quit) app.quit = true;
  return req;
}

// Everything that arrived since the last pass: events, a chosen folder, the jobs' results, what
// the pages watch (the game's state). True when a frame is due.
bool take_in_changes(App& app, const ScriptRequests& req, Uint64 now) {
  if (drain_events(app)) app.redraw.changed(now);
  if (take_chosen_folder(app)) app.redraw.frames(Redraw::kMinFrames);
  if (app.jobs.take_results()) app.redraw.frames(Redraw::kMinFrames);
  if (req.stop_game && app.game_running()) app.stop_game();
  pages_every_pass(app);
  reap_helpers();
  if (pages_changed(app)) app.redraw.frames(Redraw::kMinFrames);
  if (pad_held(app.input)) app.redraw.next_frame();
  return app.redraw.due(now);
}

// Builds the user interface of one frame; returns the nanoseconds it took.
Uint64 build_frame(App& app, const ScriptRequests& req, bool scripted) {
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL3_NewFrame();
  // A pad script counts frames, so Dear ImGui's clock (a held D-pad's repeat, double clicks,
  // fades) moves one display frame per frame it drives: the same script does the same thing
  // however slowly a busy machine draws.
  if (scripted) ImGui::GetIO().DeltaTime = kScriptFrameSeconds;
  input_pads(app);
  if (app.input_log) app.text_check.before_frame(req.log_line);
  const Uint64 build_start = SDL_GetTicksNS();
  ImGui::NewFrame();
  input_after_new_frame(app);

  pages_every_frame(app);
  draw_background(app);
  ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::Begin("##main", nullptr, kMainFlags);
  if (app.frame.first_frame) {
    select_first_page(app);
    app.frame.first_frame = false;
  }
  // While a page asks for it (a new build on probation: its window is the player's) this window
  // is hidden and takes no input, and comes back when the page no longer asks.
  const bool away = app.frame.hide;
  if (away != app.frame.hidden) {
    app.frame.hidden = away;
    if (away) SDL_HideWindow(app.window);
    else SDL_ShowWindow(app.window), SDL_RaiseWindow(app.window);
  }
  if (!away) {
    draw_frame(app);
    draw_page_dialogs(app);
    draw_folder_popups(app);
  }
  ImGui::End();

  input_after_frame(app, req.log_line);
  if (app.input_log) app.text_check.after_frame(app.fonts);
  ImGui::Render();
  return SDL_GetTicksNS() - build_start;
}

// Draws the built frame, takes the script's screenshot of it, and shows it.
void render_frame(App& app, const ScriptRequests& req) {
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(app.window, &w, &h);
  gl().Viewport(0, 0, w, h);
  gl().ClearColor(kClearColour.x, kClearColour.y, kClearColour.z, kClearColour.w);
  gl().Clear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  if (!req.shot.empty()) take_screenshot(app.window, req.shot);
  SDL_GL_SwapWindow(app.window);
  // The launcher that started this one after an update waits for this first frame.
  update::signal_ready(app.opt.ready_fd);
}

}  // namespace

void run_frame_loop(App& app) {
  const Uint64 period = frame_period_ns(app.window);
  const bool frame_log = env_on("QVN_LAUNCHER_FRAME_LOG");
  // Checks that only step through pages by script need not wait for the display between frames.
  const bool script_unpaced = app.script.active() && env_on("QVN_LAUNCHER_SCRIPT_UNPACED");
  Uint64 last = SDL_GetTicksNS();
  FrameStats stats(env_on("QVN_LAUNCHER_FRAME_STATS"));
  app.redraw.changed(last);
  for (;;) {
    const bool scripted = wait_until_due(app);
    Uint64 now = SDL_GetTicksNS();
    const Uint64 frame_start = now;
    app.now_s = double(now) / 1e9;
    const ScriptRequests req = script_step(app, now);
    if (!take_in_changes(app, req, now)) continue;

    const Uint64 build_ns = build_frame(app, req, scripted);
    const Uint64 draw_start = SDL_GetTicksNS();
    render_frame(app, req);
    const Uint64 draw_ns = SDL_GetTicksNS() - draw_start;
    if (frame_log)
      diag("frame %d at %.1f ms, cpu %.1f ms", app.frame_no, double(SDL_GetTicksNS()) / 1e6,
           1000.0 * double(std::clock()) / CLOCKS_PER_SEC);
    app.redraw.drawn(now);
    pages_drawn(app);
    note_moving_parts(app);

    // Without a vsync'd swap (software GL, some compositors) keep to the display's rate.
    now = SDL_GetTicksNS();
    stats.add(app.frame_no, now - frame_start, build_ns, draw_ns);
    const bool unpaced = scripted && script_unpaced && !app.script.waiting_on_condition();
    if (now - last < period && !unpaced) SDL_DelayPrecise(period - (now - last));
    last = SDL_GetTicksNS();

    ++app.frame_no;
    if (app.quit || (app.opt.selftest && app.frame_no >= 10)) break;
  }
}

}  // namespace qvn
