// The wizard's window: a modal popup with three stages (picker, steps, review and test).
#include "controls/pad_setup.h"

#include "common/ui/imgui_ext.h"

namespace qvn {
namespace {

constexpr const char* kPopup = "Controller setup";

void muted_text(ImVec4 muted, const std::string& text) {
  if (text.empty()) return;
  ImGui::PushStyleColor(ImGuiCol_Text, muted);
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

const char* joystick_name(SDL_Joystick* j) {
  const char* n = j ? SDL_GetJoystickName(j) : nullptr;
  return n && *n ? n : "Controller";
}

}  // namespace

void PadSetup::draw(float ui_scale, ImVec4 muted, Picture step_picture) {
  if (!is_open) return;
  picture = std::move(step_picture);
  scale = ui_scale;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowSize({620 * scale, (picture ? 560 : 300) * scale}, ImGuiCond_Always);
  ImGui::SetNextWindowPos(vp->GetCenter(), ImGuiCond_Always, {0.5f, 0.5f});
  // Opened here, under the same identifier stack as the window itself.
  if (!ImGui::IsPopupOpen(kPopup)) ImGui::OpenPopup(kPopup);
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
  if (!ImGui::BeginPopupModal(kPopup, nullptr, flags)) return;
  update();
  const int stage = !joystick ? 0 : step < int(padmap::kSteps.size()) ? 1 : saved ? 3 : 2;
  // A new stage puts the pad's focus on its first button.
  if (stage != shown_stage_) {
    shown_stage_ = stage;
    focus_pending_ = true;
  }
  if (stage == 0) draw_picker(muted);
  else if (stage == 1) draw_step(muted);
  else draw_review(muted);
  if (!is_open) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

void PadSetup::focus_first_button() {
  if (!focus_pending_) return;
  imx::focus_last_item();
  focus_pending_ = false;
}

void PadSetup::draw_picker(ImVec4 muted) {
  auto choices = joystick_choices();
  ImGui::TextWrapped("Use this if buttons do the wrong thing in the game, as some third-party controllers do.");
  ImGui::TextColored(muted, "Pick a controller:");
  if (sdl_ok) {
    if (choices.empty()) muted_text(muted, "No controller found. Plug one in or pair it now.");
    for (const auto& [id, label] : choices)
      if (ImGui::Button(label.c_str(), {-FLT_MIN, 0})) pick(id);
      else focus_first_button();
  }
  muted_text(muted, message);
  if (ImGui::Button("Close") || pad_cancel) finish();
  else focus_first_button();
}

void PadSetup::draw_step(ImVec4 muted) {
  const padmap::Step& st = padmap::kSteps[size_t(step)];
  ImGui::TextColored(muted, "%s: step %d of %d", joystick_name(joystick), step + 1, int(padmap::kSteps.size()));
  ImGui::Spacing();
  ImGui::TextWrapped("%s", st.prompt);
  ImGui::Spacing();
  if (picture) picture(st.key, ImGui::GetContentRegionAvail().x, 240 * scale);
  muted_text(muted, message);
  poll_step(step, ImGui::GetTime());
  if (!joystick) return;  // a long hold chose Cancel: the picker is drawn next frame

  // The step's buttons sit at the bottom, the way to reach them with the controller being set up
  // just above them: a long hold lights them one after the other and letting go presses the lit one.
  const float bottom = ImGui::GetWindowHeight() - 1.5f * ImGui::GetFrameHeightWithSpacing();
  ImGui::SetCursorPosY(bottom - ImGui::GetTextLineHeightWithSpacing());
  const Choice lit = lit_choice();
  if (holding_menu()) {
    ImGui::TextColored(muted, "Let go to press the lit button; keep holding for the next.");
  } else {
    ImGui::TextColored(muted, "Hold any control for a second to reach these buttons with it.");
  }
  ImGui::SetCursorPosY(bottom);
  auto button = [lit](const char* label, Choice c) {
    const bool on = lit == c && c != Choice::kKeepGoing;
    if (on) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    const bool pressed = ImGui::Button(label);
    if (on) ImGui::PopStyleColor();
    return pressed;
  };
  if (button("Skip", Choice::kSkip)) skip();
  else focus_first_button();
  if (step > 0) {
    ImGui::SameLine();
    if (button("Back", Choice::kBack)) back();
  }
  ImGui::SameLine();
  if (button("Cancel", Choice::kCancel)) cancel();
}

void PadSetup::draw_review(ImVec4 muted) {
  if (!saved) {
    ImGui::TextWrapped("All done for %s.", joystick_name(joystick));
    if (ImGui::Button("Save")) (void)save();  // a failure shows in the message line
    else focus_first_button();
    if (saved) return;  // the test stage starts next frame
    ImGui::SameLine();
    if (ImGui::Button("Start over")) start_over();
    if (has_saved_line()) {
      ImGui::SameLine();
      if (ImGui::Button("Remove saved setup")) remove_saved();
    }
    muted_text(muted, message);
    return;
  }
  // The controller's buttons only light their names here; holding one for a second finishes.
  const double now = ImGui::GetTime();
  const bool held_long = test_hold_done(now);
  ImGui::TextWrapped("Try your buttons. Pressed: %s", pressed_text().c_str());
  if (ImGui::Button("Done") || pad_cancel || held_long) {
    if (held_long) note("done: held");
    finish();
    return;
  }
  focus_first_button();
  muted_text(muted, "Hold any button for a second to finish, or choose Done.");
  ImGui::ProgressBar(float(hold_progress(now)), {-FLT_MIN, 4 * scale}, "");
  muted_text(muted, message);
}

}  // namespace qvn
