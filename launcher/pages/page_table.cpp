#include "launcher/pages/page_table.h"

#include "common/i18n.h"
#include "launcher/app.h"
#include "launcher/folders/choose_folder.h"

#include <strings.h>

#include <cstdio>
#include <string>

namespace qvn {
namespace {

void draw_game(App& a) {
  const GameRequest request = draw_game_page(a.game_page, a.frame.context, a.settings, a.game_view());
  if (request == GameRequest::kBrowse) choose_folder(a, FolderTarget::kDump, a.settings.dump, false);
}

void draw_saves(App& a) {
  switch (draw_saves_page(a.saves_page, a.frame.context, a.settings, a.paths.default_saves, a.user,
                          a.game_running())) {
    case SavesRequest::kChoose:
      choose_folder(a, FolderTarget::kSaves, launcher::save_folder(a.settings, a.paths), false);
      break;
    case SavesRequest::kSettingsChanged:
      write_settings(a);
      break;
    case SavesRequest::kNone:
      break;
  }
}

constexpr bool platform::Values::*kReportAndUpdate = &platform::Values::offers_report_and_update;

void draw_update(App& a) {
  update::draw_update_page(a.update_page, a.frame.context, a.settings, a.paths.settings, a.game_running());
}

// clang-format off
constexpr PageInfo kPages[] = {
  {kPageGame,     tr_noop("Game"),         tr_noop("Game"),         nullptr,          draw_game},
  {kPageSaves,    tr_noop("Save Folder"),  tr_noop("Save Folder"),  nullptr,          draw_saves},
  {kPageDisplay,  tr_noop("Display"),      tr_noop("Settings"),     nullptr,
   [](App& a) { draw_display_page(a.display_page, a.frame.context, a.settings); }},
  {kPageControls, tr_noop("Controls"),     tr_noop("Settings"),     nullptr,
   [](App& a) { draw_controls_page(a.controls_page, a.frame.context, a.controls, a.settings); }},
  {kPageOnline,   tr_noop("Online"),       tr_noop("Online"),       nullptr,
   [](App& a) {
     const bool touch_hints = a.input.mode == InputMode::kTouch || env_on("SteamDeck");
     net::draw_online_page(a.online_page, a.frame.context, a.settings, a.identity, touch_hints);
   }},
  {kPageReport,   tr_noop("Report a Bug"), tr_noop("Report a Bug"), kReportAndUpdate,
   [](App& a) { net::draw_report_page(a.report_page, a.frame.context, a.settings, a.identity, a.paths.log); }},
  {kPageUpdate,   tr_noop("Update"),       tr_noop("Update"),       kReportAndUpdate, draw_update},
};
// clang-format on
static_assert(std::size(kPages) == kPageCount);

bool same(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::span<const PageInfo> page_table() { return kPages; }

const PageInfo& page_info(int p) {
  for (const PageInfo& info : kPages)
    if (info.id == p) return info;
  return kPages[0];
}

bool page_offered(int p, const platform::Values& pv) {
  if (p < 0 || p >= kPageCount) return false;
  const PageInfo& info = page_info(p);
  return !info.offered_if || pv.*info.offered_if;
}

int offered_page(int p, const platform::Values& pv) { return page_offered(p, pv) ? p : kPageGame; }

std::vector<SideEntry> side_entries(const platform::Values& pv) {
  std::vector<SideEntry> entries;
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
  return {p};
}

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
    if (info.id == current) at = int(order.size());
    order.push_back(info.id);
  }
  const int n = int(order.size());
  return order[std::size_t(((at + dir) % n + n) % n)];
}

}  // namespace qvn
