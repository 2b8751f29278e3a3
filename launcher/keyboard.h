// The launcher's own keyboard on screen, for a player on a pad or a touch screen where Steam's
// keyboard is not there: a grid of keys drawn over the bottom of the window while a text field is
// being edited. It types into that field through Dear ImGui's input queue, so the field keeps
// the keyboard focus all along, and edits it as a keyboard would: it opens with the caret at the
// end of the text and nothing selected. The D-pad moves over the keys, A types, Y deletes, L1/R1
// move the caret, B cancels (the field gets back the text it had), Start is done; a finger types
// by tapping a key ("<" and ">" move the caret). Done ends the field's editing and never types a
// line feed, also in a field of several lines.
//
// Threads: the frame thread only, drawing and Dear ImGui's input queue; never blocks.
#pragma once

#include <imgui.h>

#include <string>
#include <utility>
#include <vector>

namespace qvn {

class OnScreenKeyboard {
 public:
  bool open() const { return open_; }
  // Opens on the field that has just taken the keyboard, holding `text`: its caret goes to the
  // text's end.
  void show(const std::string& text);
  void hide() { open_ = false; }

  // Pad: a fresh press of a direction (dx, dy), of A (type), Y (delete), L1/R1 (caret), B
  // (cancel) or Start (done).
  void move(int dx, int dy);
  void press_selected() { press(row_, col_); }
  void delete_back();
  void move_caret(int dx);
  void cancel();
  void done();

  // Touch: a finger down at `p` (display coordinates). True when it landed on the keyboard
  // (and typed the key under it, if any): the finger is the keyboard's, not the page's.
  bool tap(ImVec2 p);

  // Draws the keys over everything else, `s` the UI scale, at the bottom of the window unless
  // the field being edited (its lower edge at `field_bottom`) would be under them: then at the
  // top. `pad`: with the pad's buttons beside the keys (they cover the hint bar). Call before
  // ImGui::Render.
  void draw(float s, float field_bottom, bool pad);
  // What the pad's buttons do while the keyboard is open (button, action), translated.
  static std::vector<std::pair<const char*, const char*>> pad_hints();
  // What was typed since the last call, for the input log ("" none).
  std::string take_log();

 private:
  void press(int row, int col);
  void type(const char* text);
  void key(ImGuiKey k, bool ctrl = false);
  bool key_at(ImVec2 p, int& row, int& col) const;
  ImVec2 key_min(int row, int col) const;
  ImVec2 key_max(int row, int col) const;

  bool open_ = false;
  bool shift_ = false;
  std::string before_;  // the field's text when the keyboard opened: Cancel puts it back
  int row_ = 1, col_ = 0;
  // The keyboard's place, from the last draw.
  ImVec2 origin_{};
  float key_w_ = 0, key_h_ = 0, gap_ = 0;
  std::string log_;
};

}  // namespace qvn
