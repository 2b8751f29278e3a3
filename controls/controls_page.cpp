/*
 * Draws the Controls page once a frame and routes its clicks to the editor functions.
 * draw_controls_page first logs what changed since the last frame and builds the conflict map
 * once, then draws the gamepad block, either the pad pictures or the action list, the fairy speed
 * and two settings, and the Reset / Save / Revert row, ending with the setup wizard. A click on a
 * binding only sets ed.capture; the key or button itself arrives later through capture_event. The
 * logged_* fields remember what the input log last printed, so each change is printed once.
 */
#include "controls/controls_page.h"

#include "common/diagnostic.h"
#include "controls/pad_view.h"

#include "common/i18n.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace qvn {
namespace {

constexpr int kListMinRows = 5;

void list_view(Controls& working, BindingsEditor& ed, const ConflictMap& conflicts, float height) {
  constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH;
  // The rows the list shows under its header, for the input log.
  const float row = ImGui::GetFrameHeight() + 2 * ImGui::GetStyle().CellPadding.y;
  // Rows that fit below the header, rounded down: a height of 200 with rows of 25 gives (200 - 25)
  // / 25 = 7.
  ed.list_rows = int((height - row) / row);
  if (!ImGui::BeginTable("##binds", 2, kFlags, {0, height})) return;
  ImGui::TableSetupScrollFreeze(0, 1);
  ImGui::TableSetupColumn(trl("Action"), ImGuiTableColumnFlags_WidthStretch, 1);
  ImGui::TableSetupColumn(trl("Binding"), ImGuiTableColumnFlags_WidthStretch, 1);
  ImGui::TableHeadersRow();
  for (size_t i = 0; i < working.binds.size(); ++i) {
    const Binding& b = working.binds[i];
    const bool captured = int(i) == ed.capture;
    const bool shared = in_conflict(conflicts, b);
    ImGui::PushID(int(i));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(action_label(b.action).c_str());
    bool hovered = ImGui::IsItemHovered();
    ImGui::TableNextColumn();
    // The button's identity is its English text, as a label's is.
    const char* english = captured ? "Press a key or mouse button..." : b.input.empty() ? "(unbound)" : nullptr;
    // The text after "###" is the button's ID, so the shown text can be translated or prettied
    // while the ID stays the English text or the raw input; PushID(i) keeps equal IDs of different
    // rows apart.
    const std::string label = english ? std::string(tr(english)) + "###" + english + "##bind"
                                      : pretty(b.input) + "###" + b.input + "##bind";
    // A shared input is shown in the warning colour and an unbound one dimmed; an empty input is
    // never in conflict, so the two cases never meet.
    const bool coloured = shared || b.input.empty();
    if (coloured) ImGui::PushStyleColor(ImGuiCol_Text, shared ? kWarn : kDim);
    if (ImGui::Button(label.c_str(), {-FLT_MIN, 0})) ed.capture = int(i);
    if (coloured) ImGui::PopStyleColor();
    // The tooltip shows when either the action label or its button is hovered.
    hovered = hovered || ImGui::IsItemHovered();
    if (hovered && shared) {
      // Above the row, so it never covers the status line below the list.
      ImGui::SetNextWindowPos({ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y - ImGui::GetStyle().ItemSpacing.y},
                              ImGuiCond_Always, {0, 1});
      ImGui::SetTooltip(tr("Also bound to: %s"), conflict_partners(conflicts, b).c_str());
    }
    ImGui::PopID();
  }
  ImGui::EndTable();
}

void controller_view(Controls& working, BindingsEditor& ed, const ConflictMap& conflicts, float budget, float s) {
  // Both pictures mark shared inputs by the same rule as the list.
  auto shared = [&conflicts](const Binding& b) { return in_conflict(conflicts, b); };
  float front_width = 0;
  // The first call fills front_width, which the second call gets, so the top picture is drawn
  // knowing the front picture's width.
  const int front =
      draw_pad_view(working.binds, ed.capture, budget, padlayout::View::kFront, shared, 0, &front_width, s);
  ImGui::Dummy({0, 12 * s});
  const int top = draw_pad_view(working.binds, ed.capture, budget, padlayout::View::kTop, shared, front_width, nullptr, s);
  // A non-negative result is the row to capture; when both views return one in the same frame, the
  // top view's wins.
  if (top >= 0) ed.capture = top;
  else if (front >= 0) ed.capture = front;
}

// The input log's lines for a view, a capture starting or ending and a new status text.
void log_changes(const Controls& working, BindingsEditor& ed) {
  // logged_view and logged_rows start at -1, so the first call logs the view, and the row count
  // once the list is shown; logged_capture starts at -1 like capture, so nothing is logged until a
  // capture starts.
  if (int(ed.view) != ed.logged_view) {
    diag("controls view %s", ed.view == BindingsView::kList ? "list" : "controller");
    ed.logged_view = int(ed.view);
  }
  if (ed.capture != ed.logged_capture) {
    // The index is checked before the row is read, so a capture index beyond the rows logs "off".
    const bool on = ed.capture >= 0 && size_t(ed.capture) < working.binds.size();
    diag("capture %s", on ? working.binds[size_t(ed.capture)].action.c_str() : "off");
    ed.logged_capture = ed.capture;
  }
  if (ed.view == BindingsView::kList && ed.list_rows != ed.logged_rows) {
    diag("controls list rows %d", ed.list_rows);
    ed.logged_rows = ed.list_rows;
  }
  if (ed.status != ed.logged_status) {
    diag("controls status %s", ed.status.english().c_str());
    ed.logged_status = ed.status;
  }
}

// Reads the mapping file again when it may have changed; logs the list when it did.
void refresh_set_up(ControlsPage& page) {
  // The wizard may have written the mapping file, so its closing (open last frame, closed now)
  // marks the list stale.
  if (page.wizard_was_open && !page.wizard.is_open) page.set_up_stale = true;
  page.wizard_was_open = page.wizard.is_open;
  if (!page.set_up_stale) return;
  page.set_up_stale = false;
  std::string text;
  page.set_up.clear();
  // A file that cannot be read leaves the list empty.
  if (read_mappings(page.editor.mappings_path, text))
    for (const std::string& name : padmap::line_names(text)) page.set_up += (page.set_up.empty() ? "" : ", ") + name;
  if (page.log && page.set_up != page.logged_set_up)
    diag("controls set up %s", page.set_up.empty() ? "(none)" : page.set_up.c_str());
  // Updated even with the log off, so switching the log on later prints only a later change.
  page.logged_set_up = page.set_up;
}

}  // namespace

void draw_controls_page(ControlsPage& page, ui::PageContext& ctx, Controls& working, Settings& settings) {
  BindingsEditor& ed = page.editor;
  // Runs before any widget, so it logs the edits and clicks of the previous frame.
  if (page.log) log_changes(working, ed);
  // Built once from the record as it stands before this frame's clicks; an edit made by a button
  // below shows in the colours from the next frame on.
  const ConflictMap conflicts = conflict_map(working);
  const float top_y = ImGui::GetCursorPosY();

  ui::wrapped_text(kDim,
                   tr("PlayStation and Xbox controllers work out of the box. Use this for any other controller, or "
                      "if your buttons do the wrong thing."));
  if (ImGui::Button(trl("Set up a gamepad..."))) {
    page.wizard.open(ed.mappings_path);
    // Clears a pending reset, so a later Save does not delete the mapping file the wizard works
    // with.
    ed.reset_pending = false;
  }
  ui::focus_if_asked(ctx);
  ui::note_beside(tr("Or hold a button of an unknown controller for two seconds."));
  refresh_set_up(page);
  if (!page.set_up.empty()) ui::wrapped_text(kDim, format_text(tr("Controllers set up here: %s"), page.set_up.c_str()));
  ImGui::Spacing();
  ImGui::Separator();
  ImGui::Spacing();

  // Height of the gamepad block above; the controller view gets it added to its budget.
  const float block = ImGui::GetCursorPosY() - top_y;
  ui::wrapped_text(kDim, tr("Click a binding, then press a key or mouse button. Esc cancels, Backspace/Delete clears."));
  if (ImGui::RadioButton(trl("Controller"), ed.view == BindingsView::kController)) ed.view = BindingsView::kController;
  const char* list = trl("List (all actions)");
  ui::beside_if_fits(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x + ImGui::CalcTextSize(list, nullptr, true).x);
  if (ImGui::RadioButton(list, ed.view == BindingsView::kList)) ed.view = BindingsView::kList;

  // Leaves four frame rows for the slider, the two checkboxes and the button row below.
  const float area = ImGui::GetContentRegionAvail().y - 4 * ImGui::GetFrameHeightWithSpacing();
  // The header and at least five rows of the list: in a low window the page scrolls instead.
  const float list_min = (kListMinRows + 1) * (ImGui::GetFrameHeight() + 2 * ImGui::GetStyle().CellPadding.y) +
                         2 * ImGui::GetStyle().ItemSpacing.y;
  // Example: a frame height of 19 and cell padding of 2 give rows of 23; with item spacing 4,
  // list_min is 6 * 23 + 2 * 4 = 146.
  if (ed.view == BindingsView::kList) list_view(working, ed, conflicts, std::max(area, list_min));
  else controller_view(working, ed, conflicts, area + block, ctx.s);

  // The slider leaves its label room beside it in a narrow window.
  const char* fairy = trl("Fairy speed");
  const float fairy_label = ImGui::CalcTextSize(fairy, nullptr, true).x + ImGui::GetStyle().ItemInnerSpacing.x;
  ImGui::SetNextItemWidth(std::max(80 * ctx.s, std::min(220 * ctx.s, ImGui::GetContentRegionAvail().x - fairy_label)));
  // AlwaysClamp keeps typed values inside 0.1..5 as well, so the record's speed stays above zero.
  ImGui::SliderFloat(fairy, &working.fairy_speed, 0.1f, 5.0f, "%.2f", ImGuiSliderFlags_AlwaysClamp);
  // The input log names the slider in English.
  ui::mark_slider(ctx, "Fairy speed", &working.fairy_speed, 0.1f, 5.0f, 0.1f);
  ui::checkbox(trl("Japanese layout: Circle confirms, Cross cancels (menus only)"), &settings.confirm);
  ui::item_tooltip(tr("The game's own Japanese layout; button prompts follow it. Combat buttons stay the same.\n"
                      "Keyboard/mouse: the key bound to Circle confirms. Applies the next time the game starts."));
  ui::checkbox(trl("Controller rumble (vibration)"), &settings.rumble);
  ui::item_tooltip(tr("Off: no controller vibrates (DualShock 4, DualSense, Xbox and others).\n"
                      "Applies the next time the game starts."));
  // The buttons flow onto a new row where the window is too narrow for them side by side.
  if (ImGui::Button(trl("Reset to defaults"))) reset_bindings(working, ed);
  const char* save = trl("Save");
  ui::beside_if_fits(ui::button_width(save));
  if (ImGui::Button(save)) {
    save_bindings(working, ed);
    // A Save after a reset deletes the mapping file, so the controller list is read again.
    page.set_up_stale = true;
  }
  const char* revert = trl("Revert");
  ui::beside_if_fits(ui::button_width(revert));
  if (ImGui::Button(revert)) revert_bindings(working, ed);
  if (!ed.status.empty()) ui::note_beside(ed.status.shown());

  // The wizard takes this frame's log switch and pad cancel state before it draws.
  page.wizard.log = page.log;
  page.wizard.pad_cancel = ctx.pad_cancel;
  const float s = ctx.s;
  page.wizard.draw(s, kDim, [s](const char* key, float w, float h) { draw_step_picture(key, w, h, s); });
}

}  // namespace qvn
