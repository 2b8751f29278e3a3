#include "launcher/keyboard.h"

#include "common/i18n.h"
#include "common/ui/theme.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

namespace qvn {
namespace {

constexpr int kCols = 10;
constexpr int kRows = 5;
// Four rows of ten keys (what a lobby address, a player name and a friend code need among them;
// Shift gives capitals and "_" on "-"), then a row of wide keys and the two caret keys.
constexpr const char* kKeys[4] = {"1234567890", "qwertyuiop", "asdfghjkl-", "zxcvbnm.:/"};
enum Wide { kShift, kCaretLeft, kSpace, kCaretRight, kBackspace, kDone, kWideCount };
// TRANSLATORS: the on-screen keyboard's wide keys
constexpr const char* kWideLabels[kWideCount] = {tr_noop("Shift"), "<", tr_noop("Space"), ">", tr_noop("Delete"),
                                                 tr_noop("Done")};
constexpr int kWideCols[kWideCount + 1] = {0, 2, 3, 5, 6, 8, 10};  // where each wide key starts, in columns

char shifted(char c) { return c == '-' ? '_' : char(std::toupper(static_cast<unsigned char>(c))); }

// The wide key a column of the last row belongs to.
int wide_at(int col) {
  for (int k = 0; k < kWideCount; ++k)
    if (col < kWideCols[k + 1]) return k;
  return kDone;
}

}  // namespace

void OnScreenKeyboard::show(const std::string& text) {
  open_ = true;
  before_ = text;
  row_ = 1;
  col_ = 0;
  shift_ = false;
  // Dear ImGui selects a one-line field's text when the pad activates it: the caret goes to the
  // end instead, so the first key adds to the text rather than replacing it.
  key(ImGuiKey_End, true);
}

void OnScreenKeyboard::move(int dx, int dy) {
  if (dy) row_ = (row_ + dy + kRows) % kRows;
  if (dx) {
    if (row_ == kRows - 1) {
      // Across the wide keys a step goes to the next key, not the next column.
      const int k = (wide_at(col_) + dx + kWideCount) % kWideCount;
      col_ = kWideCols[k];
    } else {
      col_ = (col_ + dx + kCols) % kCols;
    }
  }
}

void OnScreenKeyboard::key(ImGuiKey k, bool ctrl) {
  ImGuiIO& io = ImGui::GetIO();
  if (ctrl) io.AddKeyEvent(ImGuiMod_Ctrl, true);
  io.AddKeyEvent(k, true);
  io.AddKeyEvent(k, false);
  if (ctrl) io.AddKeyEvent(ImGuiMod_Ctrl, false);
}

void OnScreenKeyboard::type(const char* text) {
  ImGui::GetIO().AddInputCharactersUTF8(text);
  log_ += text;
}

void OnScreenKeyboard::delete_back() {
  key(ImGuiKey_Backspace);
  log_ += "<del>";
}

void OnScreenKeyboard::move_caret(int dx) {
  if (!dx) return;
  key(dx < 0 ? ImGuiKey_LeftArrow : ImGuiKey_RightArrow);
  log_ += dx < 0 ? "<left>" : "<right>";
}

void OnScreenKeyboard::cancel() {
  // The field gets back the text it had when the keyboard opened, and its editing ends with the
  // focus left on it (Escape would also take the pad's focus away).
  key(ImGuiKey_A, true);
  if (before_.empty()) key(ImGuiKey_Backspace);
  else ImGui::GetIO().AddInputCharactersUTF8(before_.c_str());
  key(ImGuiKey_Enter, true);
  log_ += "<cancel>";
  open_ = false;
}

void OnScreenKeyboard::done() {
  // Ctrl+Enter ends a field of one line and of several alike, without a line feed.
  key(ImGuiKey_Enter, true);
  log_ += "<done>";
  open_ = false;
}

void OnScreenKeyboard::press(int row, int col) {
  if (row < kRows - 1) {
    char c[2] = {kKeys[row][col], 0};
    if (shift_) c[0] = shifted(c[0]);
    type(c);
    return;
  }
  switch (wide_at(col)) {
    case kShift: shift_ = !shift_; break;
    case kCaretLeft: move_caret(-1); break;
    case kSpace: type(" "); break;
    case kCaretRight: move_caret(1); break;
    case kBackspace: delete_back(); break;
    default: done(); break;
  }
}

ImVec2 OnScreenKeyboard::key_min(int row, int col) const {
  if (row == kRows - 1) col = kWideCols[wide_at(col)];
  return {origin_.x + float(col) * (key_w_ + gap_), origin_.y + float(row) * (key_h_ + gap_)};
}

ImVec2 OnScreenKeyboard::key_max(int row, int col) const {
  int end = col + 1;
  if (row == kRows - 1) end = kWideCols[wide_at(col) + 1];
  const ImVec2 a = key_min(row, col);
  return {origin_.x + float(end) * (key_w_ + gap_) - gap_, a.y + key_h_};
}

bool OnScreenKeyboard::key_at(ImVec2 p, int& row, int& col) const {
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      const ImVec2 a = key_min(r, c), b = key_max(r, c);
      if (p.x >= a.x && p.x < b.x && p.y >= a.y && p.y < b.y) {
        row = r;
        col = c;
        return true;
      }
    }
  return false;
}

bool OnScreenKeyboard::tap(ImVec2 p) {
  if (!open_ || key_w_ <= 0) return false;
  const float w = kCols * (key_w_ + gap_), h = kRows * (key_h_ + gap_);
  if (p.x < origin_.x - gap_ || p.x > origin_.x + w || p.y < origin_.y - gap_ || p.y > origin_.y + h) return false;
  int r = 0, c = 0;
  if (key_at(p, r, c)) {
    row_ = r;
    col_ = c;
    press(r, c);
  }
  return true;
}

std::vector<std::pair<const char*, const char*>> OnScreenKeyboard::pad_hints() {
  // TRANSLATORS: the on-screen keyboard's buttons on the pad: "L1/R1" moves the text cursor
  return {{tr("D-pad"), tr("Move")}, {"A", tr("Type")}, {"Y", tr("Delete")}, {"L1/R1", tr("Cursor")},
          {"B", tr("Cancel")},       {"Start", tr("Done")}};
}

void OnScreenKeyboard::draw(float s, float field_bottom, bool pad) {
  if (!open_) return;
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  gap_ = 4 * s;
  const float width = std::min(display.x - 16 * s, 760 * s);
  key_w_ = (width - (kCols - 1) * gap_) / kCols;
  key_h_ = std::clamp((display.y * 0.45f - (kRows - 1) * gap_) / kRows, ImGui::GetFontSize() + 6 * s, 44 * s);
  const float height = kRows * key_h_ + (kRows - 1) * gap_;
  // At the bottom of the window, or at its top when the field would lie under it.
  const bool top = field_bottom > display.y - height - 16 * s;
  origin_ = {(display.x - width) / 2, top ? 8 * s : display.y - height - 8 * s};
  // For a pad, the buttons' line (the hint bar lies under the keys): above the keys at the
  // bottom, under them at the top, wrapped to the keyboard's width.
  struct Placed {
    const char* text;
    ImVec2 at;
    bool button;
  };
  std::vector<Placed> hints;
  float hints_h = 0;
  if (pad) {
    const float line = ImGui::GetTextLineHeight();
    float x = 0, y = 0;
    for (const auto& [button, action] : pad_hints()) {
      const float bw = ImGui::CalcTextSize(button).x, aw = ImGui::CalcTextSize(action).x;
      if (x > 0 && x + bw + 6 * s + aw > width) x = 0, y += line + 2 * s;
      hints.push_back({button, {x, y}, true});
      hints.push_back({action, {x + bw + 6 * s, y}, false});
      x += bw + 6 * s + aw + 18 * s;
    }
    hints_h = y + line + 8 * s;
  }
  const float hints_y = top ? origin_.y + height + 8 * s : origin_.y - hints_h;

  ImDrawList* dl = ImGui::GetForegroundDrawList();
  dl->AddRectFilled({origin_.x - 8 * s, origin_.y - 8 * s - (top ? 0 : hints_h)},
                    {origin_.x + width + 8 * s, origin_.y + height + 8 * s + (top ? hints_h : 0)},
                    ImGui::GetColorU32(ImVec4(0.06f, 0.05f, 0.04f, 0.97f)), 6 * s);
  for (const Placed& h : hints)
    dl->AddText({origin_.x + h.at.x, hints_y + h.at.y}, ImGui::GetColorU32(h.button ? kGold : kDim), h.text);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kCols; ++c) {
      if (r == kRows - 1 && c != kWideCols[wide_at(c)]) continue;  // a wide key is drawn once
      const ImVec2 a = key_min(r, c), b = key_max(r, c);
      const bool selected = r == row_ && (r == kRows - 1 ? wide_at(c) == wide_at(col_) : c == col_);
      const bool lit = r == kRows - 1 && wide_at(c) == kShift && shift_;
      dl->AddRectFilled(a, b, ImGui::GetColorU32(selected ? ImGuiCol_ButtonActive : lit ? ImGuiCol_ButtonHovered : ImGuiCol_Button),
                        4 * s);
      if (selected) dl->AddRect(a, b, ImGui::GetColorU32(kGold), 4 * s, 0, 2 * s);
      char label[8] = {};
      const char* text = label;
      if (r < kRows - 1) {
        label[0] = shift_ ? shifted(kKeys[r][c]) : kKeys[r][c];
      } else {
        const int k = wide_at(c);
        text = k == kCaretLeft || k == kCaretRight ? kWideLabels[k] : tr(kWideLabels[k]);
      }
      const ImVec2 t = ImGui::CalcTextSize(text);
      dl->AddText({(a.x + b.x - t.x) / 2, (a.y + b.y - t.y) / 2}, ImGui::GetColorU32(ImGuiCol_Text), text);
    }
}

std::string OnScreenKeyboard::take_log() {
  std::string out;
  out.swap(log_);
  return out;
}

}  // namespace qvn
