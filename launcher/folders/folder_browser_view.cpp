#include "launcher/folders/folder_browser_view.h"

#include "common/i18n.h"
#include "common/path.h"
#include "common/ui/imgui_ext.h"
#include "common/ui/widgets.h"

#include <string>

namespace qvn {
namespace {

constexpr const char* kPopup = tr_noop("Choose a folder");
constexpr std::string_view kMediumPrefix = "SD/USB: ";

// A root's button text in the language in effect, with the English label as its id.
std::string root_button(const std::string& label) {
  std::string shown = label;
  if (label == "Home") shown = tr("Home");
  else if (label.starts_with(kMediumPrefix))
    // TRANSLATORS: a quick jump to a removable medium; %s is its name
    shown = format_text(tr("SD/USB: %s"), label.c_str() + kMediumPrefix.size());
  return shown + "###" + label;
}

// One button per root, wrapping before a button that would pass the right edge.
const FolderBrowser::Root* root_buttons(const FolderBrowser& b) {
  const FolderBrowser::Root* chosen = nullptr;
  const ImGuiStyle& st = ImGui::GetStyle();
  const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
  for (size_t i = 0; i < b.roots.size(); ++i) {
    const std::string label = root_button(b.roots[i].label);
    float w = ImGui::CalcTextSize(label.c_str(), nullptr, true).x + 2 * st.FramePadding.x;
    if (i > 0) {
      ImGui::SameLine();
      if (ImGui::GetCursorScreenPos().x + w > right) ImGui::NewLine();
    }
    ImGui::PushID(int(i));
    if (ImGui::Button(label.c_str())) chosen = &b.roots[i];
    ImGui::PopID();
  }
  return chosen;
}

// The rows; the folder clicked, or empty.
std::string folder_rows(FolderBrowser& b, const BrowserInput& in, float height) {
  std::string go_to;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0.3f));
  ImGui::BeginChild("##dirs", {0, height}, ImGuiChildFlags_NavFlattened);
  if (b.focus_frames == 3) ImGui::SetScrollY(0.0f);
  const float row_h = ImGui::GetFrameHeight();
  bool first = true;
  auto row_focus = [&] {
    if (first && b.focus_frames > 0) imx::focus_last_item(in.show_cursor);
    first = false;
  };
  if (b.cwd != "/") {
    if (ImGui::Selectable(trl("..   (up one folder)##up"), false, 0, {0, row_h})) go_to = parent_folder(b.cwd);
    row_focus();
  }
  for (size_t i = 0; i < b.entries.size(); ++i) {
    const FolderBrowser::Entry& e = b.entries[i];
    ImGui::PushID(int(i));
    if (e.dump) ImGui::PushStyleColor(ImGuiCol_Text, kGold);
    // TRANSLATORS: the mark of a folder that holds a complete dump, as in "folders marked [dump]"
    // A folder's name is data, not a text to translate: the row's identity is its place.
    std::string label = (e.dump ? e.name + "      " + tr("[dump]") : e.name) + "###row";
    if (ImGui::Selectable(label.c_str(), false, 0, {0, row_h})) go_to = join(b.cwd, e.name);
    if (e.dump) ImGui::PopStyleColor();
    row_focus();
    ImGui::PopID();
  }
  if (!b.error.empty()) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(kBad, "%s", b.error.shown().c_str());
    ImGui::PopTextWrapPos();
  } else if (b.entries.empty()) {
    ImGui::TextColored(kDim, "%s", tr("(no folders in here)"));
  }
  ImGui::EndChild();
  ImGui::PopStyleColor();
  return go_to;
}

}  // namespace

BrowserOutcome draw_folder_browser(FolderBrowser& b, const BrowserInput& in) {
  if (b.pending_open) {
    ImGui::OpenPopup(trl(kPopup));
    b.pending_open = false;
  }
  ui::centre_next_modal(0.90f, 0.88f);
  if (!ImGui::BeginPopupModal(trl(kPopup), nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove))
    return BrowserOutcome::kNone;

  const bool dump_target = b.target == FolderTarget::kDump;
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(kGold, "%s",
                     dump_target
                         ? tr("Open the folder that holds your dump (eboot.bin and the .CPK files), then Select.")
                         : tr("Open the folder for your saves (the game creates SAVEDATA00 inside it), then Select."));
  ImGui::PopTextWrapPos();
  std::string go_to;
  if (const FolderBrowser::Root* r = root_buttons(b)) go_to = r->path;
  ImGui::Spacing();
  ImGui::TextWrapped("%s", b.cwd.c_str());
  if (b.cwd_is_dump) ui::wrapped_text(kGood, tr("[dump] This folder holds a complete dump."));

  // The bottom: the two buttons and, for a dump that is not complete, a note beside them or
  // below them when the window is too narrow.
  const ImGuiStyle& st = ImGui::GetStyle();
  const char* note =
      dump_target && !b.cwd_is_dump ? tr("Not a complete dump here: folders marked [dump] are.") : nullptr;
  float buttons_w = ImGui::CalcTextSize(tr("Select this folder")).x + ImGui::CalcTextSize(tr("Cancel")).x +
                    4 * st.FramePadding.x + st.ItemSpacing.x;
  bool note_below = note && buttons_w + st.ItemSpacing.x + ImGui::CalcTextSize(note).x > ImGui::GetContentRegionAvail().x;
  // Below the buttons the note wraps: its room is as many lines as it takes.
  const float note_h = note_below ? ImGui::CalcTextSize(note, nullptr, false, ImGui::GetContentRegionAvail().x).y +
                                        st.ItemSpacing.y
                                  : 0;
  float bottom = ImGui::GetFrameHeightWithSpacing() + note_h;
  std::string row = folder_rows(b, in, ImGui::GetContentRegionAvail().y - bottom);
  if (!row.empty()) go_to = row;
  if (b.focus_frames > 0) --b.focus_frames;

  BrowserOutcome out = BrowserOutcome::kNone;
  const bool golden = dump_target && b.cwd_is_dump;
  if (golden) {
    ImGui::PushStyleColor(ImGuiCol_Button, kPlayButton);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kPlayButtonHovered);
    ImGui::PushStyleColor(ImGuiCol_Text, kPlayButtonText);
  }
  if (ImGui::Button(trl("Select this folder"))) {
    post_picked_folder(b.target, b.cwd);
    out = BrowserOutcome::kSelected;
  }
  if (golden) ImGui::PopStyleColor(3);
  ImGui::SameLine();
  if (ImGui::Button(trl("Cancel##browser")) || (out == BrowserOutcome::kNone && in.pad_cancel))
    out = b.return_to_prompt ? BrowserOutcome::kBackToPrompt : BrowserOutcome::kCancelled;
  if (note) {
    if (!note_below) ImGui::SameLine();
    ui::wrapped_text(kDim, note);
  }
  if (out != BrowserOutcome::kNone) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
  if (out == BrowserOutcome::kNone && !go_to.empty()) b.go(go_to);
  return out;
}

}  // namespace qvn
