/*
 * Draws the launcher's window each frame: a background picture or gradient, the side bar with the
 * dump's icon or the game title and one entry per side entry, the page panel with its title, tabs
 * and content, and the status bar with the status line, hint bar and PLAY/STOP. FrameState carries
 * what spans frames: the current page, the tab last shown per entry with tabs, a tab request the
 * side bar makes for the next tab bar, and last frame's status block height, which sizes the bar
 * before it is drawn again. draw_frame records each panel's window id for the input code's focus
 * checks.
 */
#include "launcher/frame.h"

#include "common/i18n.h"
#include "common/platform.h"
#include "common/ui/imgui_ext.h"
#include "launcher/app.h"

#include <algorithm>
#include <cstdio>

namespace qvn {
namespace {

// NavFlattened lets pad navigation move between the side bar, page and bar children as if they
// were one window.
constexpr ImGuiChildFlags kPanelFlags = ImGuiChildFlags_AlwaysUseWindowPadding | ImGuiChildFlags_NavFlattened;

bool contains(const std::vector<int>& pages, int p) {
  for (int q : pages)
    if (q == p) return true;
  return false;
}

// The game's name heads the side bar as it is, in every language.
constexpr const char* kGameTitle = "Quorvane Pro";
constexpr const char* kGameTitleTwoLines = "Quorvane\nPro";

void nav_entry(App& app, const SideEntry& e) {
  const float s = app.s;
  FrameState& fr = app.frame;
  const bool current = contains(e.pages, fr.page);
  // Shown in the language in effect; the id stays the English entry's.
  char label[256];
  // "###" makes the id come from the English label plus "##nav" alone, so switching language keeps
  // the same item; the three leading spaces leave room for the gold marker drawn at the entry's
  // left edge.
  std::snprintf(label, sizeof label, "   %s###%s##nav", tr(e.label), e.label);
  push_font(app.fonts.small_title);
  ImGui::PushStyleColor(ImGuiCol_Text, current ? kGold : kParchment);
  // Extra entry height is 4*s in a compact bar and 12*s otherwise; side_bar repeats this sum to
  // budget the icon.
  float h = ImGui::GetTextLineHeight() + (fr.compact ? 4 : 12) * s;
  if (ImGui::Selectable(label, false, 0, {0, h})) {
    // An entry with tabs opens the tab that was open last, and leaves an open one alone.
    if (e.pages.size() > 1) {
      // show() also sets requested_tab, so page_tabs selects that tab on this frame's tab bar.
      if (!current) fr.show(fr.last_tab_of(e.pages));
    } else {
      fr.show(e.pages.front());
    }
  }
  if (current) {
    // The side-bar focus request is consumed by whichever entry is current, once.
    if (fr.focus_side) {
      imx::focus_last_item();
      fr.focus_side = false;
    }
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    // Marker bar is 3*s wide, inset 4*s from the entry's top and bottom.
    ImGui::GetWindowDrawList()->AddRectFilled({a.x, a.y + 4 * s}, {a.x + 3 * s, b.y - 4 * s}, kGoldLine, 2 * s);
  }
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// 230 wide, narrower in a small window, so the page keeps room for its text; never narrower than
// the longest entry of the language in effect needs (up to 40 % of the window).
float side_bar_width(const App& app) {
  const float s = app.s, display = ImGui::GetIO().DisplaySize.x;
  // E.g. at s=1: a 1000 px display gives min(230, 300) = 230, 700 px gives 210, and 500 px gives
  // max(190, 150) = 190.
  const float usual = std::min(230 * s, std::max(190 * s, 0.3f * display));
  push_font(app.fonts.small_title);
  float longest = 0;
  for (const SideEntry& e : side_entries()) longest = std::max(longest, ImGui::CalcTextSize(tr(e.label)).x);
  // The spaces match nav_entry's label prefix; the result is max(usual, min(needed, 40 % of the
  // display)).
  const float needed = ImGui::CalcTextSize("   ").x + longest + 2 * ImGui::GetStyle().WindowPadding.x + 8 * s;
  ImGui::PopFont();
  return std::max(usual, std::min(needed, 0.4f * display));
}

void side_bar(App& app, bool picture) {
  const float s = app.s;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, picture ? kSideBarBgOverPicture : kSideBarBg);
  ImGui::BeginChild("##side", {side_bar_width(app), 0}, kPanelFlags);
  app.frame.side_window = imx::current_window_id();
  const Texture& icon = app.game_page.icon;
  // The dump's icon takes what the entries and the two lines of text leave of the height (a
  // square at most as wide as the bar); with too little room the title stands in its place.
  const ImGuiStyle& st = ImGui::GetStyle();
  push_font(app.fonts.small_title);
  const float entry_h = ImGui::GetTextLineHeight() + (app.frame.compact ? 4 : 12) * s + st.ItemSpacing.y;
  ImGui::PopFont();
  // Height reserved below the icon: every entry, the app-name and build-label lines, and the 6*s
  // gap.
  const float below = float(side_entries().size()) * entry_h + 2 * ImGui::GetTextLineHeightWithSpacing() +
                      6 * s + st.ItemSpacing.y;
  // Icon side is bounded by the bar's width and the leftover height; below 48*s the title is drawn
  // instead.
  const float icon_side = std::min(ImGui::GetContentRegionAvail().x, ImGui::GetContentRegionAvail().y - below);
  if (icon.id && icon_side >= 48 * s) {
    float w = icon_side;
    ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddImageRounded(ImTextureRef(ImTextureID(icon.id)), p, {p.x + w, p.y + w}, {0, 0}, {1, 1}, IM_COL32_WHITE,
                        8 * s);
    dl->AddRect(p, {p.x + w, p.y + w}, kGoldFrame, 8 * s, 0, 1.0f);
    ImGui::Dummy({w, w});
  } else if (app.frame.compact) {
    push_font(app.fonts.small_title);
    ImGui::TextColored(kGold, "%s", kGameTitle);
    ImGui::PopFont();
  } else {
    push_font(app.fonts.title);
    ImGui::TextColored(kGold, "%s", kGameTitleTwoLines);
    ImGui::PopFont();
  }
  ImGui::TextColored(kDim, "%s", platform::kAppName.data());
  ImGui::Dummy({0, 6 * s});

  for (const SideEntry& e : side_entries()) nav_entry(app, e);
  float label_y = ImGui::GetWindowHeight() - ImGui::GetStyle().WindowPadding.y - ImGui::GetTextLineHeight();
  // Build label sits at the bottom edge unless the entries already reach past it.
  if (ImGui::GetCursorPosY() < label_y) ImGui::SetCursorPosY(label_y);
  ImGui::TextColored(kDim, "%s", platform::kBuildLabel.data());
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

void page_title(App& app) {
  push_font(app.fonts.title);
  ImGui::TextColored(kGold, "%s", tr(page_info(app.frame.page).entry));
  ImGui::PopFont();
  ImVec2 p = ImGui::GetCursorScreenPos();
  float w = ImGui::GetContentRegionAvail().x;
  // Corner colours run upper-left, upper-right, lower-right, lower-left, so the rule fades from
  // kGoldRule to kGoldRuleEnd left to right.
  ImGui::GetWindowDrawList()->AddRectFilledMultiColor(p, {p.x + w, p.y + 1.5f}, kGoldRule, kGoldRuleEnd,
                                                      kGoldRuleEnd, kGoldRule);
  ImGui::Dummy({w, 1.5f});
  ImGui::Dummy({0, 8});
}

// The tabs of an entry with several pages.
void page_tabs(FrameState& fr, const std::vector<int>& tabs) {
  if (!ImGui::BeginTabBar("##settings")) return;
  for (int t : tabs) {
    // A pending request forces its tab selected for this one pass.
    ImGuiTabItemFlags flags = fr.requested_tab == t ? ImGuiTabItemFlags_SetSelected : 0;
    if (ImGui::BeginTabItem(trl(page_info(t).name), nullptr, flags)) {
      // While a request is pending, only the requested tab may set the page, so the previously
      // open tab, still reported open this frame, cannot overwrite it.
      if (fr.requested_tab == kNoPage || fr.requested_tab == t) {
        fr.page = t;
        fr.last_tab[std::size_t(tabs.front())] = t;
      }
      ImGui::EndTabItem();
    }
  }
  // Requests last one frame whether or not their tab appeared.
  fr.requested_tab = kNoPage;
  ImGui::EndTabBar();
}

void draw_page(App& app) {
  FrameState& fr = app.frame;
  fr.context.s = app.s;
  fr.context.fonts = &app.fonts;
  fr.context.pad_cancel = app.pad_cancel();
  // Cleared every frame so the slider lists hold only what this page draws now; the input code
  // reads them to decide who takes Left and Right.
  fr.context.sliders.clear();
  fr.context.slider_values.clear();
  page_info(fr.page).draw(app);
}

// PLAY, or STOP while the game runs, beside the status line.
void draw_play_stop(App& app, ImVec2 size) {
  push_font(app.fonts.small_title);
  ImGui::PushStyleColor(ImGuiCol_Button, kPlayButton);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kPlayButtonHovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, kPlayButtonActive);
  ImGui::PushStyleColor(ImGuiCol_Text, kPlayButtonText);
  if (app.game_running()) {
    // STOP stays disabled once stopping has begun; play_item is recorded in both branches for
    // navigation.
    ImGui::BeginDisabled(app.game.stopping);
    if (imx::button(app.game.stopping ? trl("Stopping...") : trl("STOP"), size)) app.stop_game();
    app.frame.play_item = ImGui::GetItemID();
    ImGui::EndDisabled();
  } else {
    ImGui::BeginDisabled(!app.play_possible());
    if (imx::button(trl("PLAY"), size)) app.press_play();
    app.frame.play_item = ImGui::GetItemID();
    ImGui::EndDisabled();
  }
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
}

void status_bar(App& app, float height) {
  const float s = app.s;
  ImGuiStyle& st = ImGui::GetStyle();
  float button_h = 1.6f * ImGui::GetFrameHeight();
  float inner_w = ImGui::GetContentRegionAvail().x;
  float button_w = std::min(170 * s, 0.3f * inner_w);
  float inner_h = height - 2 * st.WindowPadding.y;

  // Status line and hint bar, centred vertically as a block (as high as it was last frame: a
  // status line that wraps in a narrow window makes the bar taller).
  float block = app.frame.status_block_h;
  // Before any frame has measured it, the block is estimated as one line, plus a spaced second
  // line when the hint bar shows.
  if (block <= 0) {
    block = ImGui::GetTextLineHeight();
    if (hint_bar_shown(app)) block += st.ItemSpacing.y + ImGui::GetTextLineHeight();
  }
  float top = ImGui::GetCursorPosY();
  ImGui::SetCursorPosY(top + (inner_h - block) / 2);
  ImGui::BeginGroup();
  // The text column leaves room for the button and two item spacings.
  const float text_w = inner_w - button_w - 2 * st.ItemSpacing.x;
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + text_w);
  // The status line can ask to show the Game page; it is set directly, not through show().
  if (draw_game_status(app.game_page, app.frame.context, app.game_view()) == GameRequest::kShowGame)
    app.frame.page = kPageGame;
  ImGui::PopTextWrapPos();
  draw_hint_bar(app, text_w);
  ImGui::EndGroup();
  app.frame.status_block_h = ImGui::GetItemRectSize().y;

  // Button sits at the bar's right edge, centred vertically like the text block.
  ImGui::SetCursorPos({st.WindowPadding.x + inner_w - button_w, top + (inner_h - button_h) / 2});
  draw_play_stop(app, {button_w, button_h});
}

}  // namespace

void FrameState::show(int p) {
  // A page that is one tab of an entry also becomes that entry's requested and last tab, both
  // keyed by the entry's first page.
  page = offered_page(p);
  std::vector<int> tabs = entry_pages(page);
  if (tabs.size() > 1) requested_tab = last_tab[std::size_t(tabs.front())] = page;
}

int FrameState::last_tab_of(const std::vector<int>& tabs) const {
  int last = last_tab[std::size_t(tabs.front())];
  // kNoPage means the entry was never opened, so its first tab is used.
  return last == kNoPage ? tabs.front() : last;
}

void draw_background(App& app) {
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  ImVec2 d = ImGui::GetIO().DisplaySize;
  const Texture& bg = app.game_page.background;
  if (bg.id && bg.width > 0 && bg.height > 0) {
    // Cover the display without distortion, centred.
    float disp = d.x / d.y, pic = float(bg.width) / float(bg.height);
    ImVec2 uv0{0, 0}, uv1{1, 1};
    // Crop, not stretch: a 16:9 display over a 4:3 picture gives keep = 1.33/1.78 = 0.75, so v
    // runs 0.125 to 0.875 and the picture's top and bottom are cut.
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
    dl->AddRectFilledMultiColor({0, 0}, d, kPictureShade[0], kPictureShade[1], kPictureShade[2], kPictureShade[3]);
  } else {
    dl->AddRectFilledMultiColor({0, 0}, d, kBackdrop[0], kBackdrop[1], kBackdrop[2], kBackdrop[3]);
  }
}

void draw_frame(App& app) {
  FrameState& fr = app.frame;
  const float s = app.s;
  // Keeps a page this build does not offer from being drawn.
  fr.page = offered_page(fr.page);
  bool picture = app.game_page.background.id != 0;

  // A low window gets a compact side bar: the title on one line, tighter entries.
  fr.compact = ImGui::GetIO().DisplaySize.y < 560 * s;
  side_bar(app, picture);
  ImGui::SameLine(0, 14 * s);
  ImGui::BeginGroup();
  ImGuiStyle& st = ImGui::GetStyle();
  // Bar height is the larger of the button's 1.6 frame heights and last frame's status block, plus
  // both paddings.
  float bar_h = std::max(1.6f * ImGui::GetFrameHeight(), fr.status_block_h) + 2 * st.WindowPadding.y;

  ImGui::PushStyleColor(ImGuiCol_ChildBg, picture ? kPanelBgOverPicture : kPanelBg);
  // Page panel takes what remains above the bar and one item spacing.
  ImGui::BeginChild("##page", {0, ImGui::GetContentRegionAvail().y - bar_h - st.ItemSpacing.y}, kPanelFlags);
  fr.page_window = imx::current_window_id();
  page_title(app);
  if (std::vector<int> tabs = entry_pages(fr.page); tabs.size() > 1) page_tabs(fr, tabs);
  draw_page(app);
  ImGui::EndChild();

  ImGui::BeginChild("##bar", {0, bar_h}, kPanelFlags, ImGuiWindowFlags_NoScrollbar);
  fr.bar_window = imx::current_window_id();
  status_bar(app, bar_h);
  ImGui::EndChild();
  ImGui::PopStyleColor();
  ImGui::EndGroup();
}

}  // namespace qvn
