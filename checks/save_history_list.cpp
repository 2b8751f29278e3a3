#include "checks/save_history_list.h"

#include "common/ui/imgui_ext.h"

#include <imgui.h>

#include <algorithm>
#include <ctime>

namespace qvn {
namespace {

namespace sh = save_history;

constexpr const char* kDialog = "Restore saves##history";

void reload(HistoryList& list, const std::string& dir, const std::string& save_folder) {
  list.dir = dir;
  list.snaps = sh::list_snapshots(dir);
  list.now = sh::current_slots(save_folder, list.snaps.empty() ? nullptr : &list.snaps.back());
  std::reverse(list.snaps.begin(), list.snaps.end());
}

const sh::Snapshot* find(const HistoryList& list, uint64_t id) {
  for (const sh::Snapshot& s : list.snaps)
    if (s.id == id) return &s;
  return nullptr;
}

ImVec4 verdict_colour(const std::string& verdict) {
  if (verdict == "good") return kGood;
  if (verdict == "missing") return kDim;
  if (verdict == "same as now") return kParchment;
  return kBad;
}

// One entry: a selectable as high as its lines, with the time and reason on the first line and
// the slots after it, as many on a line as fit.
bool draw_entry(const HistoryList& list, const sh::Snapshot& s) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const float avail = ImGui::GetContentRegionAvail().x;
  const float gap = ImGui::CalcTextSize("   ").x;
  std::array<std::string, sh::kSlots> pieces;
  std::array<int, sh::kSlots> line_of{};
  int lines = 2;
  float x = 0;
  for (int i = 0; i < sh::kSlots; ++i) {
    pieces[size_t(i)] = "SAVE" + std::to_string(i) + " " + slot_verdict(s.slots[size_t(i)], list.now[size_t(i)]);
    const float w = ImGui::CalcTextSize(pieces[size_t(i)].c_str()).x;
    if (x > 0 && x + gap + w > avail) {
      ++lines;
      x = 0;
    }
    line_of[size_t(i)] = lines - 1;
    x += (x > 0 ? gap : 0) + w;
  }
  const float line_h = ImGui::GetTextLineHeight();
  const float height = lines * line_h + (lines - 1) * st.ItemSpacing.y * 0.5f;
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::PushID(static_cast<int>(s.id));
  const bool pressed = ImGui::Selectable("##entry", false, 0, {0, height});
  ImGui::PopID();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const std::string head = sh::time_text(s.time) + "   " + s.reason + "   (" + std::to_string(s.id) + ")";
  draw->AddText(top, ImGui::GetColorU32(kParchment), head.c_str());
  float px = 0;
  int line = 1;
  for (int i = 0; i < sh::kSlots; ++i) {
    if (line_of[size_t(i)] != line) {
      line = line_of[size_t(i)];
      px = 0;
    }
    const std::string verdict = pieces[size_t(i)].substr(6);
    const ImVec2 at{top.x + px, top.y + line * (line_h + st.ItemSpacing.y * 0.5f)};
    draw->AddText(at, ImGui::GetColorU32(kDim), pieces[size_t(i)].c_str(), pieces[size_t(i)].c_str() + 6);
    draw->AddText({at.x + ImGui::CalcTextSize(pieces[size_t(i)].c_str(), pieces[size_t(i)].c_str() + 6).x, at.y},
                  ImGui::GetColorU32(verdict_colour(verdict)), verdict.c_str());
    px += ImGui::CalcTextSize(pieces[size_t(i)].c_str()).x + gap;
  }
  return pressed;
}

std::string names_of(const HistoryList& list, const std::vector<sh::Pick>& picks) {
  std::string out;
  for (size_t i = 0; i < picks.size(); ++i) {
    if (i > 0) out += i + 1 == picks.size() ? " and " : ", ";
    const sh::Slot& now = list.now[size_t(picks[i].slot)];
    out += sh::slot_name(picks[i].slot) + " (now " +
           (now.state == 1 ? std::string("missing") : now.state == 0 ? "good" : "damaged") + ")";
  }
  return out;
}

void restore_dialog(HistoryList& list, ui::PageContext& ctx, const std::string& save_folder, bool game_runs) {
  if (list.open_now) {
    ImGui::OpenPopup(kDialog);
    list.open_now = false;
    list.confirm.clear();
  }
  ui::centre_next_modal(0.75f);
  if (!ImGui::BeginPopupModal(kDialog, nullptr, ImGuiWindowFlags_NoResize)) return;
  const sh::Snapshot* snap = find(list, list.open_id);
  if (!snap) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const std::string when = sh::time_text(snap->time);
  ImGui::TextWrapped("Saves recorded %s (%s, snapshot %llu).", when.c_str(), snap->reason.c_str(),
                     static_cast<unsigned long long>(snap->id));
  if (game_runs) ui::wrapped_text(kWarn, "No restore while the game runs: its saves would be overwritten when it saves.");
  bool close = false;
  if (list.confirm.empty()) {
    const std::vector<sh::Pick> picks = sh::picks_of(list.snaps, snap->id);
    if (picks.empty()) ui::wrapped_text(kDim, "This entry holds no copy of a save (all were missing or unreadable).");
    ImGui::BeginDisabled(game_runs);
    bool first = true;
    auto button = [&](const std::string& label, std::vector<sh::Pick> chosen) {
      if (!first) ui::beside_if_fits(ui::button_width(label.c_str()));
      if (ImGui::Button(label.c_str())) list.confirm = std::move(chosen);
      first = false;
    };
    if (picks.size() > 1) button("Restore all", picks);
    for (const sh::Pick& p : picks) button("Restore " + sh::slot_name(p.slot), {p});
    ImGui::EndDisabled();
    if (!first) ui::beside_if_fits(ui::button_width("Cancel"));
    if (ImGui::Button("Cancel") || ctx.pad_cancel) close = true;
    list.focus_confirm = !list.confirm.empty();
  } else {
    ImGui::TextWrapped("Replace %s in %s/SAVEDATA00 with the %s from %s?", names_of(list, list.confirm).c_str(),
                       save_folder.c_str(), list.confirm.size() == 1 ? "copy" : "copies", when.c_str());
    ui::wrapped_text(kDim, "The saves as they are now are recorded first, so this can be undone from the list.");
    ImGui::BeginDisabled(game_runs);
    const bool confirmed = ImGui::Button("Restore##confirm");
    if (list.focus_confirm) imx::focus_last_item();  // the pad goes on from the button it pressed
    list.focus_confirm = false;
    if (confirmed) {
      const sh::Restored r = sh::restore(list.dir, save_folder, list.confirm, game_runs || sh::game_marked_running(list.dir),
                                         std::time(nullptr));
      list.result_bad = !r.error.empty();
      std::string names;
      for (size_t i = 0; i < r.replaced.size(); ++i)
        names += (i == 0 ? "" : i + 1 == r.replaced.size() ? " and " : ", ") + sh::slot_name(list.confirm[i].slot);
      list.result = names.empty() ? "" : "Restored " + names + " from " + when + " (snapshot " +
                                             std::to_string(snap->id) + "). The saves before it are the newest entry.";
      if (list.result_bad) list.result += (names.empty() ? "Nothing was restored: " : " Then: ") + r.error + ".";
      reload(list, list.dir, save_folder);
      close = true;
    }
    ImGui::EndDisabled();
    ui::beside_if_fits(ui::button_width("Cancel##confirm"));
    if (ImGui::Button("Cancel##confirm") || ctx.pad_cancel) close = true;
  }
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

}  // namespace

std::string slot_verdict(const sh::Slot& then, const sh::Slot& now) {
  if (then.state == 1) return "missing";
  if (!then.sha256.empty() && then.sha256 == now.sha256) return then.state == 0 ? "same as now" : "damaged, as now";
  if (then.state == 0) return then.sha256.empty() ? "good (not kept)" : "good";
  return then.sha256.empty() ? "damaged (not kept)" : "damaged";
}

void draw_history_list(HistoryList& list, ui::PageContext& ctx, const std::string& user_dir,
                       const std::string& save_folder, bool game_runs) {
  const std::string dir = sh::history_dir(user_dir, save_folder);
  const int frame = ImGui::GetFrameCount();
  if (list.dir != dir) list.result.clear();
  if (list.drawn_frame != frame - 1 || list.game_ran != game_runs || list.dir != dir) reload(list, dir, save_folder);
  list.drawn_frame = frame;
  list.game_ran = game_runs;

  ui::section_title(ctx, "Save history");
  ui::wrapped_text(kDim, "The saves are recorded before and after every game. Choose an entry to put saves back.");
  if (!list.result.empty()) ui::wrapped_text(list.result_bad ? kBad : kGood, list.result);
  if (list.snaps.empty()) ui::wrapped_text(kDim, "Nothing recorded yet.");
  for (const sh::Snapshot& s : list.snaps)
    if (draw_entry(list, s)) {
      list.open_id = s.id;
      list.open_now = true;
    }
  restore_dialog(list, ctx, save_folder, game_runs);
}

}  // namespace qvn
