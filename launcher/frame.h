// The frame around every page: side bar, page area with its title and tabs, status bar.
#pragma once

#include "common/ui/widgets.h"
#include "launcher/pages/page_table.h"

#include <imgui.h>

#include <array>
#include <vector>

namespace qvn {

struct App;

constexpr std::array<int, kPageCount> no_pages() {
  std::array<int, kPageCount> a{};
  a.fill(kNoPage);
  return a;
}

// The page frame's state.
struct FrameState {
  int page = kPageGame;                 // current page
  int requested_tab = kNoPage;          // tab the side bar selects this frame
  std::array<int, kPageCount> last_tab = no_pages();  // per entry with tabs, by its first page: its tab shown last
  bool focus_side = false;              // focus the side bar's current entry
  ui::PageContext context;              // handed to the page: focus request, sliders drawn
  bool first_frame = true;
  bool hidden = false;                  // the window, while a new build is on probation
  ImGuiID side_window = 0;              // the side bar and page child windows, for focus checks
  ImGuiID page_window = 0;
  ImGuiID bar_window = 0;               // the status bar under the page
  ImGuiID play_item = 0;                // PLAY or STOP in it (Start's road, never a stop for Down)
  bool compact = false;                 // a low window: compact side bar
  float status_block_h = 0;             // the status line and hint bar, as drawn last frame

  // Shows page `p` (the Game page for one this build does not offer); a page shown as a tab
  // also selects its tab.
  void show(int p);
  // The page an entry with tabs opens on: the tab shown last, else its first.
  int last_tab_of(const std::vector<int>& tabs) const;
};

// Draws the side bar, the current page and the status bar inside the "##main" window.
void draw_frame(App& app);
// Draws the background behind everything (the dump's picture or a gradient).
void draw_background(App& app);

}  // namespace qvn
