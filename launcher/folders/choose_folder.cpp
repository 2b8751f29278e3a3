/*
 * Sends each folder choice to the launcher's browser or the system dialog, turns what the mailbox
 * holds into settings once per frame, and draws the first-run "Save folder" question and the
 * browser popup. The question opens on a frame where `ask_save_folder` is set, or once the
 * controller setup has closed after `ask_after_wizard`. When the browser handles "Choose a
 * folder...", `from_question` makes its Cancel set `ask_save_folder` again, so the question
 * returns on the next frame. A failed system dialog clears `system_dialog_allowed`, so every later
 * choice in the run goes to the browser.
 */
#include "launcher/folders/choose_folder.h"

#include "common/diagnostic.h"
#include "common/i18n.h"
#include "common/ui/imgui_ext.h"
#include "common/ui/widgets.h"
#include "launcher/app.h"
#include "launcher/folders/folder_browser_view.h"
#include "launcher/folders/folder_dialog.h"

#include <sys/stat.h>

#include <cstdio>

namespace qvn {
namespace {

constexpr const char* kQuestion = tr_noop("Save folder");

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void save_question(App& app) {
  // A player who set up a controller first meets the question when the setup closes.
  if (app.ask_after_wizard && !app.controls_page.wizard.is_open) {
    app.ask_after_wizard = false;
    // Only a player who has not chosen a save folder yet is asked.
    app.ask_save_folder = !app.settings.saves_chosen;
  }
  if (app.ask_save_folder) {
    // The popup is opened once and the flag cleared; ImGui then keeps it open until
    // CloseCurrentPopup, so nothing has to be reopened each frame.
    ImGui::OpenPopup(trl(kQuestion));
    app.ask_save_folder = false;
  }
  ui::centre_next_modal(0.75f);
  // On most frames the popup is closed and nothing more is drawn.
  if (!ImGui::BeginPopupModal(trl(kQuestion), nullptr, ImGuiWindowFlags_NoResize)) return;
  ImGui::TextWrapped(
      "%s",
      tr("Where should your save files be kept? The game creates a SAVEDATA00 folder inside the folder you choose. You "
         "can change this later on the Save Folder page."));
  const std::string& def = app.paths.default_saves;
  // The note tests `def + "/SAVEDATA00"`: with a default of "/home/p/saves" that holds SAVEDATA00,
  // it shows "(saves found here)".
  ui::wrapped_text(kDim, exists(def + "/SAVEDATA00") ? format_text(tr("Default: %s  (saves found here)"), def.c_str())
                                                     : format_text(tr("Default: %s"), def.c_str()));
  // A controller the game does not know works here only once set up: the way there is a hold.
  if (!app.input.unknown.empty())
    ui::wrapped_text(kWarn, format_text(tr("A controller that needs setting up is plugged in: hold any of its buttons "
                                           "for %d seconds to set it up. This question comes back afterwards."),
                                        int(Input::kWizardHoldSeconds)));
  ImGui::Dummy({0, 4 * app.s});
  const bool use_default = ImGui::Button(trl("Use the default"));
  // Focuses "Use the default" on the popup's first frame; pad mode also shows the navigation
  // cursor.
  if (ImGui::IsWindowAppearing()) imx::focus_last_item(app.input.mode == InputMode::kPad);
  if (use_default) {
    app.settings.saves.clear();
    app.settings.saves_chosen = true;
    write_settings(app);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(trl("Choose a folder..."))) {
    ImGui::CloseCurrentPopup();
    choose_folder(app, FolderTarget::kSaves, "", true);
  } else if (app.pad_cancel()) {
    ImGui::CloseCurrentPopup();  // no answer: asked again at the next start
  }
  ImGui::EndPopup();
}

}  // namespace

void choose_folder(App& app, FolderTarget target, const std::string& start, bool from_question) {
  // Pad or touch input, gamescope, or an earlier dialog failure each lead to the browser.
  const bool browser = app.input.mode != InputMode::kMouse || app.gamescope || !app.game_page.system_dialog_allowed;
  if (browser) {
    app.browser.open(target, start, from_question);
    return;
  }
  // Kept so that a failed dialog can reopen the browser at the same starting folder.
  app.dialog_start = start;
  show_folder_dialog(app.window, target, start);
}

bool take_chosen_folder(App& app) {
  // Taking empties the mailbox, so each post is handled once.
  FolderMail mail = take_folder_mail();
  if (mail.picked) {
    if (mail.target == FolderTarget::kSaves) {
      app.settings.saves = mail.path;
      app.settings.saves_chosen = true;
      write_settings(app);
    } else {
      // The dump path fills the page's text field as well as the settings before the dump is
      // checked.
      app.game_page.dump_text = mail.path;
      app.settings.dump = mail.path;
      app.check_dump();
    }
    if (app.input_log)
      diag("folder chosen for the %s: %s", mail.target == FolderTarget::kSaves ? "saves" : "dump", mail.path.c_str());
  }
  // A pick and a failure posted between two takes come in one mail, and both branches then run.
  if (mail.failed) {
    diag("folder dialog failed: %s", mail.error.c_str());
    app.game_page.dialog_message = kNoFolderDialog;
    // From now on choose_folder uses the browser for the rest of the run.
    app.game_page.system_dialog_allowed = false;
    if (mail.target == FolderTarget::kSaves) {
      app.saves_page.editing = true;
      app.saves_page.editor = launcher::save_folder(app.settings, app.paths);
      app.saves_page.message = tr_text(kNoFolderDialog);
      app.frame.show(kPageSaves);
    } else {
      app.frame.show(kPageGame);
    }
    // Reopened with `to_prompt` false, so cancelling this browse never brings the first-run
    // question back.
    app.browser.open(mail.target, app.dialog_start, false);
  }
  return mail.picked || mail.failed;
}

void draw_folder_popups(App& app) {
  save_question(app);
  BrowserInput in{app.pad_cancel(), app.input.mode == InputMode::kPad, app.s};
  // Setting `ask_save_folder` lets save_question open the question on the next frame.
  if (draw_folder_browser(app.browser, in) == BrowserOutcome::kBackToPrompt) app.ask_save_folder = true;
  // `visits` changes on each go(), so each folder shown is logged once; the dump count adds the
  // `dump` flags as 0 or 1.
  if (app.input_log && app.browser.visits != app.browser_logged) {
    app.browser_logged = app.browser.visits;
    int dumps = 0;
    for (const auto& e : app.browser.entries) dumps += e.dump;
    diag("browser %s (%zu folders, %d dumps)", app.browser.cwd.c_str(), app.browser.entries.size(), dumps);
  }
}

}  // namespace qvn
