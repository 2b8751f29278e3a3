/*
 * Sets the launcher's Dear ImGui style on the current context. It resets the colours to the
 * library's dark set, assigns its own spacing and rounding in unscaled pixels, replaces a listed
 * subset of colours, and finally scales every size by s. Colours not in the list keep their
 * dark-set values.
 */
#include "launcher/theme.h"

namespace qvn {

void apply_theme(float s) {
  ImGui::StyleColorsDark();
  ImGuiStyle& st = ImGui::GetStyle();
  // Sizes here are for a scale of 1; ScaleAllSizes at the end multiplies them, so at s = 2 this
  // padding becomes 32 by 28.
  st.WindowPadding = {16, 14};
  st.WindowRounding = 0;
  st.WindowBorderSize = 0;
  st.ChildRounding = 8;
  st.ChildBorderSize = 0;
  st.PopupRounding = 6;
  st.PopupBorderSize = 1;
  st.FramePadding = {10, 6};
  st.FrameRounding = 5;
  st.FrameBorderSize = 0;
  st.ItemSpacing = {9, 8};
  st.ScrollbarRounding = 6;
  st.GrabRounding = 5;
  // Selectable text sits at the left and is centred vertically.
  st.SelectableTextAlign = {0, 0.5f};

  struct Entry {
    ImGuiCol col;
    ImVec4 v;
  };
  // One accent is shared by check marks, the active slider grab, the selected-tab overline and the
  // navigation cursor, so all four always match.
  const ImVec4 accent{0.92f, 0.72f, 0.38f, 1};
  const Entry colours[] = {
      {ImGuiCol_Text, {0.93f, 0.88f, 0.78f, 1}},
      {ImGuiCol_TextDisabled, {0.55f, 0.52f, 0.47f, 1}},
      {ImGuiCol_WindowBg, {0.07f, 0.06f, 0.06f, 1}},
      {ImGuiCol_ChildBg, {0, 0, 0, 0}},
      {ImGuiCol_PopupBg, {0.09f, 0.08f, 0.07f, 0.97f}},
      {ImGuiCol_Border, {0.45f, 0.34f, 0.18f, 0.6f}},
      {ImGuiCol_FrameBg, {0, 0, 0, 0.45f}},
      {ImGuiCol_FrameBgHovered, {0.20f, 0.14f, 0.08f, 0.7f}},
      {ImGuiCol_FrameBgActive, {0.28f, 0.19f, 0.10f, 0.8f}},
      {ImGuiCol_TitleBg, {0.22f, 0.15f, 0.08f, 1}},
      {ImGuiCol_TitleBgCollapsed, {0.22f, 0.15f, 0.08f, 1}},
      {ImGuiCol_TitleBgActive, {0.42f, 0.29f, 0.13f, 1}},
      {ImGuiCol_ScrollbarBg, {0, 0, 0, 0.2f}},
      {ImGuiCol_ScrollbarGrab, {0.45f, 0.32f, 0.16f, 0.7f}},
      {ImGuiCol_CheckMark, accent},
      {ImGuiCol_SliderGrabActive, accent},
      {ImGuiCol_TabSelectedOverline, accent},
      {ImGuiCol_NavCursor, accent},
      {ImGuiCol_SliderGrab, {0.70f, 0.52f, 0.26f, 1}},
      {ImGuiCol_Button, {0.32f, 0.21f, 0.12f, 0.85f}},
      {ImGuiCol_ButtonHovered, {0.50f, 0.34f, 0.17f, 0.95f}},
      {ImGuiCol_TabHovered, {0.50f, 0.34f, 0.17f, 0.95f}},
      {ImGuiCol_ButtonActive, {0.62f, 0.43f, 0.20f, 1}},
      {ImGuiCol_TabSelected, {0.62f, 0.43f, 0.20f, 1}},
      {ImGuiCol_TabDimmedSelected, {0.62f, 0.43f, 0.20f, 1}},
      {ImGuiCol_Header, {0.55f, 0.38f, 0.16f, 0.45f}},
      {ImGuiCol_HeaderHovered, {0.62f, 0.44f, 0.20f, 0.55f}},
      {ImGuiCol_HeaderActive, {0.70f, 0.50f, 0.22f, 0.65f}},
      {ImGuiCol_Separator, {0.55f, 0.42f, 0.22f, 0.55f}},
      {ImGuiCol_Tab, {0.32f, 0.21f, 0.12f, 0.7f}},
      {ImGuiCol_TabDimmed, {0.32f, 0.21f, 0.12f, 0.7f}},
      {ImGuiCol_TableHeaderBg, {0.20f, 0.14f, 0.08f, 0.8f}},
      {ImGuiCol_TableBorderLight, {0.45f, 0.34f, 0.18f, 0.25f}},
      {ImGuiCol_TableRowBg, {0, 0, 0, 0}},
      {ImGuiCol_TableRowBgAlt, {1, 0.9f, 0.7f, 0.04f}},
      {ImGuiCol_TextSelectedBg, {0.70f, 0.50f, 0.22f, 0.45f}},
      {ImGuiCol_ModalWindowDimBg, {0, 0, 0, 0.6f}},
  };
  // Colors is indexed by ImGuiCol, so the list may be in any order; a colour listed twice would
  // take its later value.
  for (const Entry& e : colours) st.Colors[e.col] = e.v;
  // Scaling comes last, so s applies to the sizes assigned above as well as to those left as they
  // were.
  st.ScaleAllSizes(s);
}

}  // namespace qvn
