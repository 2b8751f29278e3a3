/*
 * Reaches into Dear ImGui's internal context to steer and read navigation, focus, scrolling and
 * text input beyond the public API. Some functions act on the item or window just submitted and
 * belong inside a frame. The others copy context state into plain records such as TextField,
 * FocusState and Dialog. All of them need a current Dear ImGui context.
 */
#include "common/ui/imgui_ext.h"

#include <imgui_internal.h>

namespace qvn::imx {

// Acts on the item submitted just before: it moves navigation focus there within the current
// window and scrolls that window to it.
void focus_last_item(bool show_cursor) {
  ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
  ImGui::SetNavCursorVisible(show_cursor);
  ImGui::SetScrollHereY();
}

bool button(const char* label, const ImVec2& size) {
  const bool pressed = ImGui::Button(label, size);
  // A press counts only when the item was not submitted with the disabled flag, as read from the
  // last item's data.
  return pressed && !(GImGui->LastItemData.ItemFlags & ImGuiItemFlags_Disabled);
}

ImGuiID current_window_id() { return ImGui::GetCurrentWindow()->ID; }

bool focus_inside(ImGuiID window) {
  // Walking up from the navigation window through its parents lets focus in a child window count
  // as being inside `window`.
  for (ImGuiWindow* w = GImGui->NavWindow; w; w = w->ParentWindow)
    if (w->ID == window) return true;
  return false;
}

void draw_nav_cursor(float thickness) {
  const ImGuiContext& g = *GImGui;
  ImGuiWindow* w = g.NavWindow;
  if (!w || g.NavId == 0 || !g.NavCursorVisible || g.NavCursorHideFrames > 0 || !w->Active || w->Hidden) return;
  const ImRect item = ImGui::WindowRectRelToAbs(w, w->NavRectRel[g.NavLayer]);
  if (item.GetWidth() <= 0 || item.GetHeight() <= 0) return;
  // With thickness 2, the rectangle lies 3 pixels outside the item, and its rounding grows by the
  // same 3.
  const float out = 2 + thickness / 2;  // outside the item, where Dear ImGui's own lies
  ImDrawList* dl = ImGui::GetForegroundDrawList();
  dl->PushClipRect(w->OuterRectClipped.Min, w->OuterRectClipped.Max);
  dl->AddRect({item.Min.x - out, item.Min.y - out}, {item.Max.x + out, item.Max.y + out},
              ImGui::GetColorU32(ImGuiCol_NavCursor), g.Style.FrameRounding + out, 0, thickness);
  dl->PopClipRect();
}

ImGuiID focused_item() { return GImGui->NavId; }

bool reveal_nav_cursor() {
  ImGuiContext& g = *GImGui;
  // Returns true only when this call made a hidden cursor visible.
  if (g.NavId == 0 || g.NavCursorVisible) return false;
  ImGui::SetNavCursorVisible(true);
  g.NavHighlightItemUnderNav = true;
  return true;
}

bool input_queued() { return GImGui->InputEventsQueue.Size > 0; }

// The ratio lies strictly between 0 and 1 only while the dimming behind a modal is changing.
bool modal_fading() { return GImGui->DimBgRatio > 0.0f && GImGui->DimBgRatio < 1.0f; }

TextField active_text_field() {
  const ImGuiContext& g = *GImGui;
  TextField f;
  // A field is reported only when the active item is the one whose edit state Dear ImGui holds.
  // The caret and line height come from the IME data.
  if (!g.ActiveId || g.InputTextState.ID != g.ActiveId) return f;
  f.id = g.ActiveId;
  f.read_only = (g.InputTextState.Flags & ImGuiInputTextFlags_ReadOnly) != 0;
  f.multiline = (g.InputTextState.Flags & ImGuiInputTextFlags_Multiline) != 0;
  f.caret = g.PlatformImeData.InputPos;
  f.line_height = g.PlatformImeData.InputLineHeight;
  if (g.InputTextState.TextA.Data) f.text.assign(g.InputTextState.TextA.Data, size_t(g.InputTextState.TextLen));
  return f;
}

ImGuiID scrollable_window_under_mouse() {
  ImGuiWindow* w = GImGui->HoveredWindow;
  while (w && w->ScrollMax.y <= 0) w = w->ParentWindow;
  return w ? w->ID : 0;
}

const char* drag_scroll(ImGuiID window, float dy) {
  ImGuiWindow* w = ImGui::FindWindowByID(window);
  if (!w) return nullptr;
  // Subtracting dy moves the content with the pointer: a drag 10 pixels down scrolls up by 10.
  ImGui::SetScrollY(w, w->Scroll.y - dy);
  return w->Name;
}

ScrollBox focused_scroll_box() {
  const ImGuiContext& g = *GImGui;
  if (g.NavId == 0) return {};
  // The box's own window is a child window standing in its parent as the focused item.
  for (ImGuiWindow* w : g.Windows)
    if ((w->Flags & ImGuiWindowFlags_ChildWindow) && w->ChildId == g.NavId && w->Active && w->ScrollMax.y > 0)
      return {w->ID, w->Scroll.y, w->ScrollMax.y};
  return {};
}

void clear_active_item() {
  if (ImGui::IsAnyItemActive()) ImGui::ClearActiveID();
}

std::vector<Sideways> windows_scrolling_sideways() {
  std::vector<Sideways> out;
  for (ImGuiWindow* w : GImGui->Windows)
    // A multiline text field's own window (bordered, no padding) scrolls its text as it must.
    if (w->Active && !w->Hidden && w->ScrollMax.x > 0.5f &&
        !((w->ChildFlags & ImGuiChildFlags_Borders) && w->WindowPadding.x == 0))
      out.push_back({w->Name, w->ScrollMax.x});
  return out;
}

FocusState focus_state() {
  const ImGuiContext& g = *GImGui;
  FocusState s;
  if (g.NavWindow) s.window = g.NavWindow->Name;
  s.item = g.NavId;
  s.cursor_shown = g.NavCursorVisible;
  s.active = g.ActiveId;
  s.open_popups = g.OpenPopupStack.Size;
  return s;
}

Dialog top_dialog() {
  const ImGuiContext& g = *GImGui;
  Dialog d;
  if (g.OpenPopupStack.Size == 0) return d;
  const ImGuiWindow* w = g.OpenPopupStack.back().Window;
  // A popup whose window was not active gives an empty Dialog. `cut` tells how far its content
  // overflows on each axis.
  if (!w || !w->WasActive) return d;
  d.name = w->Name;
  d.pos = w->Pos;
  d.size = w->Size;
  d.cut = w->ScrollMax;
  return d;
}

}  // namespace qvn::imx
