// The on-screen keyboard against a real Dear ImGui text field, without a window: frames run by
// hand (common/testing/imgui_frames.h), the keyboard's key and character events going through
// Dear ImGui's input queue into the field as they do in the launcher.
#include "launcher/keyboard.h"

#include "common/testing/imgui_frames.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qvn {
namespace {

// One text field of one line or several, in a 1280x800 display.
class Field {
 public:
  explicit Field(const std::string& text, bool lines = false) : lines_(lines) {
    std::snprintf(buf_, sizeof buf_, "%s", text.c_str());
    focus_ = true;
    frames(2);  // the field takes the keyboard, as the pad's A gives it
  }

  // Runs `n` frames (the input queue gives out at most one press of a key per frame).
  void frames(int n = 6) {
    ui_.run(
        [&] {
          if (focus_) ImGui::SetKeyboardFocusHere();
          focus_ = false;
          if (lines_) ImGui::InputTextMultiline("##note", buf_, sizeof buf_);
          else ImGui::InputText("##lobby", buf_, sizeof buf_);
          active_ = ImGui::IsItemActive();
          keyboard.draw(1.0f, field_bottom, true);
        },
        n);
  }
  std::string text() const { return buf_; }
  bool active() const { return active_; }

  OnScreenKeyboard keyboard;
  float field_bottom = 100;  // the field's lower edge, where the keyboard must not cover it

 private:
  test::ImGuiFrames ui_{1280, 800};
  char buf_[256] = {};
  bool lines_ = false, focus_ = false, active_ = false;
};

// Plays a pad's presses on the keyboard: U D L R move, A types, Y deletes, < > move the caret,
// B cancels, S (Start) is done. Frames run after each press.
void play(Field& f, const std::string& presses) {
  for (char p : presses) {
    switch (p) {
      case 'U': f.keyboard.move(0, -1); break;
      case 'D': f.keyboard.move(0, 1); break;
      case 'L': f.keyboard.move(-1, 0); break;
      case 'R': f.keyboard.move(1, 0); break;
      case 'A': f.keyboard.press_selected(); break;
      case 'Y': f.keyboard.delete_back(); break;
      case '<': f.keyboard.move_caret(-1); break;
      case '>': f.keyboard.move_caret(1); break;
      case 'B': f.keyboard.cancel(); break;
      case 'S': f.keyboard.done(); break;
      default: ADD_FAILURE() << "no press " << p;
    }
    f.frames();
  }
}

// The keys start on "q" (second row, first key). Rows: 1234567890, qwertyuiop, asdfghjkl-,
// zxcvbnm.:/, then Shift < Space > Delete Done (2, 1, 2, 1, 2 and 2 columns wide).
TEST(OnScreenKeyboard, EditsTheFieldAsAKeyboardWould) {
  const struct Case {
    const char* before;
    const char* presses;
    const char* after;
    bool open;  // the keyboard is still open, the field still edited
    const char* log;
  } cases[] = {
      // The caret starts at the end with nothing selected: the first key adds to the text.
      {"ws://127.0.0.1:9/", "A", "ws://127.0.0.1:9/q", true, "q"},
      {"", "RA", "w", true, "w"},
      {"abc", "Y", "ab", true, "<del>"},
      {"abc", "YYYY", "", true, "<del><del><del><del>"},
      // The caret moves by L1/R1, and typing goes where it is.
      {"abc", "<<A", "aqbc", true, "<left><left>q"},
      {"abc", "<>A", "abcq", true, "<left><right>q"},
      {"abc", "<Y", "ac", true, "<left><del>"},
      // Moving wraps at every edge.
      {"", "UA", "1", true, "1"},
      {"", "LA", "p", true, "p"},
      {"", "DDDDA", "1", true, "1"},  // four rows down from the second is the first again
      {"", "DLA", "-", true, "-"},
      // Shift gives capitals and "_" for "-", and again lower case.
      {"", "DDDAUUUADDDAUUUA", "Qq", true, "Qq"},
      {"", "DDDADDDLA", "_", true, "_"},
      // Across the wide keys a step goes to the next key: Shift, <, Space, >, Delete, Done.
      {"ab", "DDDRA", "ab", true, "<left>"},
      {"ab", "DDDRRA", "ab ", true, " "},
      {"ab", "DDDRRRRA", "a", true, "<del>"},
      {"ab", "DDDLA", "ab", false, "<done>"},
      {"ab", "DDDLLA", "a", true, "<del>"},
      {"ab", "DDDRRRRRRA", "ab", true, ""},  // past Done round to Shift: capitals on, nothing typed
      // B gives the field back the text it had; Start ends the editing keeping the text.
      {"abc", "AAB", "abc", false, "qq<cancel>"},
      {"", "AAB", "", false, "qq<cancel>"},
      {"abc", "YAS", "abq", false, "<del>q<done>"},
  };
  for (const Case& c : cases) {
    Field f(c.before);
    ASSERT_TRUE(f.active()) << c.presses;
    f.keyboard.show(c.before);
    f.frames();
    play(f, c.presses);
    EXPECT_EQ(f.text(), c.after) << c.before << " + " << c.presses;
    EXPECT_EQ(f.keyboard.open(), c.open) << c.before << " + " << c.presses;
    EXPECT_EQ(f.active(), c.open) << c.before << " + " << c.presses;
    EXPECT_EQ(f.keyboard.take_log(), c.log) << c.before << " + " << c.presses;
    EXPECT_EQ(f.keyboard.take_log(), "");
  }
}

// In a field of several lines (the bug note) Done and Cancel end the editing without a line feed.
TEST(OnScreenKeyboard, DoneTypesNoLineFeedInANote) {
  const struct Case {
    const char* presses;
    const char* after;
  } cases[] = {{"AS", "line\nq"}, {"ADDDLA", "line\nq"}, {"AB", "line\n"}};
  for (const Case& c : cases) {
    Field f("line\n", true);
    ASSERT_TRUE(f.active());
    f.keyboard.show("line\n");
    f.frames();
    play(f, c.presses);
    EXPECT_EQ(f.text(), c.after) << c.presses;
    EXPECT_FALSE(f.active()) << c.presses;
  }
}

// A finger types the key it lands on; the keyboard lies at the bottom of the window, or at its
// top when the field would be under it. 1280x800 at scale 1: keys 72.4 x 44 with gaps of 4,
// 760 wide from x 260; at the bottom from y 556, at the top from y 8.
TEST(OnScreenKeyboard, TapsTypeTheKeyUnderTheFinger) {
  auto center = [](int row, int col, float top) { return ImVec2{260 + col * 76.4f + 36.2f, top + row * 48.0f + 22}; };
  const struct Case {
    float field_bottom;
    float top;  // the keys' first row
  } places[] = {{100, 556}, {600, 8}};
  for (const Case& c : places) {
    Field f("x");
    f.field_bottom = c.field_bottom;
    f.keyboard.show("x");
    f.frames();
    for (ImVec2 key : {center(1, 2, c.top), center(0, 9, c.top), center(4, 4, c.top), center(3, 9, c.top)}) {
      EXPECT_TRUE(f.keyboard.tap(key)) << key.x << "," << key.y;
      f.frames();
    }
    // Off the keyboard the finger is the page's; in a gap it is the keyboard's but types nothing.
    EXPECT_FALSE(f.keyboard.tap({20, c.top + 20})) << c.top;
    EXPECT_FALSE(f.keyboard.tap({640, c.top > 300 ? 300.0f : 500.0f})) << c.top;
    EXPECT_TRUE(f.keyboard.tap({260 + 72.4f + 2, c.top + 22})) << "the gap after the first key";
    f.frames();
    EXPECT_EQ(f.text(), "xe0 /") << c.top;
  }
  // A closed keyboard takes no finger.
  Field f("x");
  EXPECT_FALSE(f.keyboard.tap(center(1, 2, 556)));
}

}  // namespace
}  // namespace qvn
