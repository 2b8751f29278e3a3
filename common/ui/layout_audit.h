// The input log's layout check: what a player cannot read because something is in its way. After
// each frame it looks at the items Dear ImGui was given (through the item hooks, see
// label_watcher.h) and at the text the windows drew, and names
//   "cut beside: WINDOW/LABEL by N px"   an item running past its window's (or column's) side,
//   "label cut: WINDOW/LABEL by N px"    a label wider than its own button or box,
//   "text cut beside: WINDOW at X,Y"     a line of text running past the side it is clipped at,
//   "covers: WINDOW/A and B"             two items of one window lying over each other,
//   "tooltip covers the focused item: WINDOW/LABEL".
// A place is named once it has looked so for kSettleFrames frames in a row (a layout takes a few
// frames to settle: a scroll bar that appears narrows a window a frame later), and once a run.
#pragma once

#include <imgui.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct ImGuiWindow;

namespace qvn::ui {

class LayoutAudit {
 public:
  static constexpr int kSettleFrames = 3;

  // From the item hook, right after the item `id` labelled `label` was drawn: Dear ImGui's last
  // item and current window are that item's.
  void placed(ImGuiID id, const char* label);
  // After the frame's last window (before ImGui::Render): the places newly found cut or covered,
  // one line each (without the "launcher: " prefix); forgets this frame's items.
  std::vector<std::string> take();

 private:
  struct Item {
    ImGuiID id = 0;
    ImGuiWindow* window = nullptr;
    ImVec2 min{}, max{};            // the item
    ImVec2 clip_min{}, clip_max{};  // where its window (or table column) shows it
    float label_width = 0;          // its label's visible text, in the font it was drawn with
    bool may_overlap = false;       // it said it may lie under another (Dear ImGui's AllowOverlap)
    std::string label;
  };
  void find_faults(std::vector<std::string>& found) const;
  std::vector<Item> items_;
  std::unordered_map<std::string, int> streak_;  // frames in a row each fault was seen
  std::unordered_set<std::string> told_;
};

}  // namespace qvn::ui
