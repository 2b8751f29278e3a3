#include "launcher/page_views.h"

#include "launcher/app.h"
#include "launcher/pages.h"

#include <imgui_internal.h>

namespace qvn {
namespace {

void coming_later(const char* what) {
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(kDim, "%s", what);
  ImGui::PopTextWrapPos();
}

void game_page(App& app) {
  GamePage& gp = app.game_page;
  ImGui::TextUnformatted("Personal game dump folder (your own copy; holds eboot.bin and the .CPK data files):");
  char buf[1024];
  std::snprintf(buf, sizeof buf, "%s", gp.dump_text.c_str());
  ImGuiStyle& st = ImGui::GetStyle();
  float w = ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize("Browse...").x - 4 * st.FramePadding.x;
  ImGui::SetNextItemWidth(w);
  if (ImGui::InputText("##dump", buf, sizeof buf)) {
    gp.dump_text = buf;
    app.settings.dump = trim(gp.dump_text);
  }
  page_focus_item(app);
  ImGui::SameLine();
  ImGui::BeginDisabled();
  ImGui::Button("Browse...");
  ImGui::EndDisabled();
  if (!gp.dialog_message.empty()) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(kWarn, "%s", gp.dialog_message.c_str());
    ImGui::PopTextWrapPos();
  }
}

void placeholder_page(App& app, const char* focus_label, const char* text) {
  ImGui::Selectable(focus_label, false);
  page_focus_item(app);
  coming_later(text);
}

}  // namespace

void draw_page(App& app, int page) {
  switch (page) {
    case kPageGame:
      game_page(app);
      break;
    case kPageControls:
      placeholder_page(app, "Keyboard and mouse##controls", "The bindings editor comes with a later version.");
      break;
    case kPageDisplay:
      placeholder_page(app, "Display##display", "The display settings come with a later version.");
      break;
    case kPageOnline:
      placeholder_page(app, "Online##online", "The online settings come with a later version.");
      break;
    case kPageSaves:
      placeholder_page(app, "Save folder##saves", "The save folder settings come with a later version.");
      break;
    case kPageReport:
      placeholder_page(app, "Report##report", "Bug reports come with a later version.");
      break;
    case kPageUpdate:
      placeholder_page(app, "Update##update", "Updates come with a later version.");
      break;
  }
}

void draw_status_line(App& app) {
  (void)app;
  ImGui::TextColored(kDim, "Choose your dump folder on the Game page.");
}

void draw_play_button(App& app, ImVec2 size) {
  push_font(app.fonts.small_title);
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.80f, 0.58f, 0.25f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.92f, 0.70f, 0.33f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.98f, 0.78f, 0.40f, 1));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.12f, 0.07f, 0.03f, 1));
  ImGui::BeginDisabled(!app.play_possible());
  if (ImGui::Button("PLAY", size)) app.press_play();
  ImGui::EndDisabled();
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
}

}  // namespace qvn
