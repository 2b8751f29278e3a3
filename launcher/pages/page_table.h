// The launcher's pages, written down once: the page table (page_table.cpp) is the only list of them.
// The side bar, the tabs of an entry with several pages, the shoulder buttons' order, the
// "--tab" names and which pages a platform offers all come from it.
//
// A page is a unit: <folder>/<page>_page.{h,cpp} holds its state struct and its draw function,
// written with common/ui/widgets.h and taking a ui::PageContext plus what it edits, e.g.
//   void draw_online_page(OnlinePage& page, ui::PageContext& ctx, Settings& settings);
// App holds one member for the state, and the page's row in the table hands it the App members:
//   {kPageOnline, "Online", "Online", nullptr,
//    [](App& a) { net::draw_online_page(a.online_page, a.frame.context, a.settings); }},
// The shell's own pages live in launcher/pages/ (qvn_launcher_pages) and include nothing of the
// shell; a subsystem's pages live in its folder (controls/, net/, update/, checks/), include
// nothing from launcher/, and go into that folder's library qvn_<folder>_pages, which the shell
// links when it exists. A page that needs the shell to act (choose a folder, show another page)
// returns a request, which its row here carries out.
#pragma once

#include "common/platform.h"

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

struct PageInfo {
  Page id;
  const char* name;   // its tab, its "--tab" name, its name in the input log (English: tr() where shown)
  const char* entry;  // the side-bar entry showing it, and the page title; an entry's pages are its tabs
  bool platform::Values::*offered_if;  // the platform value the page needs; null: offered everywhere
  void (*draw)(App& app);              // draws the page body
};

// Every page in the shoulder buttons' order; an entry's tabs in the order they show.
std::span<const PageInfo> page_table();
// The row of page `p` (the Game page's for a number that is no page).
const PageInfo& page_info(int p);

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
