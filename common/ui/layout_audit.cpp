#include "common/ui/layout_audit.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qvn::ui {
namespace {

// Pixels of slack in `w`: rounding, and a selectable's half item spacing past the work area
// where that is more than the half window padding its clipping leaves.
float slack(const ImGuiWindow* w) {
  const ImGuiStyle& st = GImGui->Style;
  return 1 + std::max(0.f, st.ItemSpacing.x - w->WindowPadding.x) * 0.5f;
}

std::string number(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", double(v));
  return buf;
}

// A window whose items and text a player sees this frame. A multiline text field's own window
// (bordered, no padding) scrolls its text as it must; Dear ImGui's implicit window shows nothing.
bool judged(const ImGuiWindow* w) {
  return w && w->Active && !w->Hidden && !w->SkipItems && std::strcmp(w->Name, "Debug##Default") != 0 &&
         !((w->ChildFlags & ImGuiChildFlags_Borders) && w->WindowPadding.x == 0);
}

// The part of a window's name or a label a player sees (before "##"), or the whole identity when
// nothing shows.
std::string shown(const char* label) {
  const char* end = std::strstr(label, "##");
  return end && end != label ? std::string(label, end) : std::string(label);
}

// The glyphs a window drew that run past the side of the rectangle they are clipped to: Dear
// ImGui drops the glyphs wholly outside it, so a cut line leaves one glyph across the edge. A
// glyph is a textured rectangle of the font atlas (not its white pixel nor its baked lines).
void glyphs_cut_beside(ImGuiWindow* w, std::vector<std::string>& found) {
  const ImDrawList* dl = w->DrawList;
  const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const ImVec2 white = atlas->TexUvWhitePixel;
  ImVec2 lines_min{FLT_MAX, FLT_MAX}, lines_max{-FLT_MAX, -FLT_MAX};
  for (const ImVec4& uv : atlas->TexUvLines) {
    lines_min = ImMin(lines_min, ImVec2(ImMin(uv.x, uv.z), ImMin(uv.y, uv.w)));
    lines_max = ImMax(lines_max, ImVec2(ImMax(uv.x, uv.z), ImMax(uv.y, uv.w)));
  }
  for (const ImDrawCmd& cmd : dl->CmdBuffer) {
    if (cmd.UserCallback || !cmd.TexRef._TexData) continue;
    const ImVec4 clip = cmd.ClipRect;
    for (unsigned i = cmd.IdxOffset; i + 6 <= cmd.IdxOffset + cmd.ElemCount && i + 6 <= unsigned(dl->IdxBuffer.Size);
         i += 6) {
      const ImDrawIdx* ix = &dl->IdxBuffer[int(i)];
      const unsigned a = cmd.VtxOffset + ix[0];
      // A rectangle's two triangles: a, a+1, a+2 and a, a+2, a+3.
      if (ix[1] != ix[0] + 1 || ix[2] != ix[0] + 2 || ix[3] != ix[0] || ix[4] != ix[0] + 2 || ix[5] != ix[0] + 3) continue;
      if (a + 3 >= unsigned(dl->VtxBuffer.Size)) continue;
      const ImDrawVert& tl = dl->VtxBuffer[int(a)];
      const ImDrawVert& br = dl->VtxBuffer[int(a + 2)];
      if (tl.uv.x == white.x && tl.uv.y == white.y) continue;
      if (tl.uv.x >= lines_min.x && tl.uv.x <= lines_max.x && tl.uv.y >= lines_min.y && tl.uv.y <= lines_max.y) continue;
      if (br.pos.y <= clip.y || tl.pos.y >= clip.w) continue;  // above or below: scrolled away
      const float past = std::max(br.pos.x - clip.z, clip.x - tl.pos.x);
      if (past < 1) continue;
      found.push_back("text cut beside: " + shown(w->Name) + " at " + number(tl.pos.x) + "," + number(tl.pos.y));
    }
  }
}

bool overlap(ImVec2 a_min, ImVec2 a_max, ImVec2 b_min, ImVec2 b_max, float by) {
  return std::min(a_max.x, b_max.x) - std::max(a_min.x, b_min.x) > by &&
         std::min(a_max.y, b_max.y) - std::max(a_min.y, b_min.y) > by;
}

}  // namespace

void LayoutAudit::placed(ImGuiID id, const char* label) {
  const ImGuiContext& g = *GImGui;
  ImGuiWindow* w = g.CurrentWindow;
  if (!w || !label || id == 0 || g.LastItemData.ID != id || id == w->ID || id == w->MoveId) return;
  Item it;
  it.id = id;
  it.window = w;
  it.min = g.LastItemData.Rect.Min;
  it.max = g.LastItemData.Rect.Max;
  it.clip_min = w->ClipRect.Min;
  it.clip_max = w->ClipRect.Max;
  it.label = shown(label);
  const char* end = std::strstr(label, "##");
  it.label_width = end == label ? 0 : ImGui::CalcTextSize(label, end).x;
  it.may_overlap = (g.LastItemData.ItemFlags & ImGuiItemFlags_AllowOverlap) != 0;
  items_.push_back(std::move(it));
}

void LayoutAudit::find_faults(std::vector<std::string>& found) const {
  const ImGuiContext& g = *GImGui;
  std::vector<const Item*> seen;
  for (const Item& it : items_) {
    if (!judged(it.window)) continue;
    // An item scrolled out of view above or below is no fault.
    if (it.max.y <= it.clip_min.y || it.min.y >= it.clip_max.y) continue;
    seen.push_back(&it);
    const std::string name = shown(it.window->Name) + "/" + it.label;
    const float past = std::max(it.max.x - it.clip_max.x, it.clip_min.x - it.min.x);
    if (past > slack(it.window)) found.push_back("cut beside: " + name + " by " + number(past) + " px");
    if (it.label_width > it.max.x - it.min.x + 1)
      found.push_back("label cut: " + name + " by " + number(it.label_width - (it.max.x - it.min.x)) + " px");
  }
  for (size_t i = 0; i < seen.size(); ++i)
    for (size_t j = i + 1; j < seen.size(); ++j) {
      const Item& a = *seen[i];
      const Item& b = *seen[j];
      if (a.window != b.window || a.id == b.id || a.may_overlap || b.may_overlap) continue;
      if (overlap(a.min, a.max, b.min, b.max, 1))
        found.push_back("covers: " + shown(a.window->Name) + "/" + a.label + " and " + b.label);
    }
  for (ImGuiWindow* w : g.Windows)
    if (judged(w)) glyphs_cut_beside(w, found);
  // A tooltip over the item that has the pad's focus.
  if (g.NavId && g.NavCursorVisible)
    for (ImGuiWindow* w : g.Windows) {
      if (!judged(w) || !(w->Flags & ImGuiWindowFlags_Tooltip)) continue;
      for (const Item* it : seen)
        if (it->id == g.NavId && overlap(w->Pos, ImVec2(w->Pos.x + w->Size.x, w->Pos.y + w->Size.y), it->min, it->max, 0))
          found.push_back("tooltip covers the focused item: " + shown(it->window->Name) + "/" + it->label);
    }
}

std::vector<std::string> LayoutAudit::take() {
  std::vector<std::string> found;
  find_faults(found);
  items_.clear();
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::unordered_map<std::string, int> streak;
  std::vector<std::string> out;
  for (const std::string& f : found) {
    const auto it = streak_.find(f);
    const int n = (it == streak_.end() ? 0 : it->second) + 1;
    streak[f] = n;
    if (n >= kSettleFrames && told_.insert(f).second) out.push_back(f);
  }
  streak_.swap(streak);
  return out;
}

}  // namespace qvn::ui
