// launcher.ini as it lands on disk: the exact 22 lines for a record that differs from the
// defaults in every field, and the file read back to the same record.
#include <gtest/gtest.h>

#include "common/read_file.h"
#include "common/settings.h"
#include "common/testing/temp_folder.h"

namespace qvn {
namespace {

// Each field is set away from its default, so a field the writer skipped would show in the exact
// text below, and a line the reader ignored would show in the record read back.
TEST(LauncherIniFile, SavedFileIsExact) {
  const test::TempFolder dir("ini_exact");
  const std::string path = dir / "launcher.ini";

  Settings s;
  s.dump = "/home/ann/Quorvane Pro";
  s.saves = "/media/ann/saves";
  s.saves_chosen = true;
  s.fullscreen = true;
  s.uhd = true;
  s.renderer = "gl";
  s.vsync = true;
  s.fsr = true;
  s.sharpening = 35;
  s.render_res = "2160p";
  s.width = 3840;
  s.height = 2160;
  s.language = "de";
  s.lobby = "ws://192.168.0.5:8080/";
  s.name = "Ann_the-2nd";
  s.upnp = false;
  s.check_updates = false;
  s.chat = false;
  s.own_camera = false;
  s.rumble = false;
  s.confirm = true;
  // The expected text follows the writer's fixed order, not the order of the assignments above:
  // fullscreen comes after render_res, and the boolean confirm is written as the word circle
  // rather than true.
  ASSERT_TRUE(save_settings(path, s));

  std::string got;
  ASSERT_TRUE(read_file(path, got));
  EXPECT_EQ(got,
            "# VantorellPC Launcher settings\n"
            "dump = /home/ann/Quorvane Pro\n"
            "saves = /media/ann/saves\n"
            "saves_chosen = true\n"
            "uhd = true\n"
            "renderer = gl\n"
            "vsync = true\n"
            "fsr = true\n"
            "sharpening = 35\n"
            "render_res = 2160p\n"
            "fullscreen = true\n"
            "width = 3840\n"
            "height = 2160\n"
            "language = de\n"
            "lobby = ws://192.168.0.5:8080/\n"
            "name = Ann_the-2nd\n"
            "upnp = false\n"
            "check_updates = false\n"
            "chat = false\n"
            "own_camera = false\n"
            "confirm = circle\n"
            "rumble = false\n");
  // Loading into a fresh default record checks every line: a line left unread would keep its
  // default and fail the comparison.
  Settings back;
  EXPECT_TRUE(load_settings(path, back));
  EXPECT_EQ(back, s);
}

}  // namespace
}  // namespace qvn
