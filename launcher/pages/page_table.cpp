/*
 * Lists the launcher's pages in one table, each with optional callbacks for drawing, jobs,
 * every-pass and every-frame steps, dialogs, redraw decisions and input. The free functions below
 * walk kPages in table order and skip the callbacks that are null. The input queries stop at the
 * first page that claims the input, so the table's order decides which page wins and also the
 * order of the side bar and of page cycling. Pages that share an entry label, such as Display and
 * Controls under "Settings", are grouped into one side-bar entry. A page with an offered_if member
 * is shown only where that platform value is true.
 */
#include "launcher/pages/page_table.h"

#include "common/i18n.h"
#include "launcher/app.h"
#include "launcher/folders/choose_folder.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace qvn {
namespace {

// The Game page.
void draw_game(App& a) {
  const GameRequest request = draw_game_page(a.game_page, a.frame.context, a.settings, a.game_view());
  // "Browse..." opens the folder chooser for the dump, starting at the current dump folder.
  if (request == GameRequest::kBrowse) choose_folder(a, FolderTarget::kDump, a.settings.dump, false);
}

void game_jobs(App& a) {
  GamePage& g = a.game_page;
  // Each job is registered with the function that takes its result, or with nullptr when something
  // else takes it.
  a.jobs.add(g.steam.job, [&g] { return take_steam_result(g.steam); });
  a.jobs.add(g.steam.look, [&g] { return take_steam_look(g.steam); });
  // The lambda builds game_view() afresh each time it runs, rather than keeping one from
  // registration.
  a.jobs.add(g.restoring, [&a] { return take_restoration(a.game_page, a.settings, a.game_view()); });
  a.jobs.add(g.checking, [&a] { return a.take_play_check(); });
  // The game's start and end, and its records of the saves (shown in the status line).
  a.jobs.add(a.game.ending, [&a] { return launcher::take_ending(a.game); });
  a.jobs.add(a.game.starting, [&a] { return launcher::take_start(a.game); });
  a.jobs.add(a.game.backup, [&a] { return launcher::take_backup(a.game); });
}

// The Game page watches the game (its end, the build's progress, the record of its saves) and
// puts its status line under every page; "Show log" there is a stop for the pad's Down.
constexpr PageInput kGameInput{
    .focus_after_page_end = [](App& a) { return focus_show_log_instead(a.game_page); },
};

// The Save Folder page.
void draw_saves(App& a) {
  // No restore while the game runs or starts, or the records of its start or end are still out.
  switch (draw_saves_page(a.saves_page, a.frame.context, a.settings, a.paths.default_saves, a.user,
                          launcher::saves_in_use(a.game))) {
    case SavesRequest::kChoose:
      choose_folder(a, FolderTarget::kSaves, launcher::save_folder(a.settings, a.paths), false);
      break;
    // The settings file is written only when the page reports a change.
    case SavesRequest::kSettingsChanged:
      write_settings(a);
      break;
    case SavesRequest::kNone:
      break;
  }
}

void saves_jobs(App& a) {
  HistoryList& h = a.saves_page.history;
  a.jobs.add(h.reading, [&h] { return take_history_results(h); });
  a.jobs.add(h.restoring, nullptr);  // taken with the reading above
}

// The Controls page: the bindings editor captures keys, the gamepad setup wizard the pads.
constexpr PageInput kControlsInput{
    .takes_keys = [](const App& a) { return a.controls_page.editor.capturing(); },
    .key_event = [](App& a, const SDL_Event& e) { return capture_event(a.controls, a.controls_page.editor, e); },
    .cancel_keys = [](App& a) { cancel_capture(a.controls_page.editor); },
    .takes_pads = [](const App& a) { return a.controls_page.wizard.capturing(); },
    .leaves_pad_alone = [](const App& a) { return a.controls_page.wizard.tried_pad(); },
    .owns_unknown_pads = [](const App& a) { return a.controls_page.wizard.is_open; },
    .unknown_pad_held =
        [](App& a, SDL_JoystickID pad) {
          PadSetup& wizard = a.controls_page.wizard;
          // The question after the wizard is asked only while the save folder has not been chosen
          // yet.
          a.ask_after_wizard = !a.settings.saves_chosen;
          wizard.log = a.input_log;
          wizard.open(a.controls_page.editor.mappings_path);
          wizard.pick(pad, true);
        },
    // The wizard's window says what works there, also while it has the controllers to itself.
    .hints =
        [](const App& a, bool pads, std::vector<HintPair>& out) {
          // A closed wizard adds no hints and returns false.
          if (!a.controls_page.wizard.is_open) return false;
          for (const auto& [button, action] : a.controls_page.wizard.pad_hints(pads)) out.push_back({button, action});
          return true;
        },
};

// The Online and Report pages.
void online_jobs(App& a) {
  net::OnlinePage& o = a.online_page;
  // True when a finished test result was taken.
  a.jobs.add(o.conn_test.job, [&o] { return o.conn_test.job.take().has_value(); });
  a.jobs.add(o.friends.job(), [&o] { return o.friends.take(); });
}

// The Update page: its jobs are taken in its every-frame step with the download's progress and
// the restart; while a new build is on probation, its window is the player's.
void update_jobs(App& a) {
  a.jobs.add(a.update_page.job.job(), nullptr);
  a.jobs.add(a.update_page.going_back, nullptr);
}

void update_frame(App& a) {
  // The update step returning true ends the launcher.
  if (update::update_frame(a.update_page, a.settings, a.settings_file)) a.quit = true;
  // The launcher's window is hidden while a new build is on probation.
  a.frame.hide = a.update_page.on_probation();
}

void draw_update(App& a) {
  update::draw_update_page(a.update_page, a.frame.context, a.settings, a.settings_file,
                           launcher::start_under_way(a.game));
}

// Pages with this member are offered only where the platform value is true; a null offered_if
// means offered everywhere.
constexpr bool platform::Values::*kReportAndUpdate = &platform::Values::offers_report_and_update;

// clang-format off
constexpr PageInfo kPages[] = {
  {.id = kPageGame, .name = tr_noop("Game"), .entry = tr_noop("Game"), .offered_if = nullptr,
   .draw = draw_game,
   .add_jobs = game_jobs,
   .every_pass = [](App& a) { launcher::poll_play(a.game, a.paths); },
   .every_frame = [](App& a) { update_dump_pictures(a.game_page, a.settings, a.window); },
   .dialogs = [](App& a) { draw_game_dialogs(a.game_page, a.frame.context, a.settings, a.game_view()); },
   .keeps_moving = [](const App& a) { return game_status_moving(a.game_page); },  // a bar of unknown length
   .changed = [](App& a) { return game_shown_changed(a.game_page, a.game_view()); },
   .drawn = [](App& a) { note_game_drawn(a.game_page, a.game_view()); },
   .input = &kGameInput},
  {.id = kPageSaves, .name = tr_noop("Save Folder"), .entry = tr_noop("Save Folder"), .offered_if = nullptr,
   .draw = draw_saves,
   .add_jobs = saves_jobs},
  {.id = kPageDisplay, .name = tr_noop("Display"), .entry = tr_noop("Settings"), .offered_if = nullptr,
   .draw = [](App& a) { draw_display_page(a.display_page, a.frame.context, a.settings); }},
  {.id = kPageControls, .name = tr_noop("Controls"), .entry = tr_noop("Settings"), .offered_if = nullptr,
   .draw = [](App& a) { draw_controls_page(a.controls_page, a.frame.context, a.controls, a.settings); },
   .keeps_moving = [](const App& a) { return a.controls_page.wizard.holding(); },  // it times a held press
   .input = &kControlsInput},
  {.id = kPageOnline, .name = tr_noop("Online"), .entry = tr_noop("Online"), .offered_if = nullptr,
   .draw = [](App& a) {
     // Touch hints are used in touch mode, and also when the SteamDeck environment flag is on.
     const bool touch_hints = a.input.mode == InputMode::kTouch || env_on("SteamDeck");
     net::draw_online_page(a.online_page, a.frame.context, a.settings, a.identity, touch_hints);
   },
   .add_jobs = online_jobs},
  {.id = kPageReport, .name = tr_noop("Report a Bug"), .entry = tr_noop("Report a Bug"), .offered_if = kReportAndUpdate,
   .draw = [](App& a) { net::draw_report_page(a.report_page, a.frame.context, a.settings, a.identity, a.paths.log); },
   .add_jobs = [](App& a) { a.jobs.add(a.report_page.bug.job(), [&a] { return net::take_bug_result(a.report_page); }); }},
  {.id = kPageUpdate, .name = tr_noop("Update"), .entry = tr_noop("Update"), .offered_if = kReportAndUpdate,
   .draw = draw_update,
   .add_jobs = update_jobs,
   .every_pass = [](App& a) { update::watch_own_probation(a.update_page, std::chrono::steady_clock::now()); },
   .every_frame = update_frame,
   .busy = [](const App& a) { return a.update_page.restarting(); }},  // a new launcher starting
};
// clang-format on
static_assert(std::size(kPages) == kPageCount);

bool same(std::string_view a, std::string_view b) {
  // The sizes are compared first, so a prefix never matches: "game" does not match "games".
  // strncasecmp ignores letter case.
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::span<const PageInfo> page_table() { return kPages; }

void add_page_jobs(App& app) {
  // Runs in table order, once per page that has jobs.
  for (const PageInfo& p : kPages)
    if (p.add_jobs) p.add_jobs(app);
}

void pages_every_pass(App& app) {
  for (const PageInfo& p : kPages)
    if (p.every_pass) p.every_pass(app);
}

void pages_every_frame(App& app) {
  for (const PageInfo& p : kPages)
    if (p.every_frame) p.every_frame(app);
}

void draw_page_dialogs(App& app) {
  for (const PageInfo& p : kPages)
    if (p.dialogs) p.dialogs(app);
}

bool pages_busy(const App& app) {
  for (const PageInfo& p : kPages)
    if (p.busy && p.busy(app)) return true;
  return false;
}

bool pages_keep_moving(const App& app) {
  for (const PageInfo& p : kPages)
    if (p.keeps_moving && p.keeps_moving(app)) return true;
  return false;
}

bool pages_changed(App& app) {
  for (const PageInfo& p : kPages)
    if (p.changed && p.changed(app)) return true;
  return false;
}

void pages_drawn(App& app) {
  for (const PageInfo& p : kPages)
    if (p.drawn) p.drawn(app);
}

const PageInput* page_taking_keys(const App& app) {
  for (const PageInfo& p : kPages)
    if (p.input && p.input->takes_keys && p.input->takes_keys(app)) return p.input;
  return nullptr;
}

const PageInput* page_taking_pads(const App& app) {
  for (const PageInfo& p : kPages)
    if (p.input && p.input->takes_pads && p.input->takes_pads(app)) return p.input;
  return nullptr;
}

SDL_JoystickID pad_left_alone(const App& app) {
  for (const PageInfo& p : kPages)
    if (p.input && p.input->leaves_pad_alone)
      if (const SDL_JoystickID pad = p.input->leaves_pad_alone(app)) return pad;
  return 0;
}

bool unknown_pads_owned(const App& app) {
  for (const PageInfo& p : kPages)
    if (p.input && p.input->owns_unknown_pads && p.input->owns_unknown_pads(app)) return true;
  return false;
}

void hand_unknown_pad(App& app, SDL_JoystickID pad) {
  // In this table only the Controls page has a handler. Its page is shown first, then the pad is
  // handed over, and the loop stops there.
  for (const PageInfo& p : kPages)
    if (p.input && p.input->unknown_pad_held) {
      app.frame.show(p.id);
      p.input->unknown_pad_held(app, pad);
      return;
    }
}

bool focus_after_page_end(App& app) {
  for (const PageInfo& p : kPages)
    if (p.input && p.input->focus_after_page_end && p.input->focus_after_page_end(app)) return true;
  return false;
}

bool page_hints(const App& app, bool pads, std::vector<HintPair>& out) {
  // Only the page on screen is asked for hints.
  const PageInfo& p = page_info(app.frame.page);
  return p.input && p.input->hints && p.input->hints(app, pads, out);
}

const PageInfo& page_info(int p) {
  for (const PageInfo& info : kPages)
    if (info.id == p) return info;
  // An unknown id falls back to the first page in the table.
  return kPages[0];
}

bool page_offered(int p, const platform::Values& pv) {
  // The range is checked first, so an id outside the table is never offered.
  if (p < 0 || p >= kPageCount) return false;
  const PageInfo& info = page_info(p);
  return !info.offered_if || pv.*info.offered_if;
}

int offered_page(int p, const platform::Values& pv) { return page_offered(p, pv) ? p : kPageGame; }

std::vector<SideEntry> side_entries(const platform::Values& pv) {
  std::vector<SideEntry> entries;
  // Entries are grouped by label in first-seen order: Display and Controls both carry "Settings"
  // and form one entry whose pages are {Display, Controls}.
  for (const PageInfo& info : kPages) {
    if (!page_offered(info.id, pv)) continue;
    SideEntry* e = nullptr;
    for (SideEntry& have : entries)
      if (std::string_view(have.label) == info.entry) e = &have;
    if (!e) e = &entries.emplace_back(SideEntry{info.entry, {}});
    e->pages.push_back(info.id);
  }
  return entries;
}

std::vector<int> entry_pages(int p, const platform::Values& pv) {
  for (SideEntry& e : side_entries(pv))
    for (int q : e.pages)
      if (q == p) return std::move(e.pages);
  // A page that is in no entry, for example one not offered, stands alone.
  return {p};
}

// Page names are tried first, then entry names, so "settings" matches no page name and then finds
// Display, the first page under that entry. Pages that are not offered can match too.
int page_for_name(std::string_view name) {
  for (const PageInfo& info : kPages)
    if (same(name, info.name)) return info.id;
  for (const PageInfo& info : kPages)
    if (same(name, info.entry)) return info.id;
  return -1;
}

int cycle_page(int current, int dir, const platform::Values& pv) {
  std::vector<int> order;
  int at = 0;
  for (const PageInfo& info : kPages) {
    if (!page_offered(info.id, pv)) continue;
    // A current page that is not offered leaves `at` at 0.
    if (info.id == current) at = int(order.size());
    order.push_back(info.id);
  }
  const int n = int(order.size());
  // The double modulo keeps negative steps in range: with at = 0, dir = -1 and n = 6, ((-1 % 6) +
  // 6) % 6 = 5, the last page.
  return order[std::size_t(((at + dir) % n + n) % n)];
}

}  // namespace qvn
