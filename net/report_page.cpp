#include "net/report_page.h"

#include "common/i18n.h"
#include "common/opener.h"
#include "common/ui/imgui_ext.h"
#include "common/ui/theme.h"
#include "net/report.h"

#include <imgui.h>

#include <cfloat>

namespace qvn::net {
namespace {

// Characters of a UTF-8 text: continuation bytes are not counted.
int utf8_chars(const char* s) {
  int n = 0;
  for (; *s; ++s) n += (static_cast<unsigned char>(*s) & 0xC0) != 0x80;
  return n;
}

bool can_send(const ReportPage& page, const Identity& id) {
  return !page.bug.view().running && !trim(page.note).empty() && id.ok;
}

// Sends `report` as it stands; the preview is forgotten, so a later report is shown afresh.
void send(ReportPage& page, const Settings& settings, const Identity& id, const BugReport& report) {
  page.bug.start(settings, id, report);
  page.previewed.reset();
}

void preview_popup(ReportPage& page, ui::PageContext& ctx, const Settings& settings, const Identity& id) {
  if (page.open_preview) {
    ImGui::OpenPopup(trl("Report preview"));
    page.open_preview = false;
  }
  ui::centre_next_modal(0.85f, 0.75f);
  if (!ImGui::BeginPopupModal(trl("Report preview"), nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove))
    return;
  const float button_row = ImGui::GetFrameHeightWithSpacing();
  ImGui::InputTextMultiline("##preview", page.preview.data(), page.preview.size() + 1,
                            {-FLT_MIN, ImGui::GetContentRegionAvail().y - button_row}, ImGuiInputTextFlags_ReadOnly);
  // What this popup shows is what its "Send report" sends, whatever the log does meanwhile.
  ImGui::BeginDisabled(!page.previewed || !can_send(page, id));
  if (imx::button(trl("Send report##preview"))) {
    send(page, settings, id, *page.previewed);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button(trl("Close##preview")) || ctx.pad_cancel) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace

bool take_bug_result(ReportPage& page) {
  if (!page.bug.take()) return false;
  if (page.bug.view().ok) page.note[0] = '\0';
  return true;
}

void draw_report_page(ReportPage& page, ui::PageContext& ctx, const Settings& settings, const Identity& id,
                      const std::string& log_path) {
  const BugView v = page.bug.view();  // a copy: starting a report below changes the job's own

  ui::wrapped_text(kParchment,
                   tr("Describe what went wrong in a few words. The note is sent together with the log of your last "
                      "game session, so report right after the problem happens."));
  ImGui::InputTextMultiline("##bugtext", page.note, sizeof page.note, {-FLT_MIN, ImGui::GetTextLineHeight() * 5.5f});
  ui::focus_if_asked(ctx);
  ImGui::TextColored(kDim, "%d / %d", utf8_chars(page.note), static_cast<int>(kReportNoteBytes));

  bool no_log = false;
  const std::string log_why = log_problem(log_path, &no_log).error();
  // A log that cannot be read (a link to a file elsewhere, say) sends nothing from it: both the
  // page and the preview say so, with the reason.
  const std::string log_line =
      log_why.empty() || no_log ? ""
      : log_why == kLogNotOurs
          ? tr("The game log is not a regular file of the user folder: nothing is sent from it.")
          // TRANSLATORS: %s is the system's reason, such as "Permission denied".
          : format_text(tr("The game log cannot be read (%s): nothing is sent from it."), log_why.c_str());
  auto show = [&](BugReport report, const char* notice) {
    page.preview = report_preview(report);
    if (!log_line.empty()) page.preview = log_line + "\n\n" + page.preview;
    if (notice) page.preview = std::string(notice) + "\n\n" + page.preview;
    page.previewed = std::move(report);
    page.open_preview = true;
  };
  ImGui::BeginDisabled(!can_send(page, id));
  if (imx::button(v.running ? trl("Sending...##send") : trl("Send report##send"))) {
    // Sent as read now, unless the log differs from the preview the player saw (the game wrote
    // on meanwhile): then the new text is shown first, and sent from there. The note is the
    // player's own typing.
    BugReport now = make_bug_report(page.note, report_log(log_path, id), id);
    if (page.previewed && page.previewed->log != now.log)
      show(std::move(now), tr("The game log changed since the preview: this is what is sent now."));
    else
      send(page, settings, id, now);
  }
  ImGui::EndDisabled();
  ImGui::SameLine();
  if (ImGui::Button(trl("Preview##bug"))) show(make_bug_report(page.note, report_log(log_path, id), id), nullptr);
  if (!v.running && !v.message.empty()) {
    ImGui::SameLine();
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(v.ok ? kGood : kBad, "%s", v.message.shown().c_str());
    ImGui::PopTextWrapPos();
  }
  if (v.left >= 0) ImGui::TextColored(kDim, tr("Reports left today: %d"), v.left);

  const bool have_log = log_why.empty();
  const int log_kb = static_cast<int>(kReportLogBytes / 1024);
  const std::string consent =
      have_log || !no_log
          ? format_text(tr("Sent: your note, player name and online id, your OS name and version, and the last %d KB "
                           "of the game log. IP addresses, other players' ids, your user and PC name are removed "
                           "first; Preview shows exactly what is sent. Up to 5 reports a day."),
                        log_kb)
          : format_text(tr("Sent: your note, player name and online id, your OS name and version, and the last %d KB "
                           "of the game log (no log yet: play once first). IP addresses, other players' ids, your "
                           "user and PC name are removed first; Preview shows exactly what is sent. Up to 5 reports "
                           "a day."),
                        log_kb);
  ui::wrapped_text(kDim, consent);
  if (!log_line.empty()) ui::wrapped_text(kBad, log_line.c_str());
  preview_popup(page, ctx, settings, id);
  if (have_log && ImGui::Button(trl("Open log##bug"))) open_in_explorer(log_path);
  if (!id.ok) {
    ImGui::TextUnformatted(tr("No online identity:"));
    ImGui::SameLine();
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(kBad, "%s", id.error.shown().c_str());
    ImGui::PopTextWrapPos();
  }
}

}  // namespace qvn::net
