/*
 * Shows a save history as a newest-first list and restores picked saves from it through a two-step
 * modal. Reading and restoring run on the HistoryList workers `reading` and `restoring`: drawing
 * only starts them, and take_history_results folds what they return into the list. A finished
 * restore queues a fresh read, so its "before restore" snapshot appears, and copy checks are
 * cached per hash in `checked` while one history is shown.
 */
#include "checks/save_history_list.h"

#include "common/i18n.h"
#include "common/ui/imgui_ext.h"

#include <imgui.h>

#include <algorithm>
#include <ctime>

namespace qvn {
namespace {

namespace sh = save_history;
using save_check::SaveState;

// The text after ## is not shown but is part of the popup's id; OpenPopup and BeginPopupModal both
// use trl(kDialog), so they name the same popup.
constexpr const char* kDialog = tr_noop("Restore saves##history");

// Reads the history of `dir` on the list's worker; one asked for while a read is out follows it.
void reload(HistoryList& list, const std::string& dir, const std::string& save_folder) {
  list.save_folder = save_folder;
  // Another history's verdicts would skip checks that this history's copies need.
  if (list.dir != dir) list.checked.clear();
  list.dir = dir;
  // Only one read runs at a time; read_again stays set, so take_history_results calls reload again
  // once this read is taken.
  if (list.reading.busy()) {
    list.read_again = true;
    return;
  }
  list.read_again = false;
  (void)list.reading.start([dir, save_folder, checked = list.checked](const std::atomic<bool>&) mutable {
    // The worker holds its own copies of dir, save_folder and the cache, and touches no field of
    // `list` while frames draw.
    HistoryList::Read r;
    r.dir = dir;
    r.snaps = sh::list_snapshots(dir);
    r.now = sh::current_slots(save_folder, r.snaps.empty() ? nullptr : &r.snaps.back());
    // A copy found intact is not read and hashed again while the page lives (a restore checks
    // it anyway); a damaged one is, as the next snapshot writes it anew.
    for (const sh::Snapshot& s : r.snaps)
      for (const sh::Slot& x : s.slots)
        if (!x.sha256.empty() && !checked[x.sha256]) checked[x.sha256] = sh::copy_intact(dir, x);
    // operator[] adds a false entry for each new hash, so every hash in the returned map has been
    // checked in this read or an earlier one.
    r.checked = std::move(checked);
    return r;
  });
}

// Folds a finished read into the list (one of a history no longer shown is dropped).
void take_read(HistoryList& list, HistoryList::Read&& r) {
  // The list moved to another history while this read ran; its snaps are emptied and `checked`
  // stays as reload left it for the new one.
  if (r.dir != list.dir) {
    list.snaps.clear();
    return;
  }
  list.snaps = std::move(r.snaps);
  list.now = r.now;
  list.checked = std::move(r.checked);
  list.damaged.clear();
  for (const auto& [sha, intact] : list.checked)
    if (!intact) list.damaged.insert(sha);
  std::reverse(list.snaps.begin(), list.snaps.end());
}

const sh::Snapshot* find(const HistoryList& list, uint64_t id) {
  for (const sh::Snapshot& s : list.snaps)
    if (s.id == id) return &s;
  return nullptr;
}

// kSameAsNow takes the plain text colour; every verdict not listed here is drawn kBad.
ImVec4 verdict_colour(SlotVerdict v) {
  switch (v) {
    case SlotVerdict::kGood: return kGood;
    case SlotVerdict::kMissing: return kDim;
    case SlotVerdict::kSameAsNow: return kParchment;
    default: return kBad;
  }
}

// One entry: a selectable as high as its lines, with the time and reason on the first line and
// the slots after it, as many on a line as fit.
bool draw_entry(const HistoryList& list, const sh::Snapshot& s) {
  const ImGuiStyle& st = ImGui::GetStyle();
  const float avail = ImGui::GetContentRegionAvail().x;
  const float gap = ImGui::CalcTextSize("   ").x;
  std::array<SlotVerdict, sh::kSlots> verdicts{};
  std::array<std::string, sh::kSlots> pieces;
  std::array<int, sh::kSlots> line_of{};
  // Row 0 holds the time and reason, so the slots start on row 1 and `lines` counts both. With 300
  // pixels free, 15 per gap and 120 per piece, SAVE1 ends at 255 and stays on row 1, SAVE2 would
  // reach 390 and opens row 2: line_of is {1,1,2,2} and lines is 3.
  int lines = 2;
  float x = 0;
  for (int i = 0; i < sh::kSlots; ++i) {
    const sh::Slot& then = s.slots[size_t(i)];
    verdicts[size_t(i)] = slot_verdict(then, list.now[size_t(i)], list.damaged.count(then.sha256) > 0);
    pieces[size_t(i)] = "SAVE" + std::to_string(i) + " " + tr(verdict_words(verdicts[size_t(i)]));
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
  // Taken before Selectable moves the cursor, so the text can be drawn over the selectable
  // afterwards.
  const ImVec2 top = ImGui::GetCursorScreenPos();
  ImGui::PushID(static_cast<int>(s.id));
  // Width 0 spans the free width; the label is empty, as the rows are drawn by hand below.
  const bool pressed = ImGui::Selectable("##entry", false, 0, {0, height});
  ImGui::PopID();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const std::string head = sh::time_text(s.time) + "   " + tr(s.reason.c_str()) + "   (" + std::to_string(s.id) + ")";
  draw->AddText(top, ImGui::GetColorU32(kParchment), head.c_str());
  float px = 0;
  int line = 1;
  for (int i = 0; i < sh::kSlots; ++i) {
    if (line_of[size_t(i)] != line) {
      line = line_of[size_t(i)];
      px = 0;
    }
    // Each piece begins "SAVEn " (six characters, as kSlots is below ten), so the rest is the
    // translated verdict, drawn in its colour after the dim prefix.
    const std::string verdict = pieces[size_t(i)].substr(6);  // as shown
    const ImVec2 at{top.x + px, top.y + line * (line_h + st.ItemSpacing.y * 0.5f)};
    draw->AddText(at, ImGui::GetColorU32(kDim), pieces[size_t(i)].c_str(), pieces[size_t(i)].c_str() + 6);
    draw->AddText({at.x + ImGui::CalcTextSize(pieces[size_t(i)].c_str(), pieces[size_t(i)].c_str() + 6).x, at.y},
                  ImGui::GetColorU32(verdict_colour(verdicts[size_t(i)])), verdict.c_str());
    px += ImGui::CalcTextSize(pieces[size_t(i)].c_str()).x + gap;
  }
  return pressed;
}

// A list of names, "a, b and c": `name` added to `list`, `last` when it is the last one.
Text join_names(const Text& list, const std::string& name, bool last) {
  // Names build up one at a time: "a", then "a, b", then "a, b and c" when c is last; a single
  // name stays as it is.
  if (list.empty()) return Text::verbatim(name);
  // TRANSLATORS: the last two names of a list ("SAVE0.DAT, SAVE1.DAT and SAVE2.DAT").
  return last ? tr_text("%s and %s", list, name) : Text::layout("%s, %s", list, name);
}

std::string names_of(const HistoryList& list, const std::vector<sh::Pick>& picks) {
  Text out;
  for (size_t i = 0; i < picks.size(); ++i) {
    const sh::Slot& now = list.now[size_t(picks[i].slot)];
    // The state is the save's now, not the copy's; any state but missing and good is called
    // damaged.
    const char* state =
        tr(now.state == SaveState::kMissing ? "missing" : now.state == SaveState::kGood ? "good" : "damaged");
    // TRANSLATORS: a save and its state now ("SAVE0.DAT (now good)"); the state is "good", "missing" or "damaged".
    const std::string name = format_text(tr("%s (now %s)"), sh::slot_name(picks[i].slot).c_str(), state);
    out = join_names(out, name, i + 1 == picks.size());
  }
  return out.shown();
}

void restore_dialog(HistoryList& list, ui::PageContext& ctx, const std::string& save_folder, bool game_runs) {
  // open_now is set by a click in the list; clearing `confirm` makes each opening start at the
  // choice of saves.
  if (list.open_now) {
    ImGui::OpenPopup(trl(kDialog));
    list.open_now = false;
    list.confirm.clear();
  }
  ui::centre_next_modal(0.75f);
  if (!ImGui::BeginPopupModal(trl(kDialog), nullptr, ImGuiWindowFlags_NoResize)) return;
  const sh::Snapshot* snap = find(list, list.open_id);
  if (!snap) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const std::string when = sh::time_text(snap->time);
  // TRANSLATORS: the time, why the saves were recorded ("before play", "after play" or "before restore"), an id.
  ImGui::TextWrapped(tr("Saves recorded %s (%s, snapshot %llu)."), when.c_str(), tr(snap->reason.c_str()),
                     static_cast<unsigned long long>(snap->id));
  if (game_runs) ui::wrapped_text(kWarn, tr("No restore while the game runs: its saves would be overwritten when it saves."));
  bool close = false;
  // Two steps share the modal: an empty `confirm` shows one button per choice, and a chosen set of
  // picks shows the question and the confirm button.
  if (list.confirm.empty()) {
    const std::vector<sh::Pick> picks = sh::picks_of(list.snaps, snap->id);
    if (picks.empty()) ui::wrapped_text(kDim, tr("This entry holds no copy of a save (all were missing or unreadable)."));
    ImGui::BeginDisabled(game_runs);
    bool first = true;
    auto button = [&](const std::string& label, std::vector<sh::Pick> chosen) {
      if (!first) ui::beside_if_fits(ui::button_width(label.c_str()));
      if (imx::button(label.c_str())) list.confirm = std::move(chosen);
      first = false;
    };
    if (picks.size() > 1) button(trl("Restore all"), picks);
    for (const sh::Pick& p : picks) {
      const std::string name = sh::slot_name(p.slot);
      button(format_text(tr("Restore %s"), name.c_str()) + "###Restore " + name, {p});
    }
    ImGui::EndDisabled();
    // first stays true until a button is drawn, so Cancel goes beside a button only when one
    // exists.
    if (!first) ui::beside_if_fits(ui::button_width(trl("Cancel")));
    if (ImGui::Button(trl("Cancel")) || ctx.pad_cancel) close = true;
    // True only in the frame a choice was made, so the next frame focuses the confirm button drawn
    // in its place.
    list.focus_confirm = !list.confirm.empty();
  } else {
    // TRANSLATORS: the saves, the save folder, the time of the copies.
    ImGui::TextWrapped(trn("Replace %s in %s/SAVEDATA00 with the copy from %s?",
                           "Replace %s in %s/SAVEDATA00 with the copies from %s?", list.confirm.size()),
                       names_of(list, list.confirm).c_str(), save_folder.c_str(), when.c_str());
    ui::wrapped_text(kDim, tr("The saves as they are now are recorded first, so this can be undone from the list."));
    ImGui::BeginDisabled(game_runs);
    const bool confirmed = imx::button(trl("Restore##confirm"));
    if (list.focus_confirm) imx::focus_last_item();  // the pad goes on from the button it pressed
    list.focus_confirm = false;
    // While an earlier restore still runs, a confirm does nothing and the dialog stays open.
    if (confirmed && !list.restoring.busy()) {
      (void)list.restoring.start([dir = list.dir, save_folder, picks = list.confirm, game_runs, when,
                                  id = snap->id](const std::atomic<bool>&) {
        HistoryList::Restore r;
        // The game is checked again on the worker, as a game another launcher marks after this
        // frame is not in game_runs.
        r.done = sh::restore(dir, save_folder, picks, game_runs || sh::game_marked_running(dir), std::time(nullptr));
        r.picks = picks;
        r.when = when;
        r.id = id;
        return r;
      });
      close = true;
    }
    ImGui::EndDisabled();
    ui::beside_if_fits(ui::button_width(trl("Cancel##confirm")));
    if (ImGui::Button(trl("Cancel##confirm")) || ctx.pad_cancel) close = true;
  }
  if (close) ImGui::CloseCurrentPopup();
  ImGui::EndPopup();
}

// What a finished restore did, for the line above the list.
void take_restore(HistoryList& list, const HistoryList::Restore& r) {
  // A restore can fail after replacing some files, so the message may hold both the replaced names
  // and the error.
  list.result_bad = !r.done.error.empty();
  Text names;
  for (size_t i = 0; i < r.done.replaced.size(); ++i)
    names = join_names(names, sh::slot_name(r.picks[i].slot), i + 1 == r.done.replaced.size());
  list.result = names.empty() ? Text()
                              : tr_text("Restored %s from %s (snapshot %llu). The saves before it are the "
                                        "newest entry.",
                                        names, r.when, static_cast<unsigned long long>(r.id));
  if (list.result_bad)
    list.result = names.empty() ? tr_text("Nothing was restored: %s.", r.done.error)
                                : Text::layout("%s %s", list.result, tr_text("Then: %s.", r.done.error));
}

}  // namespace

bool take_history_results(HistoryList& list) {
  bool any = false;
  if (std::optional<HistoryList::Read> r = list.reading.take()) {
    take_read(list, std::move(*r));
    any = true;
  }
  if (std::optional<HistoryList::Restore> r = list.restoring.take()) {
    take_restore(list, *r);
    // A restore records a "before restore" snapshot and changes the saves, so the list is read
    // again.
    list.read_again = true;
    any = true;
  }
  if (list.read_again && !list.dir.empty()) reload(list, list.dir, list.save_folder);
  return any;
}

SlotVerdict slot_verdict(const sh::Slot& then, const sh::Slot& now, bool copy_damaged) {
  // Checks go in order: a missing save beats all, then a damaged kept copy, then a copy whose hash
  // equals the file now. A good save recorded with hash h and now holding h is kSameAsNow; with an
  // empty hash the hash test cannot match, giving kGoodNotKept.
  if (then.state == SaveState::kMissing) return SlotVerdict::kMissing;
  if (copy_damaged) return SlotVerdict::kDamagedCopy;
  if (!then.sha256.empty() && then.sha256 == now.sha256)
    return then.state == SaveState::kGood ? SlotVerdict::kSameAsNow : SlotVerdict::kDamagedAsNow;
  if (then.state == SaveState::kGood) return then.sha256.empty() ? SlotVerdict::kGoodNotKept : SlotVerdict::kGood;
  return then.sha256.empty() ? SlotVerdict::kDamagedNotKept : SlotVerdict::kDamaged;
}

// Gives untranslated words; callers pass them through tr.
const char* verdict_words(SlotVerdict v) {
  switch (v) {
    case SlotVerdict::kGood: return tr_noop("good");
    case SlotVerdict::kGoodNotKept: return tr_noop("good (not kept)");
    case SlotVerdict::kSameAsNow: return tr_noop("same as now");
    case SlotVerdict::kMissing: return tr_noop("missing");
    case SlotVerdict::kDamaged: return tr_noop("damaged");
    case SlotVerdict::kDamagedNotKept: return tr_noop("damaged (not kept)");
    case SlotVerdict::kDamagedAsNow: return tr_noop("damaged, as now");
    case SlotVerdict::kDamagedCopy: return tr_noop("damaged copy");
  }
  return tr_noop("damaged");
}

void draw_history_list(HistoryList& list, ui::PageContext& ctx, const std::string& user_dir,
                       const std::string& save_folder, bool game_runs) {
  const std::string dir = sh::history_dir(user_dir, save_folder);
  const int frame = ImGui::GetFrameCount();
  if (list.dir != dir) list.result = {};
  // Read again when the page was not drawn in the previous frame, when the game starts or ends
  // (snapshots are taken around each game), or when the save folder changes.
  if (list.drawn_frame != frame - 1 || list.game_ran != game_runs || list.dir != dir) reload(list, dir, save_folder);
  list.drawn_frame = frame;
  list.game_ran = game_runs;

  ui::section_title(ctx, tr("Save history"));
  ui::wrapped_text(kDim, tr("The saves are recorded before and after every game. Choose an entry to put saves back."));
  if (!list.result.empty()) ui::wrapped_text(list.result_bad ? kBad : kGood, list.result.shown());
  // Until the first read of this history is in, the list stays empty without a word.
  if (list.snaps.empty() && !list.reading.busy()) ui::wrapped_text(kDim, tr("Nothing recorded yet."));
  for (const sh::Snapshot& s : list.snaps)
    if (draw_entry(list, s)) {
      list.open_id = s.id;
      list.open_now = true;
    }
  restore_dialog(list, ctx, save_folder, game_runs);
}

}  // namespace qvn
