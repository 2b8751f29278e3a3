#include "launcher/frame.h"

#include "launcher/app.h"
#include "launcher/game_page.h"
#include "launcher/pages.h"
#include "common/platform.h"
#include "launcher/page_views.h"

#include <imgui_internal.h>

namespace qvn {
namespace {

constexpr ImGuiChildFlags kPanelFlags = ImGuiChildFlags_AlwaysUseWindowPadding | ImGuiChildFlags_NavFlattened;

// Gives the last item the keyboard and navigation focus, with the cursor shown.
void take_focus() {
  ImGui::SetFocusID(ImGui::GetItemID(), ImGui::GetCurrentWindow());
  ImGui::SetNavCursorVisible(true);
  ImGui::SetScrollHereY();
}

void nav_entry(App& app, const char* label, bool current, int target) {
  const float s = app.s;
  push_font(app.fonts.small_title);
  ImGui::PushStyleColor(ImGuiCol_Text, current ? kGold : kParchment);
  float h = ImGui::GetTextLineHeight() + 12 * s;
  if (ImGui::Selectable(label, false, 0, {0, h})) {
    // "Settings" opens the tab that was open last, and leaves an open one alone.
    if (target == kPageDisplay) {
      if (!current) app.frame.show(app.frame.last_settings_tab);
    } else {
      app.frame.show(target);
    }
  }
  if (current) {
    if (app.frame.focus_side) {
      take_focus();
      app.frame.focus_side = false;
    }
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    ImGui::GetWindowDrawList()->AddRectFilled({a.x, a.y + 4 * s}, {a.x + 3 * s, b.y - 4 * s},
                                              IM_COL32(235, 184, 97, 255), 2 * s);
  }
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

void side_bar(App& app, bool picture) {
  const float s = app.s;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.03f, 0.02f, 0.02f, picture ? 0.62f : 0.35f));
  ImGui::BeginChild("##side", {230 * s, 0}, kPanelFlags);
  app.frame.side_window = ImGui::GetCurrentWindow()->ID;
  const Texture& icon = app.game_page.icon;
  if (icon.id) {
    float w = ImGui::GetContentRegionAvail().x;
    ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddImageRounded(ImTextureRef(ImTextureID(icon.id)), p, {p.x + w, p.y + w}, {0, 0}, {1, 1}, IM_COL32_WHITE,
                        8 * s);
    dl->AddRect(p, {p.x + w, p.y + w}, IM_COL32(235, 184, 97, 90), 8 * s, 0, 1.0f);
    ImGui::Dummy({w, w});
  } else {
    push_font(app.fonts.title);
    ImGui::TextColored(kGold, "Quorvane\nPro");
    ImGui::PopFont();
  }
  ImGui::TextColored(kDim, "%s", platform::kAppName.data());
  ImGui::Dummy({0, 6 * s});

  const int page = app.frame.page;
  nav_entry(app, "   Game##nav", page == kPageGame, kPageGame);
  nav_entry(app, "   Save Folder##nav", page == kPageSaves, kPageSaves);
  nav_entry(app, "   Settings##nav", page == kPageControls || page == kPageDisplay, kPageDisplay);
  nav_entry(app, "   Online##nav", page == kPageOnline, kPageOnline);
  if (platform::kPlatform.offers_report_and_update) {
    nav_entry(app, "   Report a Bug##nav", page == kPageReport, kPageReport);
    nav_entry(app, "   Update##nav", page == kPageUpdate, kPageUpdate);
  }
  float label_y = ImGui::GetWindowHeight() - ImGui::GetStyle().WindowPadding.y - ImGui::GetTextLineHeight();
  if (ImGui::GetCursorPosY() < label_y) ImGui::SetCursorPosY(label_y);
  ImGui::TextColored(kDim, "%s", platform::kPlatform.build_label.data());
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

void page_title(App& app) {
  int page = app.frame.page;
  push_font(app.fonts.title);
  ImGui::TextColored(kGold, "%s", page == kPageControls || page == kPageDisplay ? "Settings" : kPageNames[page]);
  ImGui::PopFont();
  ImVec2 p = ImGui::GetCursorScreenPos();
  float w = ImGui::GetContentRegionAvail().x;
  ImGui::GetWindowDrawList()->AddRectFilledMultiColor(p, {p.x + w, p.y + 1.5f}, IM_COL32(235, 184, 97, 200),
                                                      IM_COL32(235, 184, 97, 0), IM_COL32(235, 184, 97, 0),
                                                      IM_COL32(235, 184, 97, 200));
  ImGui::Dummy({w, 1.5f});
  ImGui::Dummy({0, 8});
}

void settings_tabs(App& app) {
  FrameState& fr = app.frame;
  if (!ImGui::BeginTabBar("##settings")) return;
  const struct {
    const char* name;
    int page;
  } tabs[] = {{"Display", kPageDisplay}, {"Controls", kPageControls}};
  for (const auto& t : tabs) {
    ImGuiTabItemFlags flags = fr.requested_tab == t.page ? ImGuiTabItemFlags_SetSelected : 0;
    if (ImGui::BeginTabItem(t.name, nullptr, flags)) {
      if (fr.requested_tab == 0 || fr.requested_tab == t.page) {
        fr.page = t.page;
        fr.last_settings_tab = t.page;
      }
      ImGui::EndTabItem();
    }
  }
  fr.requested_tab = 0;
  ImGui::EndTabBar();
}

void status_bar(App& app, float height) {
  const float s = app.s;
  ImGuiStyle& st = ImGui::GetStyle();
  float button_h = 1.6f * ImGui::GetFrameHeight();
  float button_w = 170 * s;
  float inner_w = ImGui::GetContentRegionAvail().x;
  float inner_h = height - 2 * st.WindowPadding.y;

  // Status line and hint bar, centred vertically as a block.
  float block = ImGui::GetTextLineHeight();
  if (hint_bar_shown(app)) block += st.ItemSpacing.y + ImGui::GetTextLineHeight();
  float top = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(top + (inner_h - block) / 2);
  ImGui::BeginGroup();
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner_w - button_w - 2 * st.ItemSpacing.x);
  draw_game_status(app);
  ImGui::PopTextWrapPos();
  draw_hint_bar(app);
  ImGui::EndGroup();

  ImGui::SetCursorPos({st.WindowPadding.x + inner_w - button_w, top + (inner_h - button_h) / 2});
  draw_play_stop(app, {button_w, button_h});
}

}  // namespace

void draw_background(App& app) {
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  ImVec2 d = ImGui::GetIO().DisplaySize;
  const Texture& bg = app.game_page.background;
  if (bg.id && bg.width > 0 && bg.height > 0) {
    // Cover the display without distortion, centred.
    float disp = d.x / d.y, pic = float(bg.width) / float(bg.height);
    ImVec2 uv0{0, 0}, uv1{1, 1};
    if (disp > pic) {
      float keep = pic / disp;
      uv0.y = (1 - keep) / 2;
      uv1.y = 1 - uv0.y;
    } else {
      float keep = disp / pic;
      uv0.x = (1 - keep) / 2;
      uv1.x = 1 - uv0.x;
    }
    dl->AddImage(ImTextureRef(ImTextureID(bg.id)), {0, 0}, d, uv0, uv1);
    dl->AddRectFilledMultiColor({0, 0}, d, IM_COL32(8, 6, 5, 70), IM_COL32(8, 6, 5, 30), IM_COL32(8, 6, 5, 110),
                                IM_COL32(8, 6, 5, 150));
  } else {
    dl->AddRectFilledMultiColor({0, 0}, d, IM_COL32(34, 24, 18, 255), IM_COL32(20, 15, 13, 255),
                                IM_COL32(12, 10, 9, 255), IM_COL32(16, 12, 10, 255));
  }
}

void draw_frame(App& app) {
  FrameState& fr = app.frame;
  const float s = app.s;
  fr.page = offered_page(fr.page);
  bool picture = app.game_page.background.id != 0;

  side_bar(app, picture);
  ImGui::SameLine(0, 14 * s);
  ImGui::BeginGroup();
  ImGuiStyle& st = ImGui::GetStyle();
  float bar_h = 1.6f * ImGui::GetFrameHeight() + 2 * st.WindowPadding.y;
  ImVec4 panel(0.05f, 0.04f, 0.035f, picture ? 0.78f : 0.6f);

  ImGui::PushStyleColor(ImGuiCol_ChildBg, panel);
  ImGui::BeginChild("##page", {0, ImGui::GetContentRegionAvail().y - bar_h - st.ItemSpacing.y}, kPanelFlags);
  fr.page_window = ImGui::GetCurrentWindow()->ID;
  page_title(app);
  if (fr.page == kPageControls || fr.page == kPageDisplay) settings_tabs(app);
  draw_page(app, fr.page);
  ImGui::EndChild();

  ImGui::BeginChild("##bar", {0, bar_h}, kPanelFlags, ImGuiWindowFlags_NoScrollbar);
  status_bar(app, bar_h);
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::EndGroup();
}

// Called by pages right after drawing the item that takes the focus on request.
void page_focus_item(App& app) {
  if (!app.frame.focus_page) return;
  take_focus();
  app.frame.focus_page = false;
}

}  // namespace qvn
