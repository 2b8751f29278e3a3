/*
 * Tests the bindings editor: capture_event, driven by the editor's capture state, conflict_map and
 * its queries, and the Reset, Revert and Save buttons acting on input.ini and
 * gamepad_mappings.txt. BindingsEditor::capture holds the row being rebound, or -1 when none, and
 * every finished or cancelled capture sets it back to -1. reset_bindings only sets reset_pending.
 * The mapping file is removed at the next save_bindings, even when writing input.ini fails, while
 * revert_bindings clears the mark so the file survives. The event helpers build zeroed SDL_Event
 * values directly, so capture_event is fed events without any SDL event queue.
 */
#include "common/testing/temp_folder.h"
#include "controls/editor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace qvn {
namespace {

namespace fs = std::filesystem;

// Returns the row index, or -1 when no row has this action.
int row_of(const Controls& c, const std::string& action) {
  for (size_t i = 0; i < c.binds.size(); ++i)
    if (c.binds[i].action == action) return int(i);
  return -1;
}

// The event is zeroed first, so fields not set here (modifiers, window, timestamp) are 0. repeat
// marks an auto-repeat press, which capture must not take.
SDL_Event key_down(SDL_Scancode sc, bool repeat = false) {
  SDL_Event e{};
  e.type = SDL_EVENT_KEY_DOWN;
  e.key.scancode = sc;
  e.key.repeat = repeat;
  e.key.down = true;
  return e;
}

// SDL's event field holds the button as a Uint8. Button 6 is used below as one past X2.
SDL_Event mouse_down(int button) {
  SDL_Event e{};
  e.type = SDL_EVENT_MOUSE_BUTTON_DOWN;
  e.button.button = Uint8(button);
  e.button.down = true;
  return e;
}

// An event that has only its type, for checking which kinds capture_event consumes.
SDL_Event plain(SDL_EventType t) {
  SDL_Event e{};
  e.type = t;
  return e;
}

// Read in binary mode, so the comparison sees the bytes exactly as they are on disk.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Backspace and Delete clear the row. Escape and an unknown scancode cancel and keep the old
// input. Comma and the non-US hash key are refused with a status, since in input.ini "," separates
// inputs and "#" starts a comment. Every case still returns true and ends the capture.
TEST(Capture, KeysBindTheirScancodeNameOrEndWithoutAChange) {
  struct Case {
    SDL_Scancode sc;
    std::string input;   // the row's input afterwards
    std::string status;  // the status text afterwards
  } cases[] = {
      {SDL_SCANCODE_Q, "Q", ""},
      {SDL_SCANCODE_LSHIFT, "Left Shift", ""},
      {SDL_SCANCODE_F1, "F1", ""},
      {SDL_SCANCODE_SPACE, "Space", ""},
      {SDL_SCANCODE_BACKSPACE, "", ""},
      {SDL_SCANCODE_DELETE, "", ""},
      {SDL_SCANCODE_ESCAPE, "W, Up", ""},
      {SDL_SCANCODE_UNKNOWN, "W, Up", ""},
      {SDL_SCANCODE_COMMA, "W, Up", "The key \",\" cannot be bound."},
      {SDL_SCANCODE_NONUSHASH, "W, Up", "The key \"#\" cannot be bound."},
  };
  for (const Case& c : cases) {
    Controls w = default_controls();
    BindingsEditor ed;
    const int row = row_of(w, "move_up");
    // Starting from "W, Up" rather than the default "W" tells a cancel (input kept) apart from a
    // reset to the default.
    w.binds[size_t(row)].input = "W, Up";
    ed.capture = row;
    EXPECT_TRUE(capture_event(w, ed, key_down(c.sc))) << SDL_GetScancodeName(c.sc);
    EXPECT_EQ(w.binds[size_t(row)].input, c.input) << SDL_GetScancodeName(c.sc);
    EXPECT_EQ(ed.status.english(), c.status);
    EXPECT_EQ(ed.capture, -1);
    // Only the captured row changes.
    Controls rest = default_controls();
    rest.binds[size_t(row)] = w.binds[size_t(row)];
    EXPECT_EQ(w, rest);
  }
}

// Mouse buttons get the game's numbering, not SDL's: SDL's right button becomes Mouse2 and its
// middle button becomes Mouse3. Button 6 cancels, so r2 keeps its default "C".
TEST(Capture, MouseButtonsHaveTheGameNamesAndOthersCancel) {
  struct Case {
    int button;
    std::string input;
  } cases[] = {
      {SDL_BUTTON_LEFT, "Mouse1"}, {SDL_BUTTON_MIDDLE, "Mouse3"}, {SDL_BUTTON_RIGHT, "Mouse2"},
      {SDL_BUTTON_X1, "Mouse4"},   {SDL_BUTTON_X2, "Mouse5"},     {6, "C"},
  };
  for (const Case& c : cases) {
    Controls w = default_controls();
    BindingsEditor ed;
    ed.capture = row_of(w, "r2");
    EXPECT_TRUE(capture_event(w, ed, mouse_down(c.button)));
    EXPECT_EQ(w.binds[size_t(row_of(w, "r2"))].input, c.input) << c.button;
    EXPECT_EQ(ed.capture, -1);
  }
  EXPECT_EQ(pretty(mouse_input_name(SDL_BUTTON_MIDDLE)), "Middle mouse");
}

// While capturing, releases and text input are consumed (true) but do not end the capture. Motion,
// quit, resize, wheel and auto-repeat presses return false, so the rest of the app still gets
// them.
TEST(Capture, ReleasesAndTextAreSwallowedOtherEventsPassOn) {
  Controls w = default_controls();
  BindingsEditor ed;
  ed.capture = 3;
  for (SDL_EventType t : {SDL_EVENT_KEY_UP, SDL_EVENT_TEXT_INPUT, SDL_EVENT_MOUSE_BUTTON_UP})
    EXPECT_TRUE(capture_event(w, ed, plain(t))) << t;
  for (SDL_EventType t : {SDL_EVENT_MOUSE_MOTION, SDL_EVENT_QUIT, SDL_EVENT_WINDOW_RESIZED, SDL_EVENT_MOUSE_WHEEL})
    EXPECT_FALSE(capture_event(w, ed, plain(t))) << t;
  EXPECT_FALSE(capture_event(w, ed, key_down(SDL_SCANCODE_Q, true)));  // auto-repeat
  EXPECT_EQ(ed.capture, 3);
  EXPECT_EQ(w, default_controls());

  cancel_capture(ed);
  EXPECT_FALSE(ed.capturing());
  // Once cancelled, capture_event consumes nothing and changes nothing.
  EXPECT_FALSE(capture_event(w, ed, key_down(SDL_SCANCODE_Q)));  // nothing captures now
  EXPECT_EQ(w, default_controls());
}

// Inputs are compared as whole text, ignoring case: "left shift" clashes with "Left Shift", but
// "W, Up" does not clash with move_down's S or dpad_up's Up. Empty inputs never clash. The
// mode-only actions pointer_tap and fairy_tap share E with triangle without counting as a
// conflict.
TEST(Conflicts, WholeTextCaseInsensitiveWithoutTheModeOnlyActions) {
  Controls c = default_controls();
  ConflictMap m = conflict_map(c);
  auto row = [&c](const char* a) { return c.binds[size_t(row_of(c, a))]; };
  EXPECT_TRUE(in_conflict(m, row("l1")));
  EXPECT_TRUE(in_conflict(m, row("r1")));
  EXPECT_EQ(conflict_partners(m, row("l1")), "r1");
  // triangle, pointer_tap and fairy_tap all on E: no conflict.
  for (const char* a : {"triangle", "pointer_tap", "fairy_tap", "move_up", "fairy_toggle"})
    EXPECT_FALSE(in_conflict(m, row(a))) << a;
  // In the defaults exactly two rows conflict, l1 and r1.
  int conflicts = 0;
  for (const Binding& b : c.binds) conflicts += in_conflict(m, b);
  EXPECT_EQ(conflicts, 2);

  c.binds[size_t(row_of(c, "move_up"))].input = "W, Up";
  c.binds[size_t(row_of(c, "l2"))].input = "left shift";
  c.binds[size_t(row_of(c, "cross"))].input = "";
  c.binds[size_t(row_of(c, "circle"))].input = "";
  m = conflict_map(c);
  EXPECT_FALSE(in_conflict(m, row("move_up")));
  EXPECT_FALSE(in_conflict(m, row("move_down")));
  EXPECT_FALSE(in_conflict(m, row("cross")));  // two empty inputs never conflict
  // Partners are listed comma-separated in row order, leaving out the row itself.
  EXPECT_EQ(conflict_partners(m, row("r1")), "l1, l2");
  EXPECT_EQ(conflict_partners(m, row("l2")), "l1, r1");
  EXPECT_EQ(conflict_partners(m, row("move_up")), "");
}

// Fixture whose editor points at a temporary folder. temp is declared before dir, so dir is built
// from an existing folder, and both exist before SetUp runs.
class Buttons : public ::testing::Test {
 protected:
  // make_bindings_editor derives both paths from the folder: input.ini and gamepad_mappings.txt.
  void SetUp() override { ed = make_bindings_editor(dir.string()); }
  // Binary mode, so the text reaches the file without any newline conversion.
  void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  const qvn::test::TempFolder temp{"editor"};
  const fs::path dir{temp.path()};
  BindingsEditor ed;
};

TEST_F(Buttons, ResetThenSaveWritesTheDefaultsAndRemovesTheMappings) {
  EXPECT_EQ(ed.input_path, dir.string() + "/input.ini");
  EXPECT_EQ(ed.mappings_path, dir.string() + "/gamepad_mappings.txt");
  write(ed.input_path, "move_up = Q\nfairy_speed = 3\n");
  write(ed.mappings_path, "03000000de280000ff11000001000000,Pad,a:b0,platform:Linux,\n");
  Controls w = load_controls(ed.input_path);
  // A capture in progress checks that reset_bindings also cancels it.
  ed.capture = 2;
  reset_bindings(w, ed);
  EXPECT_EQ(w, default_controls());
  EXPECT_EQ(ed.capture, -1);
  EXPECT_TRUE(ed.reset_pending);
  EXPECT_EQ(ed.status.english(), "Defaults restored, controllers too (not saved yet).");
  // Nothing is written before Save.
  EXPECT_EQ(slurp(ed.input_path), "move_up = Q\nfairy_speed = 3\n");
  EXPECT_TRUE(fs::exists(ed.mappings_path));

  // Save writes the defaults byte for byte, removes the mapping file because a reset is pending,
  // and then clears the mark.
  save_bindings(w, ed);
  EXPECT_EQ(slurp(ed.input_path), std::string(kDefaultBindingsText));
  EXPECT_FALSE(fs::exists(ed.mappings_path));
  EXPECT_EQ(ed.status.english(), "Saved " + ed.input_path);
  EXPECT_FALSE(ed.reset_pending);
}

TEST_F(Buttons, ResetThenRevertKeepsTheMappingsOnTheNextSave) {
  write(ed.input_path, "move_up = Q\n");
  write(ed.mappings_path, "line\n");
  Controls w = load_controls(ed.input_path);
  reset_bindings(w, ed);
  // Revert reloads input.ini and clears reset_pending, so the next save leaves the mapping file
  // alone.
  revert_bindings(w, ed);
  EXPECT_EQ(w.binds[0].input, "Q");
  EXPECT_EQ(ed.status.english(), "Reloaded from input.ini.");
  EXPECT_FALSE(ed.reset_pending);
  save_bindings(w, ed);
  EXPECT_TRUE(fs::exists(ed.mappings_path));
  EXPECT_EQ(load_controls(ed.input_path), w);
}

TEST_F(Buttons, SaveWithoutAMappingFileAndAFailedRemoval) {
  Controls w = default_controls();
  reset_bindings(w, ed);
  save_bindings(w, ed);  // no mapping file: nothing to remove, no complaint
  EXPECT_EQ(ed.status.english(), "Saved " + ed.input_path);

  // A mapping "file" that cannot be removed: its status replaces the save's.
  fs::create_directories(ed.mappings_path + "/inside");
  reset_bindings(w, ed);
  save_bindings(w, ed);
  EXPECT_EQ(ed.status.english(), "Could not remove " + ed.mappings_path);
  EXPECT_FALSE(ed.reset_pending);
  EXPECT_EQ(slurp(ed.input_path), std::string(kDefaultBindingsText));
}

TEST_F(Buttons, AFailedWriteKeepsTheEditsAndClearsTheReset) {
  // The parent folder is missing, so the write fails. The in-memory edits stay, the pending reset
  // is cleared, and the mapping file is removed anyway.
  ed.input_path = (dir / "missing" / "input.ini").string();
  Controls w = default_controls();
  reset_bindings(w, ed);
  w.binds[0].input = "Q";
  write(ed.mappings_path, "line\n");
  save_bindings(w, ed);
  EXPECT_EQ(ed.status.english(), "Could not write " + ed.input_path);
  EXPECT_EQ(w.binds[0].input, "Q");
  EXPECT_FALSE(ed.reset_pending);
  // The reset was asked for, so its removal still happens.
  EXPECT_FALSE(fs::exists(ed.mappings_path));
}

}  // namespace
}  // namespace qvn
