/*
 * Draws the Save Folder page each frame: the folder the game uses (the chosen one, or the default
 * when none is chosen), an inline path editor while the page has it open, buttons to change, reset
 * or open the folder, then the save history list. Changes go into the Settings passed in, and the
 * returned SavesRequest tells the caller to choose a folder or to write the settings. Each button
 * that fires overwrites the request, so the last one handled on the frame decides.
 */
#include "checks/saves_page.h"

#include "common/i18n.h"
#include "common/opener.h"
#include "common/ui/imgui_ext.h"

#include <imgui.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

namespace qvn {
namespace {

// True for any entry stat can see, file or folder; any stat failure, including a denied
// permission, counts as absent.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string effective_save_folder(const Settings& s, const std::string& default_folder) {
  return s.saves.empty() ? default_folder : s.saves;
}

SavesRequest draw_saves_page(SavesPage& page, ui::PageContext& ctx, Settings& s,
                             const std::string& default_folder, const std::string& user_dir, bool game_runs) {
  SavesRequest req = SavesRequest::kNone;
  const std::string folder = effective_save_folder(s, default_folder);
  ImGui::TextWrapped("%s", tr("Save folder (the game keeps SAVEDATA00 inside it):"));
  ImGui::PushStyleColor(ImGuiCol_Text, kParchment);
  // The "(default)" suffix, after two spaces, appears only while no folder is chosen.
  ImGui::TextWrapped("%s%s%s", folder.c_str(), s.saves.empty() ? "  " : "", s.saves.empty() ? tr("(default)") : "");
  ImGui::PopStyleColor();

  if (page.editing) {
    if (!page.message.empty()) ui::wrapped_text(kWarn, page.message.shown());
    // The editor text is copied into a fixed buffer each frame; snprintf cuts anything longer than
    // 1023 characters.
    char buf[1024];
    std::snprintf(buf, sizeof buf, "%s", page.editor.c_str());
    const ImGuiStyle& st = ImGui::GetStyle();
    // Leaves room on the same line for the Use button: its label width plus its padding.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(tr("Use")).x - 4 * st.FramePadding.x);
    // TRANSLATORS: the example shown in the empty save folder field.
    if (ImGui::InputTextWithHint("##savespath", tr("/path/to/save/folder"), buf, sizeof buf)) page.editor = buf;
    ui::focus_if_asked(ctx);
    ImGui::SameLine();
    const std::string typed = trim(page.editor);
    // Use stays disabled until the trimmed text is an absolute path, i.e. starts with '/'.
    ImGui::BeginDisabled(typed.empty() || typed[0] != '/');
    if (imx::button(trl("Use##savespath"))) {
      std::error_code ec;
      // The error code keeps a failed creation from throwing; the path is taken either way.
      std::filesystem::create_directories(typed, ec);
      s.saves = typed;
      // Set on every choice, including a return to the default, so the settings record that the
      // player decided.
      s.saves_chosen = true;
      page.message = {};
      page.editing = false;
      req = SavesRequest::kSettingsChanged;
    }
    ImGui::EndDisabled();
  }

  if (ImGui::Button(trl("Change...##saves"))) req = SavesRequest::kChoose;
  ui::focus_if_asked(ctx);
  // Read after the editor, so a folder taken with Use on this frame already shows the extra
  // button.
  const bool chosen = !s.saves.empty();
  if (chosen) {
    ImGui::SameLine();
    if (ImGui::Button(trl("Use default##saves"))) {
      s.saves.clear();
      s.saves_chosen = true;
      req = SavesRequest::kSettingsChanged;
    }
    ImGui::SameLine();
  }
  if (ImGui::Button(trl("Open folder"))) {
    std::error_code ec;
    // The folder is created first so the file manager has something to open.
    std::filesystem::create_directories(folder, ec);
    // Holds the opener's error text; an open that succeeds stores an empty one and clears the
    // warning.
    page.open_failed = try_open_in_explorer(folder).error();
  }
  if (!page.open_failed.empty()) ui::wrapped_text(kWarn, page.open_failed);
  // Only a chosen folder is checked for SAVEDATA00; the default gets no warning.
  if (chosen && !exists(s.saves + "/SAVEDATA00"))
    ui::wrapped_text(kWarn,
            tr("No saves here yet. Existing saves are not moved: copy the SAVEDATA00 folder from the old location "
               "to keep your progress."));
  ui::wrapped_text(kDim, tr("Saves use the PS4/PS5 format and can be copied to and from the console / shadPS4."));
  // The history follows the effective folder, so it also works with the default.
  draw_history_list(page.history, ctx, user_dir, folder, game_runs);
  return req;
}

}  // namespace qvn
