/*
 * Tests the keyboard/mouse bindings model: default_controls built from the built-in text,
 * parse_controls reading action lines and the five settings, format_controls writing a Controls
 * value back out with the built-in text as its template, and load_controls/save_controls going
 * through a real file. Most checks compare whole Controls values against the defaults, so any
 * field a parse changes by mistake fails the test. Rows are looked up by action name through
 * input_of, except where a test indexes binds directly. File tests work inside a TempFolder, so
 * each test gets its own folder.
 */
#include "common/testing/temp_folder.h"
#include "controls/bindings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qvn {
namespace {

// Linear scan that returns the first row with this action. "<missing>" matches no expected input,
// so a dropped row fails the comparison instead of passing as an empty input.
std::string input_of(const Controls& c, const std::string& action) {
  for (const Binding& b : c.binds)
    if (b.action == action) return b.input;
  return "<missing>";
}

TEST(Bindings, DefaultsComeFromTheBuiltInText) {
  Controls c = default_controls();
  // Thirty rows. ReadingFileLines checks that every parsed text also gives 30, so unknown,
  // repeated or malformed lines never add or drop a row.
  ASSERT_EQ(c.binds.size(), 30u);
  EXPECT_EQ(c.binds.front(), (Binding{"move_up", "W"}));
  EXPECT_EQ(c.binds.back(), (Binding{"chat", "Return"}));
  // l1 and r1 share Left Shift by default; the conflict tests in editor_test rely on this pair.
  EXPECT_EQ(input_of(c, "l1"), "Left Shift");
  EXPECT_EQ(input_of(c, "r1"), "Left Shift");
  EXPECT_EQ(input_of(c, "fairy_toggle"), "");
  EXPECT_EQ(c.fairy_speed, 1.0f);
  EXPECT_TRUE(c.touch_screen);
  EXPECT_TRUE(c.deck_trackpads);
  EXPECT_EQ(c.touch_as_mouse, kTriAuto);
  EXPECT_EQ(c.mouse_attacks, kTriAuto);
  // Every default action must have a label, otherwise action_label falls back to the raw key, as
  // PrettyNames shows for "unknown_key".
  for (const Binding& b : c.binds) EXPECT_TRUE(kActionLabels.count(b.action)) << b.action;

  // 53 lines, every one ending in a line feed, no carriage returns or tabs.
  size_t lines = 0;
  // Counting line feeds also pins the comment lines, because comments are part of the text too.
  for (char ch : kDefaultBindingsText) {
    lines += ch == '\n';
    EXPECT_NE(ch, '\r');
    EXPECT_NE(ch, '\t');
  }
  EXPECT_EQ(lines, 53u);
  EXPECT_EQ(kDefaultBindingsText.back(), '\n');
}

TEST(Bindings, SavingTheDefaultsGivesTheBuiltInTextByteForByte) {
  // Formatting the unchanged defaults must reproduce every comment line as well. This is what
  // allows input_ini_exact_test to compare whole files.
  EXPECT_EQ(format_controls(default_controls()), kDefaultBindingsText);
}

TEST(Bindings, ReadingFileLines) {
  struct Case {
    const char* text;
    const char* action;
    const char* input;
  } cases[] = {
      {"move_up = Up, W\n", "move_up", "Up, W"},
      {"move_up = W # comment\n", "move_up", "W"},
      {"  l1=Left Alt\r\n", "l1", "Left Alt"},
      {"fairy_toggle =\n", "fairy_toggle", ""},
      {"cross = Space\ncross = F1\n", "cross", "F1"},      // the last line wins
      {"Cross = F1\n", "cross", "Space"},                 // keys are case-sensitive
      {"nonsense = F1\n= F2\ncross\n", "cross", "Space"},  // lines that set nothing
      {"# cross = F1\n", "cross", "Space"},
  };
  // Each case starts from the defaults, so an expected "Space" for cross means the line was
  // ignored, not read.
  for (const Case& c : cases) {
    Controls got = parse_controls(c.text);
    EXPECT_EQ(input_of(got, c.action), c.input) << c.text;
    EXPECT_EQ(got.binds.size(), 30u);
  }
  // Everything else keeps its default.
  Controls one = parse_controls("move_up = Up, W\n");
  Controls def = default_controls();
  // Row 0 is move_up (see the front() check above). Copying it back from the defaults means that
  // any other difference fails the whole comparison.
  one.binds[0] = def.binds[0];
  EXPECT_EQ(one, def);
}

TEST(Bindings, ReadingTheFiveSettings) {
  struct Case {
    const char* text;
    float speed;
    bool touch;
    int touch_as_mouse;
  } cases[] = {
      {"fairy_speed = 0\n", 1.0f, true, kTriAuto},
      {"fairy_speed = -1\n", 1.0f, true, kTriAuto},
      {"fairy_speed = 2.5x\n", 2.5f, true, kTriAuto},
      {"fairy_speed = abc\n", 1.0f, true, kTriAuto},
      {"touch_screen = off\n", 1.0f, false, kTriAuto},
      {"touch_screen = 0\n", 1.0f, false, kTriAuto},
      {"touch_screen = OFF\n", 1.0f, true, kTriAuto},  // case-sensitive: anything else is on
      {"touch_screen =\n", 1.0f, true, kTriAuto},
      {"touch_as_mouse = on\n", 1.0f, true, kTriOn},
      {"touch_as_mouse = false\n", 1.0f, true, kTriOff},
      {"touch_as_mouse = ON\n", 1.0f, true, kTriAuto},
  };
  for (const Case& c : cases) {
    Controls got = parse_controls(c.text);
    EXPECT_EQ(got.fairy_speed, c.speed) << c.text;
    EXPECT_EQ(got.touch_screen, c.touch) << c.text;
    EXPECT_EQ(got.touch_as_mouse, c.touch_as_mouse) << c.text;
  }
}

TEST(Bindings, FairySpeedFormatting) {
  struct Case {
    float v;
    const char* text;
  } cases[] = {{1, "1.0"}, {1.5f, "1.5"}, {0.25f, "0.25"}, {2.999f, "3.0"}, {10, "10.0"}, {0.1f, "0.1"}, {5, "5.0"}};
  for (const Case& c : cases) EXPECT_EQ(format_fairy_speed(c.v), c.text) << c.v;
}

TEST(Bindings, SavingWalksTheTemplate) {
  // my_comment is an unknown key and is dropped on save. The indented, unspaced "l1=Left Alt"
  // comes back as the template's "l1 = Left Alt".
  Controls c = parse_controls("  l1=Left Alt\nmy_comment = x\nfairy_toggle = F\n");
  c.fairy_speed = 0.1f;
  c.mouse_attacks = kTriOff;
  c.deck_trackpads = false;
  std::string out = format_controls(c);
  EXPECT_NE(out.find("\nl1 = Left Alt\n"), std::string::npos);
  EXPECT_NE(out.find("\nfairy_toggle = F\n"), std::string::npos);
  EXPECT_NE(out.find("\nfairy_speed = 0.1\n"), std::string::npos);
  EXPECT_NE(out.find("\nmouse_attacks = off\n"), std::string::npos);
  EXPECT_NE(out.find("\ndeck_trackpads = off\n"), std::string::npos);
  EXPECT_EQ(out.find("my_comment"), std::string::npos);
  // The saved text, read again, gives back exactly the edited values, including 0.1 and the two
  // settings turned off.
  EXPECT_EQ(parse_controls(out), c);

  // A row the template has no line for produces nothing; an action without rows drops its line.
  Controls missing = default_controls();
  // Erasing the move_up row leaves the template's move_up line out entirely; it is not written
  // with an empty input.
  missing.binds.erase(missing.binds.begin());
  EXPECT_EQ(format_controls(missing).find("move_up"), std::string::npos);
}

TEST(Bindings, FileRoundTripAndMissingFile) {
  const qvn::test::TempFolder folder("bind");
  const std::filesystem::path dir = folder.path();
  std::string path = (dir / "input.ini").string();
  EXPECT_EQ(load_controls(path), default_controls());  // no file: the defaults

  Controls c = default_controls();
  // binds[4] is square in the default order (four moves, then square). The input holds two inputs,
  // a mouse button and a key.
  c.binds[4].input = "Mouse4, F";
  c.fairy_speed = 1.75f;
  ASSERT_TRUE(save_controls(path, c));
  EXPECT_EQ(load_controls(path), c);
  // Nothing but the file is left in the folder (the temporary file was renamed).
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);

  // Saving into a folder that does not exist returns false.
  EXPECT_FALSE(save_controls((dir / "missing" / "input.ini").string(), c));
}

TEST(Bindings, PrettyNames) {
  EXPECT_EQ(pretty("Mouse1"), "Left mouse");
  EXPECT_EQ(pretty("mouse2"), "Right mouse");
  EXPECT_EQ(pretty("MOUSE3"), "Middle mouse");
  EXPECT_EQ(pretty("Mouse4"), "Mouse back");
  EXPECT_EQ(pretty("Mouse5"), "Mouse forward");
  EXPECT_EQ(pretty("Mouse6"), "Mouse6");
  EXPECT_EQ(pretty("Mouse1, W"), "Left mouse, W");
  EXPECT_EQ(pretty("W, Mouse2, Space"), "W, Right mouse, Space");
  EXPECT_EQ(pretty("Left Shift"), "Left Shift");
  EXPECT_EQ(action_label("cross"), "Jump (Cross)");
  EXPECT_EQ(action_label("unknown_key"), "unknown_key");
}

// An input.ini that is a FIFO, a link to a device or a folder is not read: the defaults, at once.
TEST(Bindings, WhatIsNotARegularFileGivesTheDefaults) {
  // A FIFO with no writer would block on open, and /dev/zero never ends. The test passes only if
  // load_controls checks what the path is before reading it.
  const qvn::test::TempFolder folder("bind-odd");
  const std::filesystem::path dir = folder.path();
  const std::string fifo = (dir / "fifo.ini").string(), zero = (dir / "zero.ini").string();
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  ASSERT_EQ(0, ::symlink("/dev/zero", zero.c_str()));
  for (const std::string& path : {fifo, zero, dir.string()})
    EXPECT_EQ(load_controls(path), default_controls()) << path;
}

}  // namespace
}  // namespace qvn
