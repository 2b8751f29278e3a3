// The launcher's pages: their numbers, names and the order the shoulder buttons page through.
#pragma once

#include <string_view>

namespace qvn {

enum Page : int {
  kPageGame = 0,
  kPageControls = 1,
  kPageDisplay = 2,
  kPageOnline = 3,
  kPageSaves = 4,
  kPageReport = 5,
  kPageUpdate = 6,
  kPageCount = 7,
};

inline constexpr const char* kPageNames[kPageCount] = {"Game",        "Controls",     "Display", "Online",
                                                       "Save Folder", "Report a Bug", "Update"};

// The page this build shows for `p`: pages it does not offer give way to the Game page.
int offered_page(int p);
// The first page for a "--tab" value (any letter case; "Settings" is Display); -1 when none matches.
int page_for_name(std::string_view name);
// The next (+1) or previous (-1) page in the shoulder-button order:
// Game, Save Folder, Display, Controls, Online, Report a Bug, Update.
int cycle_page(int current, int dir);

}  // namespace qvn
