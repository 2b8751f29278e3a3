// input.ini is read by the game: the file the launcher writes, byte for byte, written out here
// line by line rather than taken from the launcher's own built-in text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/testing/temp_folder.h"
#include "controls/bindings.h"

namespace qvn {
namespace {

// A separately typed copy of the whole default file. Any change to the built-in text or to the
// formatter that alters the bytes the game reads fails here.
const char* const kDefaultFile =
    "# Quorvane Pro keyboard/mouse bindings (player 1). Delete this file to restore defaults.\n"
    "# action = input[, input...]   inputs: SDL key names (W, Space, Left Shift, Escape, Up, F1...) or Mouse1..Mouse5\n"
    "move_up = W\n"
    "move_down = S\n"
    "move_left = A\n"
    "move_right = D\n"
    "square = Mouse1\n"
    "circle = Mouse2\n"
    "triangle = E\n"
    "cross = Space\n"
    "l1 = Left Shift\n"
    "r1 = Left Shift\n"
    "l2 = Z\n"
    "r2 = C\n"
    "l3 = Left Ctrl\n"
    "r3 = V\n"
    "options = Escape\n"
    "touchpad = Tab\n"
    "# town map: touchpad click with a finger on the left half of the pad (the plain touchpad click opens the character menu)\n"
    "town_map = M\n"
    "dpad_up = Up\n"
    "dpad_down = Down\n"
    "dpad_left = Left\n"
    "dpad_right = Right\n"
    "look_up = I\n"
    "look_down = K\n"
    "look_left = J\n"
    "look_right = L\n"
    "# pointer_tap = R1 (the right-stick pointer's interact: doors, chests) while a look key is held or for 2 s after;\n"
    "# replaces that key's normal button in that window.\n"
    "pointer_tap = E\n"
    "# Fairy pointer: mouse movement steers the fairy 1:1 (cursor captured) while fairy mode is on; fairy_speed scales it\n"
    "# (assumes the game's default touch sensitivity; if you change that option in game, adjust fairy_speed).\n"
    "# fairy = hold for fairy mode (mouse attacks off while held); fairy_toggle = optional on/off key (unbound by default);\n"
    "# fairy_tap = touchpad tap (interact: doors, chests) in fairy mode, replaces that key's normal button while it is on.\n"
    "fairy = Mouse3\n"
    "fairy_toggle =\n"
    "fairy_tap = E\n"
    "fairy_speed = 1.0\n"
    "# touch_screen = on: touching the screen sends the fairy there, a short tap also interacts (doors, chests).\n"
    "touch_screen = on\n"
    "# deck_trackpads = on (Steam Deck): right trackpad = fairy (click = interact), left trackpad click = town map. With\n"
    "# Steam Input on, the right trackpad's mouse steers the fairy while the controller is in use.\n"
    "deck_trackpads = on\n"
    "# touch_as_mouse: Steam Deck Game Mode turns touches into left clicks unless the shortcut uses Steam's \"Touchscreen\n"
    "# Native Support\". auto = those clicks steer the fairy like touches in Game Mode, on = always, off = never.\n"
    "touch_as_mouse = auto\n"
    "# mouse_attacks: mouse buttons press game buttons (Mouse1 = square ...). auto = yes, except on a Steam Deck, where the\n"
    "# controller is the main input and clicks (also touches turned into clicks) never attack; keys still work. on / off.\n"
    "mouse_attacks = auto\n"
    "# chat = open the room text chat (online rooms only; Enter sends, Esc or gamepad B closes). On a touch screen: tap,\n"
    "# then touch and hold the same spot.\n"
    "chat = Return\n";

// Replaces the first match only. If the pattern is missing, it returns a marker naming it, so the
// comparison fails and shows which edit did not apply instead of keeping the text unchanged.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  if (at == std::string::npos) return "(missing: " + from + ")";
  return text.replace(at, from.size(), to);
}

TEST(InputIniFile, SavedFilesAreExact) {
  const qvn::test::TempFolder folder("input-exact");
  const std::filesystem::path dir = folder.path();
  const std::string path = (dir / "input.ini").string();

  // move_up gets two inputs kept in order, fairy_toggle goes from unbound to F, and chat goes from
  // Return to unbound.
  Controls edited = default_controls();
  for (Binding& b : edited.binds) {
    if (b.action == "move_up") b.input = "Up, W";
    if (b.action == "fairy_toggle") b.input = "F";
    if (b.action == "chat") b.input = "";
  }
  // 0.1f must be written as "0.1", not as its longer float expansion. The three settings change to
  // off, off and on.
  edited.fairy_speed = 0.1f;
  edited.touch_screen = false;
  edited.mouse_attacks = kTriOff;
  edited.touch_as_mouse = kTriOn;
  // The expected file is built from the default file one line at a time, so every comment and
  // every untouched line must stay byte-identical.
  std::string edited_file = kDefaultFile;
  // Each pair matches one whole line with its line feed. An empty input is written as "chat ="
  // with no trailing blank.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"move_up = W\n", "move_up = Up, W\n"},
                                 {"fairy_toggle =\n", "fairy_toggle = F\n"},
                                 {"chat = Return\n", "chat =\n"},
                                 {"fairy_speed = 1.0\n", "fairy_speed = 0.1\n"},
                                 {"touch_screen = on\n", "touch_screen = off\n"},
                                 {"mouse_attacks = auto\n", "mouse_attacks = off\n"},
                                 {"touch_as_mouse = auto\n", "touch_as_mouse = on\n"}})
    edited_file = replaced(edited_file, from, to);

  const struct {
    const char* what;
    Controls controls;
    std::string file;
  } cases[] = {
      {"defaults", default_controls(), kDefaultFile},
      {"edited", edited, edited_file},
  };
  // Both cases save to the same path, so the second save must fully replace the first file. Each
  // case checks the saved bytes and also that reading the file back gives the same Controls.
  for (const auto& c : cases) {
    ASSERT_TRUE(save_controls(path, c.controls)) << c.what;
    std::ifstream in(path, std::ios::binary);
    std::stringstream got;
    got << in.rdbuf();
    EXPECT_EQ(got.str(), c.file) << c.what;
    EXPECT_EQ(load_controls(path), c.controls) << c.what;
  }
}

}  // namespace
}  // namespace qvn
