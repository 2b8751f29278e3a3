// The wizard's window: a modal popup with three stages (picker, steps, review and test).
#include "controls/pad_setup.h"

#include "common/i18n.h"
#include "common/ui/imgui_ext.h"

#include <algorithm>
#include <initializer_list>

namespace qvn {
namespace {

constexpr const char* kPopup = tr_noop("Controller setup");

void muted_text(ImVec4 muted, const std::string& text) {
  if (text.empty()) return;
  ImGui::PushStyleColor(ImGuiCol_Text, muted);
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

const char* joystick_name(SDL_Joystick* j) {
  const char* n = j ? SDL_GetJoystickName(j) : nullptr;
  return n && *n ? n : tr("Controller");
}

}  // namespace

void PadSetup::draw(float ui_scale, ImVec4 muted, Picture step_picture) {
  if (!is_open) return;
  picture = std::move(step_picture);
  scale = ui_scale;
  // As large as the stage wants, but never larger than the window: what does not fit scrolls
  // inside, above the buttons.
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const float margin = 8 * scale;
  const ImVec2 want{620 * scale, (picture ? 560 : 300) * scale};
  const ImVec2 size{std::max(1.f, std::min(want.x, vp->WorkSize.x - 2 * margin)),
                    std::max(1.f, std::min(want.y, vp->WorkSize.y - 2 * margin))};
  ImGui::SetNextWindowSize(size, ImGuiCond_Always);
  ImGui::SetNextWindowPos(vp->GetWorkCenter(), ImGuiCond_Always, {0.5f, 0.5f});
  // Opened here, under the same identifier stack as the window itself.
  if (!ImGui::IsPopupOpen(trl(kPopup))) ImGui::OpenPopup(trl(kPopup));
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  if (!ImGui::BeginPopupModal(trl(kPopup), nullptr, flags)) return;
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

namespace {

// The height `texts` take wrapped to the window's width, the tallest of them: a footer line that
// says one of them in turn keeps its room whichever it says.
float wrapped_height(std::initializer_list<const char*> texts) {
  float h = 0;
  for (const char* t : texts) h = std::max(h, ImGui::CalcTextSize(t, nullptr, false, ImGui::GetContentRegionAvail().x).y);
  return h + ImGui::GetStyle().ItemSpacing.y;
}

// The stage's text: a child filling the window but for `footer_text` pixels of text and one row
// of buttons at the bottom; it scrolls when the window is small.
void begin_body(float footer_text) {
  const float footer = footer_text + ImGui::GetFrameHeightWithSpacing();
  ImGui::BeginChild("##body", {0, std::max(ImGui::GetFrameHeight(), ImGui::GetContentRegionAvail().y - footer)},
                    ImGuiChildFlags_NavFlattened);
}

}  // namespace

void PadSetup::draw_picker(ImVec4 muted) {
  auto choices = joystick_choices();
  begin_body(0);
  ImGui::TextWrapped("%s", tr("Use this if buttons do the wrong thing in the game, as some third-party controllers do."));
  ImGui::TextColored(muted, "%s", tr("Pick a controller:"));
  if (sdl_ok) {
    if (choices.empty()) muted_text(muted, tr("No controller found. Plug one in or pair it now."));
    for (const auto& [id, label] : choices)
      if (ImGui::Button(label.c_str(), {-FLT_MIN, 0})) pick(id);
      else focus_first_button();
  }
  muted_text(muted, message.shown());
  ImGui::EndChild();
  if (ImGui::Button(trl("Close")) || pad_cancel) finish();
  else focus_first_button();
}

void PadSetup::draw_step(ImVec4 muted) {
  const padmap::Step& st = padmap::kSteps[size_t(step)];
  begin_body(hold_line_height());
  // TRANSLATORS: the controller's name, then the step's number and the number of steps.
  ImGui::TextColored(muted, tr("%s: step %d of %d"), joystick_name(joystick), step + 1, int(padmap::kSteps.size()));
  ImGui::Spacing();
  ImGui::TextWrapped("%s", tr(st.prompt));
  ImGui::Spacing();
  // The picture gives way first when the window is low (down to a third of its height).
  const float room = ImGui::GetContentRegionAvail().y - (message.empty() ? 0 : ImGui::GetTextLineHeightWithSpacing());
  if (picture) picture(st.key, ImGui::GetContentRegionAvail().x, std::clamp(room, 80 * scale, 240 * scale));
  muted_text(muted, message.shown());
  ImGui::EndChild();
  poll_step(step, ImGui::GetTime());
  if (!joystick) return;  // a long hold chose Cancel: the picker is drawn next frame

  // The step's buttons sit at the bottom, the way to reach them with the controller being set up
  // just above them: a long hold lights them one after the other and letting go presses the lit one.
  const Choice lit = lit_choice();
  hold_line(muted);
  if (lit_button(trl("Skip"), lit == Choice::kSkip)) skip();
  else focus_first_button();
  if (step > 0) {
    ImGui::SameLine();
    if (lit_button(trl("Back"), lit == Choice::kBack)) back();
  }
  ImGui::SameLine();
  if (lit_button(trl("Cancel"), lit == Choice::kCancel)) cancel();
}

namespace {

const char* hold_text(bool holding_menu) {
  return holding_menu ? tr("Let go to press the lit button; keep holding for the next.")
                      : tr("Hold any control for a second to reach these buttons with it.");
}

}  // namespace

float PadSetup::hold_line_height() const { return wrapped_height({hold_text(false), hold_text(true)}); }

// The one instruction a player with one controller has: always whole, wrapped to the window
// (begin_body keeps room for its longer form).
void PadSetup::hold_line(ImVec4 muted) const { muted_text(muted, hold_text(holding_menu())); }

bool PadSetup::lit_button(const char* label, bool lit) {
  if (lit) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
  const bool pressed = ImGui::Button(label);
  if (lit) ImGui::PopStyleColor();
  return pressed;
}

void PadSetup::draw_review(ImVec4 muted) {
  if (!saved) {
    begin_body(hold_line_height());
    if (nothing_recorded())
      ImGui::TextWrapped(tr("Nothing was recorded for %s: every step was skipped, so there is nothing to save."),
                         joystick_name(joystick));
    else
      ImGui::TextWrapped(tr("All done for %s."), joystick_name(joystick));
    muted_text(muted, message.shown());
    ImGui::EndChild();
    poll_review(ImGui::GetTime());
    if (saved || !joystick || step < int(padmap::kSteps.size())) return;  // a hold chose: next frame shows it
    const Choice lit = lit_choice();
    hold_line(muted);
    if (!nothing_recorded()) {
      if (lit_button(trl("Save"), lit == Choice::kSave)) (void)save();  // a failure shows in the message line
      else focus_first_button();
      if (saved) return;  // the test stage starts next frame
      ImGui::SameLine();
    }
    if (lit_button(trl("Start over"), lit == Choice::kStartOver)) start_over();
    else if (nothing_recorded()) focus_first_button();
    ImGui::SameLine();
    if (lit_button(trl("Cancel"), lit == Choice::kCancel)) cancel();
    if (joystick && has_saved_line()) {
      ImGui::SameLine();
      if (ImGui::Button(trl("Remove saved setup"))) remove_saved();
    }
    return;
  }
  // The controller's buttons only light their names here; holding one for a second finishes.
  const double now = ImGui::GetTime();
  const bool held_long = test_hold_done(now);
  const char* finish_hint = tr("Hold any button for a second to finish, or choose Done.");
  begin_body(wrapped_height({finish_hint}));
  ImGui::TextWrapped(tr("Try your buttons. Pressed: %s"), pressed_text().c_str());
  muted_text(muted, message.shown());
  ImGui::EndChild();
  muted_text(muted, finish_hint);
  if (ImGui::Button(trl("Done")) || pad_cancel || held_long) {
    if (held_long) note("done: held");
    finish();
    return;
  }
  focus_first_button();
  ImGui::SameLine();
  ImGui::ProgressBar(float(hold_progress(now)), {-FLT_MIN, 4 * scale}, "");
}

}  // namespace qvn
