#include "update/update_page.h"

#include "common/diagnostic.h"
#include "common/i18n.h"
#include "common/opener.h"
#include "common/path.h"
#include "common/ui/imgui_ext.h"
#include "update/install.h"
#include "update/probation.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace qvn::update {

namespace {

constexpr ImVec4 kNotesHeading{0.98f, 0.86f, 0.62f, 1.f};

// Wrapped at the page's edge: a long line (a release's file name and size) never runs past it.
void text(const Line& l) { ui::wrapped_text(tone_colour(l.tone), l.text); }

// The folder the new build is written to: the one holding the file a link names.
bool folder_writable(const std::string& appimage) {
  return ::access(parent_folder(install_target(appimage)).c_str(), W_OK) == 0;
}

float bullet_indent(const NoteLine& l, float s) { return (float(l.indent) * 16 + 8) * s; }

// The height each kind of line takes, as draw_note_line draws it.
float note_height(const NoteLine& l, const ui::PageContext& ctx, float width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const char* b = l.text.data();
  const char* e = b + l.text.size();
  switch (l.kind) {
    case NoteKind::kRelease: {
      const FontAt f = ctx.fonts ? ctx.fonts->small_title : FontAt{};
      const float px = f.size > 0 ? f.size : f.font ? f.font->LegacySize : ImGui::GetFontSize();
      return px + style.ItemSpacing.y;
    }
    case NoteKind::kHeading: return ImGui::GetTextLineHeightWithSpacing();
    case NoteKind::kBullet: {
      float wrap = width - bullet_indent(l, ctx.s) - ImGui::GetTreeNodeToLabelSpacing();
      return std::max(ImGui::CalcTextSize(b, e, false, std::max(wrap, 1.f)).y, ImGui::GetFontSize()) +
             style.ItemSpacing.y;
    }
    case NoteKind::kBlank: return ImGui::GetTextLineHeight() * 0.5f + style.ItemSpacing.y;
    default: return std::max(ImGui::CalcTextSize(b, e, false, std::max(width, 1.f)).y, ImGui::GetFontSize()) +
                    style.ItemSpacing.y;
  }
}

void draw_note_line(const NoteLine& l, const ui::PageContext& ctx) {
  switch (l.kind) {
    case NoteKind::kRelease:
      push_font(ctx.fonts ? ctx.fonts->small_title : nullptr);
      ImGui::TextColored(kGold, "%s", l.text.c_str());
      ImGui::PopFont();
      break;
    case NoteKind::kHeading: ImGui::TextColored(kNotesHeading, "%s", l.text.c_str()); break;
    case NoteKind::kBullet: {
      float indent = bullet_indent(l, ctx.s);
      ImGui::Indent(indent);
      ImGui::Bullet();
      ImGui::TextWrapped("%s", l.text.c_str());
      ImGui::Unindent(indent);
      break;
    }
    case NoteKind::kBlank: ImGui::Dummy(ImVec2(0, ImGui::GetTextLineHeight() * 0.5f)); break;
    default: ImGui::TextWrapped("%s", l.text.c_str()); break;
  }
}

// Draws only the lines inside the visible part of the notes area (a list clipper for lines of
// different heights): notes of millions of lines cost a frame what a screenful costs. The
// lines' heights are measured once per notes, width and font size.
void draw_note_lines(UpdatePage& page, const std::vector<NoteLine>& notes, const ui::PageContext& ctx) {
  UpdatePage::NotesLayout& lay = page.notes_layout;
  const float width = ImGui::GetContentRegionAvail().x;
  if (lay.notes != notes.data() || lay.count != notes.size() || lay.width != width ||
      lay.font_size != ImGui::GetFontSize()) {
    lay.notes = notes.data();
    lay.count = notes.size();
    lay.width = width;
    lay.font_size = ImGui::GetFontSize();
    lay.top.assign(1, 0.f);
    lay.top.reserve(notes.size() + 1);
    for (const NoteLine& l : notes) lay.top.push_back(lay.top.back() + note_height(l, ctx, width));
  }
  const float origin = ImGui::GetCursorPosY();
  const float view_top = ImGui::GetScrollY() - origin;
  const float view_bottom = view_top + ImGui::GetWindowHeight();
  // The first line that ends below the top of the view, then lines until the bottom.
  auto first = std::upper_bound(lay.top.begin() + 1, lay.top.end(), view_top) - (lay.top.begin() + 1);
  std::size_t i = std::size_t(first);
  if (i < notes.size()) ImGui::SetCursorPosY(origin + lay.top[i]);
  for (; i < notes.size() && lay.top[i] <= view_bottom; ++i) draw_note_line(notes[i], ctx);
  // The whole height stays scrollable.
  ImGui::SetCursorPosY(origin + lay.top.back());
  ImGui::Dummy(ImVec2(0, 0));
}

void draw_notes(UpdatePage& page, const ui::PageContext& ctx) {
  const JobView& v = page.job.view();
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0.25f));
  // At least eight lines high: in a low window the page scrolls rather than the notes shrinking
  // to a slit.
  const float least = 8 * ImGui::GetTextLineHeightWithSpacing();
  ImGui::BeginChild("##notes", ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, least)),
                    ImGuiChildFlags_AlwaysUseWindowPadding);
  std::string placeholder = notes_placeholder(v);
  if (!placeholder.empty()) ImGui::TextColored(kDim, "%s", placeholder.c_str());
  else draw_note_lines(page, v.result.notes, ctx);
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

}  // namespace

namespace {

// Puts the build that was running back in the AppImage's place. A build gone back to that did
// not come up is kept beside it again, so both stay; a new update's build is dropped.
Status undo_start(UpdatePage& page) {
  const std::string target = install_target(page.appimage);
  if (page.going_back_to.empty()) return put_back(page.kept, target);
  std::string kept;
  return swap_in(page.kept, target, page.going_back_to, &kept);
}

// Starts the AppImage (now holding another build) and watches it from the next frame on.
void start_new(UpdatePage& page, std::string kept, Text what, const std::vector<std::string>& args) {
  page.kept = std::move(kept);
  page.starting_what = std::move(what);
  page.restart_error = {};
  // The new build is judged at its own later starts too, should this launcher end before it.
  const std::string target = install_target(page.appimage);
  if (probation_bound().count() > 0)
    if (const Status marked = mark_probation(target); !marked)
      diag("the new build's later starts are not watched: %s", marked.error().c_str());
  if (const Status started = page.starting.start(page.appimage, args, start_bound(), probation_bound()); !started) {
    clear_probation(target);
    const Status back = undo_start(page);
    const Text& err = started.why();
    page.restart_error =
        // TRANSLATORS: the first %s is what was started ("The update to v1.4", "v1.2"), then the
        // running version, then the system's reason.
        back ? tr_text("%s did not start; v%s was put back. It could not be started (%s).", page.starting_what,
                       page.version, err)
             // TRANSLATORS: what was started, the system's reason, the running version and why
             // putting it back failed.
             : tr_text("%s did not start (it could not be started (%s)), and putting v%s back failed: %s",
                       page.starting_what, err, page.version, back.why());
    diag("%s", page.restart_error.english().c_str());
    page.previous_looked = false;
  }
}

// The new launcher's progress: true once it runs. When it ended or stayed silent, the build it
// replaced goes back in its place.
bool watch_start(UpdatePage& page) {
  Text why;
  switch (page.starting.poll(&why)) {
    case Starting::State::kStarted:
      clear_probation(install_target(page.appimage));
      page.restarted = true;
      return true;
    case Starting::State::kFailed: {
      clear_probation(install_target(page.appimage));
      const Status back = undo_start(page);
      page.restart_error =
          back && page.starting.came_up()
              // TRANSLATORS: what was started ("The update to v1.4", "v1.2"), how it ended after its window
              // had come up ("it exited with code 3"), then the running version.
              ? tr_text("%s failed on its first run (%s); v%s was put back.", page.starting_what, why, page.version)
          // TRANSLATORS: what was started ("The update to v1.4", "v1.2"), why it did not start ("it
          // exited with code 3"), then the running version.
          : back ? tr_text("%s did not start (%s); v%s was put back.", page.starting_what, why, page.version)
                 // TRANSLATORS: what was started, why it did not start, the running version and why
                 // putting it back failed.
                 : tr_text("%s did not start (%s), and putting v%s back failed: %s", page.starting_what, why,
                           page.version, back.why());
      diag("%s", page.restart_error.english().c_str());
      page.previous_looked = false;
      return false;
    }
    case Starting::State::kIdle:
    case Starting::State::kWaiting: break;
  }
  return false;
}

// Writes the settings (the new launcher reads them from the file) and puts the kept build back in
// the AppImage's place on a worker; take_gone_back starts it.
void go_back(UpdatePage& page, const Settings& settings, SettingsFile& settings_file) {
  const Previous to = page.previous;
  // Replaced (and synced) only when the file does not hold them already.
  if (const Status saved = settings_file.write(settings, true); !saved) {
    page.restart_error = tr_text("Cannot go back to v%s: settings not saved (%s)", to.version, saved.why());
    return;
  }
  (void)page.going_back.start([to, target = install_target(page.appimage), version = page.version](const std::atomic<bool>&) {
    UpdatePage::GoneBack r{to.version, {}, {}};
    r.error = swap_in(to.path, target, version, &r.kept).why();
    return r;
  });
}

// The hand-back of "Go back": the build it put back is started, or the page says why not.
void take_gone_back(UpdatePage& page) {
  std::optional<UpdatePage::GoneBack> r = page.going_back.take();
  if (!r) return;
  page.previous_looked = false;
  if (!r->error.empty()) {
    page.restart_error = tr_text("Cannot go back to v%s: %s", r->version, r->error);
    return;
  }
  page.going_back_to = r->version;
  start_new(page, r->kept, Text::layout("v%s", r->version), {"--tab", "Update"});
}

}  // namespace

void watch_own_probation(UpdatePage& page, std::chrono::steady_clock::time_point now) {
  if (page.probation_target.empty() || !page.probation_until.expired(now)) return;
  clear_probation(page.probation_target);
  page.probation_target.clear();
}

void pass_own_probation(UpdatePage& page) {
  if (page.probation_target.empty()) return;
  clear_probation(page.probation_target);
  page.probation_target.clear();
}

bool update_frame(UpdatePage& page, const Settings& settings, SettingsFile& settings_file) {
  const JobView& v = page.job.poll();
  take_gone_back(page);
  if (!page.previous_looked && !page.appimage.empty()) {
    page.previous_looked = true;
    if (!find_previous(install_target(page.appimage), &page.previous)) page.previous = {};
  }
  if (page.starting.waiting()) return watch_start(page);
  if (!v.installed || !page.restart_error.empty() || page.restarted || page.appimage.empty() || !page.kept.empty())
    return false;
  // The new launcher reads the settings from the file: when they cannot be written, it is not
  // started (the change would be lost); this launcher keeps them and the update waits for the
  // next start.
  if (const Status saved = settings_file.write(settings); !saved) {
    page.restart_error = tr_text("The update is installed but the launcher was not restarted: settings not "
                                 "saved (%s). It starts with the launcher's next start.",
                                 saved.why());
    return false;
  }
  page.going_back_to.clear();
  // TRANSLATORS: %s is the release's tag ("v1.4"); the subject of "... did not start" and "Starting ...".
  start_new(page, v.kept, tr_text("The update to %s", v.result.tag), {"--updated", page.version});
  return false;
}

void draw_update_page(UpdatePage& page, ui::PageContext& ctx, Settings& settings, SettingsFile& settings_file,
                      bool game_running) {
  const JobView& v = page.job.view();
  if (!page.updated_from.empty())
    ImGui::TextColored(kGood, tr("Updated to v%s (from v%s)."), page.version.c_str(), page.updated_from.c_str());

  ImGui::Text(tr("Current version: v%s"), page.version.c_str());
  // Beside it where it fits; in a narrow window under it rather than past the page's edge.
  const Line latest = latest_line(v, page.version);
  ImGui::SameLine(0, 24 * ctx.s);
  if (ImGui::GetContentRegionAvail().x < ImGui::CalcTextSize(latest.text.c_str()).x) ImGui::NewLine();
  text(latest);

  std::string blocked = page.flatpak             ? store_line()
                        : update_available(v) ? blocking_reason(v, page.appimage, folder_writable(page.appimage))
                                              : "";
  ImGui::Spacing();
  if (Line status = status_line(v); !status.text.empty()) text(status);
  if (!blocked.empty()) ui::wrapped_text(kWarn, blocked);

  bool first = true;
  auto focus_first = [&] {
    if (first) ui::focus_if_asked(ctx);
    first = false;
  };
  bool offer_download = update_available(v) && blocked.empty();
  if (offer_download) {
    ImGui::BeginDisabled(game_running || v.busy || v.installed);
    if (imx::button(v.downloading ? trl("Downloading...") : trl("Download and install"))) page.job.download(page.appimage);
    focus_first();
    ImGui::EndDisabled();
  }
  // The buttons go on one row where they fit, else on the next.
  const char* check_label = v.busy ? trl("Checking...##upd") : trl("Check again##upd");
  if (offer_download) ui::beside_if_fits(ui::button_width(check_label));
  ImGui::BeginDisabled(v.busy);
  if (imx::button(check_label)) page.job.check();
  focus_first();
  ImGui::EndDisabled();
  ui::beside_if_fits(ui::button_width(trl("Open release page")));
  if (ImGui::Button(trl("Open release page"))) {
    std::string url = v.has_result ? v.result.page : std::string(kReleasesPage);
    if (url.starts_with("https://") || url.starts_with("http://")) open_in_explorer(url);
  }
  // The build an update replaced stays beside the AppImage until the next update (one of the
  // running version is no step back: there is nothing to offer).
  if (!page.previous.path.empty() && !page.appimage.empty() && page.previous.version != page.version) {
    // The button's identity is its English label, in every language.
    const std::string& to = page.previous.version;
    const std::string label = format_text(tr("Go back to v%s"), to.c_str()) + "###Go back to v" + to;
    ui::beside_if_fits(ui::button_width(label.c_str()));
    ImGui::BeginDisabled(game_running || v.busy || page.restarting() || page.going_back.busy() ||
                         (v.installed && page.restart_error.empty()));
    if (imx::button(label.c_str())) go_back(page, settings, settings_file);
    ImGui::EndDisabled();
  }
  if (offer_download && game_running)
    ui::wrapped_text(kWarn, tr("Close the game first: the update replaces the launcher and the game."));

  if (progress_shown(v)) {
    ImGui::TextUnformatted(progress_text(v).c_str());
    ImGui::ProgressBar(progress_fraction(v), ImVec2(-FLT_MIN, 0), "");
    if (v.installed && page.restart_error.empty()) ImGui::TextColored(kGood, "%s", tr("Installed. Restarting..."));
  }
  if (!v.error.empty()) ui::wrapped_text(kBad, tr_text("Update failed: %s", v.error).shown());
  if (page.restarting() && !v.installed)
    ImGui::TextColored(kGood, tr("Starting %s..."), page.starting_what.shown().c_str());
  if (!page.restart_error.empty()) ui::wrapped_text(kBad, page.restart_error.shown());

  if (ui::toggle(ctx, trl("Check for updates when the launcher starts"), &settings.check_updates))
    (void)settings_file.write(settings);
  if (!settings_file.problem().empty())
    ui::wrapped_text(kBad, tr_text("Settings not saved: %s", settings_file.problem()).shown());
  if (!page.appimage.empty())
    ui::wrapped_text(kDim,
                     tr("The AppImage keeps its file name (and old version number) after an update, so Steam "
                        "shortcuts keep working."));

  ImGui::Spacing();
  ImGui::SeparatorText(tr("What's new"));
  draw_notes(page, ctx);
}

}  // namespace qvn::update
