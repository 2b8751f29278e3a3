#include "launcher/keyboard.h"

#include "common/i18n.h"
#include "common/ui/theme.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qvn {
namespace {

constexpr int kCols = 10;
constexpr int kRows = 5;
// Four rows of ten keys (what a lobby address and a friend code need among them), then a row of
// four wide keys.
constexpr const char* kKeys[4] = {"1234567890", "qwertyuiop", "asdfghjkl-", "zxcvbnm.:/"};
enum Wide { kShift, kSpace, kBackspace, kDone, kWideCount };
// TRANSLATORS: the on-screen keyboard's wide keys
constexpr const char* kWideLabels[kWideCount] = {tr_noop("Shift"), tr_noop("Space"), tr_noop("Delete"),
                                                 tr_noop("Done")};
constexpr int kWideCols[kWideCount + 1] = {0, 2, 6, 8, 10};  // where each wide key starts, in columns

// The wide key a column of the last row belongs to.
int wide_at(int col) {
  for (int k = 0; k < kWideCount; ++k)
    if (col < kWideCols[k + 1]) return k;
  return kDone;
}

}  // namespace

void OnScreenKeyboard::show() {
  open_ = true;
  row_ = 1;
  col_ = 0;
  shift_ = false;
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

void OnScreenKeyboard::key(ImGuiKey k) {
  ImGuiIO& io = ImGui::GetIO();
  io.AddKeyEvent(k, true);
  io.AddKeyEvent(k, false);
}

void OnScreenKeyboard::type(const char* text) {
  ImGui::GetIO().AddInputCharactersUTF8(text);
  log_ += text;
}

void OnScreenKeyboard::delete_back() {
  key(ImGuiKey_Backspace);
  log_ += "<del>";
}

void OnScreenKeyboard::done() {
  key(ImGuiKey_Enter);
  log_ += "<done>";
  open_ = false;
}

void OnScreenKeyboard::press(int row, int col) {
  if (row < kRows - 1) {
    char c[2] = {kKeys[row][col], 0};
    if (shift_) c[0] = char(std::toupper(static_cast<unsigned char>(c[0])));
    type(c);
    return;
  }
  switch (wide_at(col)) {
    case kShift: shift_ = !shift_; break;
    case kSpace: type(" "); break;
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

void OnScreenKeyboard::draw(float s, float field_bottom) {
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

  ImDrawList* dl = ImGui::GetForegroundDrawList();
  dl->AddRectFilled({origin_.x - 8 * s, origin_.y - 8 * s}, {origin_.x + width + 8 * s, origin_.y + height + 8 * s},
                    ImGui::GetColorU32(ImVec4(0.06f, 0.05f, 0.04f, 0.97f)), 6 * s);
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
        label[0] = shift_ ? char(std::toupper(static_cast<unsigned char>(kKeys[r][c]))) : kKeys[r][c];
      } else {
        text = tr(kWideLabels[wide_at(c)]);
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
