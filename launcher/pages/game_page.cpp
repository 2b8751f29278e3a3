/*
 * Draws the Game page with Dear ImGui: the dump folder field and its check rows, the status line
 * under every page, and two modal dialogs ("Last run log" and "Save file problem"). Editing the
 * dump field sets settings.dump and reruns check_dump, and update_dump_pictures reloads the dump's
 * pictures only when the folder or its completeness changes. Each dialog is opened through a flag
 * that its next draw consumes. The restore job started in the save-problem dialog is handed back
 * by take_restoration, which starts the game and raises close_save_problem for the dialog to act
 * on. game_shown_changed compares a fresh GameShown with the snapshot note_game_drawn stored, and
 * that comparison decides whether a frame must be drawn.
 */
#include "launcher/pages/game_page.h"

#include "common/ui/imgui_ext.h"

#include "common/find_ci.h"
#include "checks/save_history.h"
#include "common/diagnostic.h"
#include "common/i18n.h"
#include "common/opener.h"
#include "common/ui/theme.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <vector>

namespace qvn {
namespace {

Texture load_picture(const std::string& dump, const char* rel, SDL_Window* window) {
  std::string path = find_ci(dump, rel);
  // No file found under the dump gives an empty Texture rather than a load attempt.
  if (path.empty()) return {};
  return upload_png(load_png_file(path.c_str()), window);
}

// The text of the save-problem dialog: each bad save with what is wrong with it.
void save_problem_text(const GamePage& gp, ui::PageContext& ctx) {
  const bool several = gp.bad_saves.size() > 1;
  ImGui::TextWrapped("%s", several ? tr("The game can't load these saves and would crash at the title screen:")
                                   : tr("The game can't load this save and would crash at the title screen:"));
  for (size_t i = 0; i < gp.bad_saves.size(); ++i) {
    const save_check::CheckedSave& bad = gp.bad_saves[i];
    ImGui::Dummy({0, 4 * ctx.s});
    // The full path: a save file, or SAVEDATA00 itself when the folder cannot be entered.
    ui::wrapped_text(kBad, bad.path.string());
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", bad.message.shown().c_str());
    // The four named states get their own text, and every other state gets the damaged-checksum
    // text.
    const char* why =
        bad.state == save_check::SaveState::kNotAFile
            ? tr("Something other than a save file stands here (point at it for what it is), so the game cannot load "
                 "it. Move it aside, or put the save back as a plain file.")
        : bad.state == save_check::SaveState::kUnreadable
            ? tr("This save cannot be read (point at it for why), for example because of its permissions. Fix "
                 "that, or move it aside.")
        : bad.state == save_check::SaveState::kNoHeader
            ? tr("This file is not a readable Quorvane save. If you copied it from a PS Vita or PS4, it is most "
                 "likely still encrypted: consoles encrypt saves on their storage. You will need to decrypt it before "
                 "Vantorell can use it. Saves from Vantorell, shadPS4 and Vita3K already work.")
        : bad.state == save_check::SaveState::kWrongSize
            ? tr("This save has the wrong size, so it is incomplete or comes from a save tool that adds its own "
                 "header. Export it again as the plain SAVE0.DAT file.")
            : tr("This save is damaged (its checksum does not match), for example from an interrupted copy or an "
                 "edit. Copy it again, or use a backup.");
    ImGui::TextWrapped("%s", why);
    // good_copies runs parallel to bad_saves by index; the bound check covers a shorter list, and
    // a negative slot means no copy exists.
    if (i < gp.good_copies.size() && gp.good_copies[i].slot >= 0)
      ui::wrapped_text(kGood, format_text(tr("A good copy from %s is in the save history."),
                                          save_history::time_text(gp.good_copies[i].time).c_str()));
  }
  if (!gp.bad_saves.empty()) {
    ImGui::Dummy({0, 6 * ctx.s});
    ui::wrapped_text(
        kDim, several ? format_text(tr("Move it aside: each of the %d files gets the new name below (nothing is "
                                       "deleted) and the game starts without them. Put working copies back under "
                                       "their old names later to use them."),
                                    int(gp.bad_saves.size()))
                      : std::string(tr("Move it aside: the file gets the new name below (nothing is deleted) and the "
                                       "game starts without it. Put a working copy back under its old name later to "
                                       "use it.")));
    // Each name on a line of its own, never broken inside.
    // (".unreadable" is a file name's part, the same in every language.)
    for (const save_check::CheckedSave& bad : gp.bad_saves) {
      // Each file's new name is listed on a line of its own, under the explanation above.
      const std::string moved = bad.name + ".unreadable";
      ImGui::TextColored(kDim, "%s", moved.c_str());
    }
  }
  if (!gp.save_error.empty()) ui::wrapped_text(kBad, gp.save_error.shown());
}

void save_problem_dialog(GamePage& gp, ui::PageContext& ctx, const Settings& settings, const GameView& view) {
  // The open request is consumed on this frame. A leftover close request is cleared too, so it
  // cannot shut the newly opened dialog.
  if (gp.open_save_problem) {
    ImGui::OpenPopup(trl("Save file problem"));
    gp.open_save_problem = false;
    gp.close_save_problem = false;
  }
  ui::centre_next_modal(0.75f);
  if (!ImGui::BeginPopupModal(trl("Save file problem"), nullptr, ImGuiWindowFlags_NoResize)) return;
  const std::string folder = launcher::save_folder(settings, view.paths);
  // Starts true only when there are bad saves, so an empty list never offers "Play anyway".
  bool all_damaged = !gp.bad_saves.empty();
  bool any_copy = false;
  for (size_t i = 0; i < gp.bad_saves.size(); ++i) {
    // Only a wrong checksum: the game may still load it.
    all_damaged = all_damaged && gp.bad_saves[i].state == save_check::SaveState::kChecksum;
    // "Restore it and play" is offered when at least one bad save has a good copy.
    any_copy = any_copy || (i < gp.good_copies.size() && gp.good_copies[i].slot >= 0);
  }
  // The same labels as the buttons drawn below; buttons_height uses them to reserve room for the
  // button rows.
  std::vector<const char*> labels;
  if (any_copy) labels.push_back(trl("Restore it and play"));
  labels.insert(labels.end(), {trl("Move it aside and play"), trl("Open save folder")});
  if (all_damaged) labels.push_back(trl("Play anyway"));
  labels.push_back(trl("Cancel"));

  // The dialog grows with its text up to a little less than the window's height; the text
  // scrolls inside it then, the buttons under it stay in sight. A text that scrolls is a stop
  // for the pad above the buttons: A on it lets the D-pad scroll it.
  const ImGuiStyle& st = ImGui::GetStyle();
  // The height left for the text. For example, with a display 720 high, s = 1, the cursor at 40,
  // padding 8, spacing 4 and buttons 30 high: 720 - 16 - 40 - 8 - 4 - 30 = 622.
  const float room = ImGui::GetIO().DisplaySize.y - 16 * ctx.s - ImGui::GetCursorPosY() - st.WindowPadding.y -
                     st.ItemSpacing.y - ui::buttons_height(labels);
  // The height is at least one frame height, even when the window is too short for the computed
  // room.
  ImGui::SetNextWindowSizeConstraints({0, 0}, {FLT_MAX, std::max(ImGui::GetFrameHeight(), room)});
  ImGui::BeginChild("##problem", {0, 0}, ImGuiChildFlags_AutoResizeY);
  save_problem_text(gp, ctx);
  ImGui::EndChild();

  // The restore's end starts the game and closes the dialog: until then no other choice does
  // either (a second start, or a save moved aside while it is being put back). Nor does one
  // while a start asked for another way is under way.
  const bool restoring = gp.restoring.busy();
  const bool starting = launcher::start_under_way(view.game);
  if (any_copy) {
    // After the records of the last game's start and end: the restore records the saves first.
    ImGui::BeginDisabled(restoring || launcher::saves_in_use(view.game));
    if (imx::button(trl("Restore it and play")))
      (void)gp.restoring.start([paths = view.paths, folder, bad = gp.bad_saves,
                                runs = view.game.pid != 0](const std::atomic<bool>&) {
        return launcher::restore_good_copies(paths, folder, bad, runs);
      });
    ImGui::EndDisabled();
    ui::beside_if_fits(ui::button_width(trl("Move it aside and play")));
  }
  ImGui::BeginDisabled(restoring || starting);
  if (imx::button(trl("Move it aside and play"))) {
    // The error is reset before the loop. A failed rename does not stop the loop, and the message
    // names the last file that failed; the game starts only when every rename worked.
    gp.save_error = {};
    for (const save_check::CheckedSave& bad : gp.bad_saves)
      if (!save_check::move_aside(bad))
        gp.save_error = tr_text("Could not rename %s (is the folder read-only?).", bad.name);
    if (gp.save_error.empty()) {
      ImGui::CloseCurrentPopup();
      (void)launcher::launch(view.game, settings, view.paths);  // a failed start shows in the status line
    }
  }
  ImGui::EndDisabled();
  ui::beside_if_fits(ui::button_width(trl("Open save folder")));
  // Opens the SAVEDATA00 folder inside the save folder.
  if (ImGui::Button(trl("Open save folder"))) open_in_explorer(folder + "/SAVEDATA00");
  if (all_damaged) {
    ui::beside_if_fits(ui::button_width(trl("Play anyway")));
    ImGui::BeginDisabled(restoring || starting);
    if (imx::button(trl("Play anyway"))) {
      ImGui::CloseCurrentPopup();
      (void)launcher::launch(view.game, settings, view.paths);  // a failed start shows in the status line
    }
    ImGui::EndDisabled();
  }
  ui::beside_if_fits(ui::button_width(trl("Cancel")));
  ImGui::BeginDisabled(restoring);
  // The pad's cancel counts only while no restore is running, matching the disabled button.
  const bool cancel = imx::button(trl("Cancel")) || (ctx.pad_cancel && !restoring);
  ImGui::EndDisabled();
  // close_save_problem comes from take_restoration after a successful restore.
  if (cancel || gp.close_save_problem) ImGui::CloseCurrentPopup();
  gp.close_save_problem = false;
  ImGui::EndPopup();
}

}  // namespace

bool take_restoration(GamePage& gp, const Settings& settings, const GameView& view) {
  // Empty until the restore job has finished.
  std::optional<launcher::Restoration> r = gp.restoring.take();
  if (!r) return false;
  gp.save_error = r->error;
  gp.bad_saves = std::move(r->bad);
  gp.good_copies = std::move(r->good_copies);
  // An error, or saves still bad, keeps the dialog open with the refreshed list and message.
  if (!gp.save_error.empty() || !gp.bad_saves.empty()) return true;
  // The dialog itself is closed on its next draw, through the flag.
  gp.close_save_problem = true;
  (void)launcher::launch(view.game, settings, view.paths);  // a failed start shows in the status line
  return true;
}

namespace {

void exit_report(GamePage& gp, ui::PageContext& ctx, const GameView& view) {
  launcher::Game& g = view.game;
  // The game's ended-with-output flag is consumed here once and turned into an open request.
  if (g.tail_ready) {
    g.tail_ready = false;
    gp.open_report = true;
  }
  if (gp.open_report) {
    ImGui::OpenPopup(trl("Last run log"));
    gp.open_report = false;
    // The scroll to the end is repeated on two frames.
    gp.log_to_end = 2;  // the error is on the last lines: they show first
    gp.log_open_error = {};
  }
  ui::centre_next_modal(0.85f, 0.70f);
  if (!ImGui::BeginPopupModal(trl("Last run log"), nullptr, ImGuiWindowFlags_NoResize)) return;
  ui::wrapped_text(kBad, launcher::report_heading(g, view.paths.log));
  // Leaves room for the button row and, when there is an open error, for two more lines of text.
  float h = ImGui::GetContentRegionAvail().y - 1.3f * ImGui::GetFrameHeightWithSpacing();
  if (!gp.log_open_error.empty()) h -= ImGui::GetTextLineHeightWithSpacing() * 2;
  ImGui::BeginChild("##tail", {0, std::max(h, ImGui::GetFrameHeight())}, ImGuiChildFlags_Borders,
                    ImGuiWindowFlags_HorizontalScrollbar);
  for (const std::string& line : g.tail) ImGui::TextUnformatted(line.c_str());
  if (gp.log_to_end > 0) {
    // Called after the last line, so the bottom of the log comes into view.
    ImGui::SetScrollHereY(1.0f);
    --gp.log_to_end;
  }
  ImGui::EndChild();
  if (!gp.log_open_error.empty()) ui::wrapped_text(kBad, gp.log_open_error.shown());
  if (ImGui::Button(trl("Open log"))) gp.log_open_error = try_open_in_explorer(view.paths.log).why();
  ImGui::SameLine();
  if (ImGui::Button(trl("Close")) || ctx.pad_cancel) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace

void check_dump(GamePage& page, const Settings& settings) {
  // Any earlier "Add to Steam" outcome is dropped with the old rows.
  page.rows = validate_dump(settings.dump);
  page.steam.outcome = {};
  if (page.log) diag("dump checked: %s (%s)", settings.dump.c_str(), dump_complete(page.rows) ? "complete" : "incomplete");
}

void update_dump_pictures(GamePage& gp, const Settings& settings, SDL_Window* window) {
  // Only a complete dump gets pictures. Comparing against pictures_path makes this a no-op on most
  // frames, and reloads only when the folder or its completeness changes.
  std::string wanted = dump_complete(gp.rows) ? settings.dump : "";
  if (wanted == gp.pictures_path) return;
  gp.pictures_path = wanted;
  // The old textures are freed before anything new is loaded, including when the dump becomes
  // incomplete.
  delete_texture(gp.background);
  delete_texture(gp.icon);
  if (wanted.empty()) return;
  gp.background = load_picture(wanted, "sce_sys/pic0.png", nullptr);
  gp.icon = load_picture(wanted, "sce_sys/icon0.png", window);
}

GameRequest draw_game_page(GamePage& gp, ui::PageContext& ctx, Settings& settings, const GameView& view) {
  GameRequest request = GameRequest::kNone;
  ImGui::TextWrapped("%s", tr("Personal game dump folder (your own copy; holds eboot.bin and the .CPK data files):"));
  // The field edits a 1024-byte copy, so a longer text is cut to 1023 bytes.
  char buf[1024];
  std::snprintf(buf, sizeof buf, "%s", gp.dump_text.c_str());
  const ImGuiStyle& st = ImGui::GetStyle();
  // The field's width leaves room for the Browse button's label and padding.
  ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - ImGui::CalcTextSize(tr("Browse...")).x -
                          4 * st.FramePadding.x);
  if (ImGui::InputText("##dump", buf, sizeof buf)) {
    gp.dump_text = buf;
    // The field keeps what the player typed, blanks included, while settings.dump gets the trimmed
    // text; the dump is checked again on every edit.
    settings.dump = trim(gp.dump_text);
    check_dump(gp, settings);
  }
  ui::focus_if_asked(ctx);
  ImGui::SameLine();
  if (ImGui::Button(trl("Browse..."))) request = GameRequest::kBrowse;
  // dialog_message is stored in English and translated only here.
  if (!gp.dialog_message.empty()) ui::wrapped_text(kWarn, tr(gp.dialog_message.c_str()));

  for (const Check& row : gp.rows) {
    const char* tag = tr(shown_tag(row));
    // Green for a passed check, red for a failed required one, the warning colour for a failed
    // optional one.
    ImVec4 colour = row.ok ? kGood : row.required ? kBad : kWarn;
    ImGui::TextColored(colour, "%s", tag);
    ImGui::SameLine();
    ImGui::TextWrapped("%s", row.text.shown().c_str());
  }
  if (!dump_complete(gp.rows))
    ui::wrapped_text(kBad, tr("The dump folder is incomplete or not supported; the game cannot start."));
  draw_steam_button(gp.steam, ctx, settings.dump, view.now_s);
  return request;
}

bool GameShown::operator==(const GameShown& o) const {
  // Compares the line field by field, together with the game's pid and its two flags.
  return line.text == o.line.text && line.tone == o.line.tone && line.progress_bar == o.line.progress_bar &&
         line.fraction == o.line.fraction && line.show_log == o.line.show_log && line.tooltip == o.line.tooltip &&
         pid == o.pid && stopping == o.stopping && tail_ready == o.tail_ready;
}

launcher::StatusLine game_status_line(const GamePage& gp, const GameView& view) {
  const launcher::PlayProgress& p =
      launcher::update_progress(view.progress, view.game, view.paths.log, view.now_s);
  launcher::StatusLine line = launcher::status_line(view.game, p, gp.rows);
  steam_status(gp.steam, view.game, line);
  // Settings that could not be written: said until a write works, unless the game runs or has
  // its own news.
  if (!view.settings_problem.empty() && view.game.pid == 0 && view.game.error.empty() && !view.game.failed) {
    line = {};
    line.text = tr_text("Settings not saved: %s", view.settings_problem);
    line.tone = Tone::kBad;
  }
  return line;
}

namespace {

GameShown shown_now(const GamePage& gp, const GameView& view) {
  return {game_status_line(gp, view), view.game.pid, view.game.stopping, view.game.tail_ready};
}

}  // namespace

// True when any compared field differs from the snapshot of the last drawn frame.
bool game_shown_changed(const GamePage& gp, const GameView& view) { return !(shown_now(gp, view) == gp.drawn); }

void note_game_drawn(GamePage& gp, const GameView& view) { gp.drawn = shown_now(gp, view); }

// Reads the drawn snapshot rather than the live state. A progress bar with a negative fraction is
// one of unknown length.
bool game_status_moving(const GamePage& gp) { return gp.drawn.line.progress_bar && gp.drawn.line.fraction < 0; }

bool focus_show_log_instead(GamePage& gp) {
  // No "Show log" on the last frame: the pad's Down is left to the shell.
  if (!gp.show_log_item) return false;
  gp.focus_show_log = true;
  return true;
}

GameRequest draw_game_status(GamePage& gp, ui::PageContext& ctx, const GameView& view) {
  GameRequest request = GameRequest::kNone;
  const launcher::StatusLine line = game_status_line(gp, view);
  ImGui::TextColored(tone_colour(line.tone), "%s", line.text.shown().c_str());
  if (!line.tooltip.empty()) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", line.tooltip.shown().c_str());
    if (ImGui::IsItemClicked()) request = GameRequest::kShowGame;
  }
  // Reset every frame and set only while "Show log" is drawn, so focus_show_log_instead sees 0
  // when it is hidden.
  gp.show_log_item = 0;
  if (line.show_log) {
    ImGui::SameLine();
    if (ImGui::SmallButton(trl("Show log"))) gp.open_report = true;
    gp.show_log_item = ImGui::GetItemID();
    if (gp.focus_show_log) imx::focus_last_item();
  }
  // The focus request lasts exactly one frame.
  gp.focus_show_log = false;
  if (line.progress_bar) {
    // A negative fraction, here minus ImGui's clock, makes ImGui draw a moving bar of unknown
    // length.
    float f = line.fraction >= 0 ? line.fraction : -float(ImGui::GetTime());
    ImGui::ProgressBar(f, {320 * ctx.s, 6 * ctx.s}, "");
  }
  return request;
}

void draw_game_dialogs(GamePage& page, ui::PageContext& ctx, const Settings& settings, const GameView& view) {
  // The exit report is drawn before the save-problem dialog.
  exit_report(page, ctx, view);
  save_problem_dialog(page, ctx, settings, view);
}

}  // namespace qvn
