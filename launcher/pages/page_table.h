// The launcher's pages, written down once: the page table (page_table.cpp) is the only list of them.
// The side bar, the tabs of an entry with several pages, the shoulder buttons' order, the
// "--tab" names and which pages a platform offers all come from it.
//
// A page is a unit: <folder>/<page>_page.{h,cpp} holds its state struct and its draw function,
// written with common/ui/widgets.h and taking a ui::PageContext plus what it edits, e.g.
//   void draw_online_page(OnlinePage& page, ui::PageContext& ctx, Settings& settings);
// App holds one member for the state, and the page's row in the table hands it the App members
// and carries the rest of its contract (its jobs, every-frame steps, dialogs, input capture):
//   {.id = kPageOnline, .name = "Online", .entry = "Online", .offered_if = nullptr,
//    .draw = [](App& a) { net::draw_online_page(a.online_page, a.frame.context, a.settings); },
//    .add_jobs = online_jobs},
// The shell's own pages live in launcher/pages/ (qvn_launcher_pages) and include nothing of the
// shell; a subsystem's pages live in its folder (controls/, net/, update/, checks/), include
// nothing from launcher/, and go into that folder's library qvn_<folder>_pages, which the shell
// links when it exists. A page that needs the shell to act (choose a folder, show another page)
// returns a request, which its row here carries out.
#pragma once

#include "common/platform.h"

#include <SDL3/SDL_events.h>
#include <SDL3/SDL_joystick.h>

#include <span>
#include <string_view>
#include <vector>

namespace qvn {

struct App;

enum Page : int {
  kNoPage = -1,
  kPageGame = 0,
  kPageControls = 1,
  kPageDisplay = 2,
  kPageOnline = 3,
  kPageSaves = 4,
  kPageReport = 5,
  kPageUpdate = 6,
  kPageCount = 7,
};

// A pair on the pad's hint bar: a button and what it does there (translated).
struct HintPair {
  const char* button;
  const char* action;
};

// How a page takes input away from the shell's navigation while it needs it (the bindings
// editor capturing a key, the gamepad setup wizard on its steps) and where its own items on the
// status bar come in the pad's order. Every member may be null.
struct PageInput {
  // Keys and mouse buttons go to the page, not to Dear ImGui or the navigation.
  bool (*takes_keys)(const App& app) = nullptr;
  // Gives the page an event while it takes keys; true when the page used it.
  bool (*key_event)(App& app, const SDL_Event& e) = nullptr;
  // B or a finger ends the capture without a change.
  void (*cancel_keys)(App& app) = nullptr;
  // The controllers are the page's alone: the shell releases them.
  bool (*takes_pads)(const App& app) = nullptr;
  // A controller the shell leaves alone (the page is trying it); 0: none.
  SDL_JoystickID (*leaves_pad_alone)(const App& app) = nullptr;
  // Controllers without a mapping are the page's business: the shell stops watching them.
  bool (*owns_unknown_pads)(const App& app) = nullptr;
  // A controller without a mapping was held long enough: the page (shown now) takes it up.
  void (*unknown_pad_held)(App& app, SDL_JoystickID pad) = nullptr;
  // The page's own hint pairs while it is shown, in pad mode; false when it has none now.
  // `pads` says whether the shell has a controller open.
  bool (*hints)(const App& app, bool pads, std::vector<HintPair>& out) = nullptr;
  // Down past a page's last item left it for the side bar or PLAY: an item of this page's on the
  // status bar (the Game page's "Show log") takes the focus on the next frame instead. False when
  // it has none shown now.
  bool (*focus_after_page_end)(App& app) = nullptr;
};

// A page's whole contract with the shell. Everything but the first four fields may be null.
struct PageInfo {
  Page id;
  const char* name;   // its tab, its "--tab" name, its name in the input log (English: tr() where shown)
  const char* entry;  // the side-bar entry showing it, and the page title; an entry's pages are its tabs
  bool platform::Values::*offered_if;  // the platform value the page needs; null: offered everywhere
  void (*draw)(App& app);              // draws the page body
  // At set-up: adds the page's jobs to App::jobs, each with its hand-back.
  void (*add_jobs)(App& app) = nullptr;
  // At every pass of the frame loop, drawn or not, before the frame is judged due.
  void (*every_pass)(App& app) = nullptr;
  // On every drawn frame, whatever page is shown, before the page body (no drawing).
  void (*every_frame)(App& app) = nullptr;
  // Its dialogs, drawn on every frame after the page body, whatever page is shown.
  void (*dialogs)(App& app) = nullptr;
  // Busy in the way a job is: the frame loop keeps drawing and the pad script's "waitjobs" waits.
  bool (*busy)(const App& app) = nullptr;
  // Something of it moves by itself (a held press timed): the next frame is drawn.
  bool (*keeps_moving)(const App& app) = nullptr;
  // On every pass after every_pass: what it shows without an event (the status line: the game's
  // state, the build's progress) changed since the last drawn frame, so a frame is due.
  bool (*changed)(App& app) = nullptr;
  // After every drawn frame: notes what the frame showed, for `changed` and `keeps_moving`.
  void (*drawn)(App& app) = nullptr;
  const PageInput* input = nullptr;
};

// Every page in the shoulder buttons' order; an entry's tabs in the order they show.
std::span<const PageInfo> page_table();
// The row of page `p` (the Game page's for a number that is no page).
const PageInfo& page_info(int p);

// The rows' contracts over every page, in the table's order.
void add_page_jobs(App& app);             // App's constructor
void pages_every_pass(App& app);          // every pass of the frame loop
void pages_every_frame(App& app);         // every drawn frame, before the body
void draw_page_dialogs(App& app);         // every drawn frame, after the body
bool pages_busy(const App& app);
bool pages_keep_moving(const App& app);
bool pages_changed(App& app);             // every pass, after pages_every_pass
void pages_drawn(App& app);               // after every drawn frame
// The page whose input capture holds the keys or the pads now; null: none.
const PageInput* page_taking_keys(const App& app);
const PageInput* page_taking_pads(const App& app);
// The controller a page leaves alone, or 0.
SDL_JoystickID pad_left_alone(const App& app);
// Some page looks after the controllers without a mapping now.
bool unknown_pads_owned(const App& app);
// The first page that takes up a held controller without a mapping: it is shown and takes it.
void hand_unknown_pad(App& app, SDL_JoystickID pad);
// Down past a page's last item left it: the page whose status-bar item takes the focus instead;
// false: none does.
bool focus_after_page_end(App& app);
// The shown page's own hint pairs, when it has some now.
bool page_hints(const App& app, bool pads, std::vector<HintPair>& out);

// The side bar's entries, top to bottom, with the pages each shows (more than one: tabs).
struct SideEntry {
  const char* label;
  std::vector<int> pages;
};
std::vector<SideEntry> side_entries(const platform::Values& pv = platform::kPlatform);
// The pages of the side-bar entry that shows `p` (just `p` for an entry without tabs).
std::vector<int> entry_pages(int p, const platform::Values& pv = platform::kPlatform);

bool page_offered(int p, const platform::Values& pv = platform::kPlatform);
// The page this build shows for `p`: pages it does not offer give way to the Game page.
int offered_page(int p, const platform::Values& pv = platform::kPlatform);
// The first page for a "--tab" value: a page's name or a side-bar entry's (any letter case);
// -1 when none matches.
int page_for_name(std::string_view name);
// The next (+1) or previous (-1) offered page in the table's order, round the end.
int cycle_page(int current, int dir, const platform::Values& pv = platform::kPlatform);

}  // namespace qvn
