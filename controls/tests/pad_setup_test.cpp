#include "common/testing/temp_folder.h"
#include "controls/pad_setup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace qvn {
namespace {

namespace fs = std::filesystem;
namespace pm = padmap;

RawPadState pad(std::vector<int> pressed = {}, Uint8 hat = SDL_HAT_CENTERED, std::vector<std::pair<int, int>> moved = {}) {
  RawPadState s;
  s.buttons.assign(12, false);
  for (int b : pressed) s.buttons[size_t(b)] = true;
  s.hats = {hat};
  // Axes 0-3 two sticks, 4-5 triggers resting at one end, 6-7 a d-pad reported as axes.
  s.rests = {0, 0, 0, 0, -32768, -32768, 0, 0};
  s.axes = s.rests;
  for (auto [axis, value] : moved) s.axes[size_t(axis)] = value;
  return s;
}

TEST(RawAnswer, WhichInputsAnswerWhichSteps) {
  struct Case {
    const char* what;
    pm::StepKind kind;
    RawPadState state;
    bool active;
    std::string token;
  } cases[] = {
      {"nothing", pm::StepKind::kButton, pad(), false, ""},
      {"button", pm::StepKind::kButton, pad({3}), true, "b3"},
      {"first of two buttons", pm::StepKind::kButton, pad({7, 2}), true, "b2"},
      {"button at a stick step", pm::StepKind::kStick, pad({3}), true, ""},
      {"hat down", pm::StepKind::kDpad, pad({}, SDL_HAT_DOWN), true, "h0.4"},
      {"hat left at a button step", pm::StepKind::kButton, pad({}, SDL_HAT_LEFT), true, "h0.8"},
      {"hat diagonal", pm::StepKind::kDpad, pad({}, SDL_HAT_RIGHTUP), true, ""},
      {"hat at a stick step", pm::StepKind::kStick, pad({}, SDL_HAT_UP), true, ""},
      {"button before hat", pm::StepKind::kButton, pad({1}, SDL_HAT_UP), true, "b1"},
      {"trigger pressed", pm::StepKind::kTrigger, pad({}, 0, {{4, 32767}}), true, "a4"},
      {"trigger at a button step", pm::StepKind::kButton, pad({}, 0, {{5, 32767}}), true, "a5"},
      {"trigger half way", pm::StepKind::kTrigger, pad({}, 0, {{4, -20000}}), true, ""},
      {"trigger touched", pm::StepKind::kTrigger, pad({}, 0, {{4, -32768 + 8001}}), true, ""},
      {"trigger at a stick step", pm::StepKind::kStick, pad({}, 0, {{4, 32767}}), true, ""},
      {"d-pad axis down", pm::StepKind::kDpad, pad({}, 0, {{7, 32767}}), true, "+a7"},
      {"d-pad axis left", pm::StepKind::kDpad, pad({}, 0, {{6, -32768}}), true, "-a6"},
      {"centred axis at a trigger step", pm::StepKind::kTrigger, pad({}, 0, {{2, 30000}}), true, "+a2"},
      {"stick at a button step", pm::StepKind::kButton, pad({}, 0, {{0, 32767}}), true, ""},
      {"stick right", pm::StepKind::kStick, pad({}, 0, {{0, 32767}}), true, "a0"},
      {"stick left instead", pm::StepKind::kStick, pad({}, 0, {{0, -32768}}), true, "a0~"},
      {"stick just past 20000", pm::StepKind::kStick, pad({}, 0, {{1, 20001}}), true, "a1"},
      {"stick at 20000", pm::StepKind::kStick, pad({}, 0, {{1, 20000}}), true, ""},
      {"stick at 8000", pm::StepKind::kStick, pad({}, 0, {{1, 8000}}), false, ""},
      {"stick, then a button", pm::StepKind::kStick, pad({0}, 0, {{3, 32767}}), true, "a3"},
  };
  for (const Case& c : cases) {
    RawAnswer a = raw_answer(c.kind, c.state);
    EXPECT_EQ(a.active, c.active) << c.what;
    EXPECT_EQ(a.token, c.token) << c.what;
  }
  // An axis resting at the top end is a full axis inverted.
  RawPadState high = pad();
  high.rests[5] = high.axes[5] = 32767;
  high.axes[5] = -32768;
  EXPECT_EQ(raw_answer(pm::StepKind::kTrigger, high).token, "a5~");
}

// Feeds looks at the raw state to the wizard as frames would.
struct Frames {
  PadSetup& w;
  void look(const RawPadState& s) { w.take(raw_answer(pm::kSteps[size_t(std::min(w.step, 19))].kind, s)); }
  void press(const RawPadState& s) {
    look(pad());
    look(s);
  }
};

TEST(PadSetupSteps, ReleasedRuleDuplicatesSkipAndBack) {
  PadSetup w;
  Frames f{w};
  // Something held when the joystick was picked answers nothing until it is let go.
  f.look(pad({0}));
  EXPECT_EQ(w.step, 0);
  f.look(pad());
  f.look(pad({0}));
  EXPECT_EQ(w.step, 1);
  // Still held: does not answer the Circle step.
  f.look(pad({0}));
  f.look(pad({0}));
  EXPECT_EQ(w.step, 1);
  // The Cross button again at the Circle step: refused, the step stays.
  f.press(pad({0}));
  EXPECT_EQ(w.step, 1);
  EXPECT_EQ(w.message.english(), "That is already used. Press a different one.");
  f.press(pad({1}));
  EXPECT_EQ(w.step, 2);
  EXPECT_EQ(w.message.english(), "");

  w.skip();  // Square
  EXPECT_EQ(w.step, 3);
  EXPECT_FALSE(w.released);
  w.back();  // back to Square: it has no answer, nothing is removed
  EXPECT_EQ(w.step, 2);
  EXPECT_EQ(w.fields, (pm::Fields{{"a", "b0"}, {"b", "b1"}}));
  w.back();  // back to Circle: its answer goes
  EXPECT_EQ(w.step, 1);
  EXPECT_EQ(w.fields, (pm::Fields{{"a", "b0"}}));
  f.press(pad({5}));
  EXPECT_EQ(w.fields, (pm::Fields{{"a", "b0"}, {"b", "b5"}}));

  // A stick crossing back through the middle does not answer the next step.
  while (w.step < 16) w.skip();
  f.press(pad({}, 0, {{0, 32767}}));
  EXPECT_EQ(w.step, 17);
  f.look(pad({}, 0, {{0, 15000}}));
  f.look(pad({}, 0, {{1, 30000}, {0, 9000}}));
  EXPECT_EQ(w.step, 17);
  f.press(pad({}, 0, {{1, 30000}}));
  EXPECT_EQ(w.step, 18);
  EXPECT_EQ(w.fields.back(), (std::pair<std::string, std::string>{"lefty", "a1"}));

  w.start_over();
  EXPECT_EQ(w.step, 0);
  EXPECT_TRUE(w.fields.empty());
}

// A real SDL joystick of no gamepad kind: buttons, one hat, two sticks, two triggers resting at
// -32768 and a d-pad reported as two axes.
// The test stage names a stick's direction (eight of them) and how far it is pushed; within the
// rest zone nothing.
TEST(StickText, DirectionAndAmount) {
  struct Case {
    double x, y;
    const char* text;
  } cases[] = {{0, 0, ""},       {0.2, 0, ""},           {0.25, 0, "right 25 %"},       {1, 0, "right 100 %"},
               {-1, 0, "left 100 %"}, {0, -1, "up 100 %"}, {0, 0.6, "down 60 %"},    {0.5, 0.5, "down-right 71 %"},
               {-0.7, -0.7, "up-left 99 %"}, {-0.3, -0.9, "up 95 %"}, {2, 2, "down-right 100 %"}};
  for (const Case& c : cases) EXPECT_EQ(stick_text(c.x, c.y), c.text) << c.x << "," << c.y;
}

// The last screen by holding alone: the press still held from the last answer does nothing
// until let go; a short press does nothing; held on, Save, Start over and Cancel light in turn
// and letting go presses the lit one.
TEST(PadSetupReview, HoldLightsSaveStartOverCancel) {
  PadSetup w;
  w.step = 20;
  w.fields = {{"a", "b0"}};
  w.released = false;
  w.review_hold(true, 0);  // the last answer's press, held on
  w.review_hold(true, 3);
  EXPECT_FALSE(w.holding_menu());
  w.review_hold(false, 3.1);  // let go: nothing chosen
  EXPECT_EQ(w.step, 20);
  w.review_hold(true, 4);
  w.review_hold(true, 4.5);
  EXPECT_EQ(w.lit_choice(), PadSetup::Choice::kKeepGoing);
  w.review_hold(false, 4.6);  // a short press
  EXPECT_EQ(w.step, 20);
  w.review_hold(true, 10);
  w.review_hold(true, 11.5);
  EXPECT_EQ(w.lit_choice(), PadSetup::Choice::kSave);
  w.review_hold(true, 12.5);
  EXPECT_EQ(w.lit_choice(), PadSetup::Choice::kStartOver);
  w.review_hold(false, 12.6);
  EXPECT_EQ(w.step, 0);
  EXPECT_TRUE(w.fields.empty());
  // Held to Cancel: back to the picker (no joystick).
  w.step = 20;
  w.fields = {{"a", "b0"}};
  w.released = true;
  w.review_hold(true, 20);
  w.review_hold(true, 23.5);
  EXPECT_EQ(w.lit_choice(), PadSetup::Choice::kCancel);
  w.review_hold(false, 23.6);
  EXPECT_EQ(w.joystick, nullptr);
}

// Every step skipped: the last screen offers Start over and Cancel only, a hold never lights
// Save, and Save itself refuses and says why (a line with no binding is never written).
TEST(PadSetupReview, NothingRecordedOffersNoSave) {
  PadSetup w;
  w.step = 20;
  w.released = true;
  ASSERT_TRUE(w.nothing_recorded());
  EXPECT_EQ(w.hold_choices(), (std::vector<PadSetup::Choice>{PadSetup::Choice::kStartOver, PadSetup::Choice::kCancel,
                                                              PadSetup::Choice::kKeepGoing}));
  w.review_hold(true, 0);
  w.review_hold(true, 1.5);
  EXPECT_EQ(w.lit_choice(), PadSetup::Choice::kStartOver);
  w.review_hold(false, 1.6);
  EXPECT_EQ(w.step, 0);
}

class RawJoystick : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
    SDL_VirtualJoystickDesc desc;
    SDL_INIT_INTERFACE(&desc);
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = 8;
    desc.nbuttons = 12;
    desc.nhats = 1;
    desc.vendor_id = 0x1234;
    desc.product_id = 0x5678;
    desc.name = "Odd, pad";
    id = SDL_AttachVirtualJoystick(&desc);
    ASSERT_NE(id, 0u) << SDL_GetError();
    js = SDL_OpenJoystick(id);
    ASSERT_NE(js, nullptr);
    SDL_SetJoystickVirtualAxis(js, 4, -32768);
    SDL_SetJoystickVirtualAxis(js, 5, -32768);
    SDL_UpdateJoysticks();
    path = temp / "gamepad_mappings.txt";
  }
  void TearDown() override {
    w.finish();
    if (js) SDL_CloseJoystick(js);
    if (id) SDL_DetachVirtualJoystick(id);
    SDL_Quit();
  }
  // One frame: the wizard looks at the joystick as it is now.
  void frame() {
    w.update();
    if (w.joystick && w.step < 20) w.poll_step(w.step);
  }
  void button(int b) {
    SDL_SetJoystickVirtualButton(js, b, true);
    frame();
    SDL_SetJoystickVirtualButton(js, b, false);
    frame();
  }
  void hat(Uint8 h) {
    SDL_SetJoystickVirtualHat(js, 0, h);
    frame();
    SDL_SetJoystickVirtualHat(js, 0, SDL_HAT_CENTERED);
    frame();
  }
  void axis(int a, Sint16 v, Sint16 rest) {
    SDL_SetJoystickVirtualAxis(js, a, v);
    frame();
    SDL_SetJoystickVirtualAxis(js, a, rest);
    frame();
  }
  std::string file() {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string guid() {
    char text[64];
    SDL_GUIDToString(SDL_GetJoystickGUIDForID(id), text, sizeof text);
    return text;
  }

  SDL_JoystickID id = 0;
  SDL_Joystick* js = nullptr;
  const qvn::test::TempFolder temp{"padsetup"};
  const fs::path dir{temp.path()};
  std::string path;
  PadSetup w;
};

TEST_F(RawJoystick, TwentyAnswersSaveALineSdlUsesAtOnce) {
  const std::string other = "03000000aaaa0000bbbb000000000000,Other,a:b0,platform:Linux,\r\n\r\n";
  std::ofstream(path, std::ios::binary) << other;
  w.open(path);
  ASSERT_TRUE(w.sdl_ok) << w.message.english();
  EXPECT_EQ(w.file_text, other);
  bool listed = false;
  for (const auto& [jid, label] : w.joystick_choices())
    if (jid == id) listed = label.rfind("Odd, pad (1234:5678)##", 0) == 0;
  EXPECT_TRUE(listed);
  EXPECT_FALSE(SDL_IsGamepad(id));

  w.pick(id);
  ASSERT_NE(w.joystick, nullptr) << w.message.english();
  EXPECT_TRUE(w.capturing());
  frame();  // everything at rest
  for (int b = 0; b < 6; ++b) button(b);  // a b x y leftshoulder rightshoulder
  axis(4, 32767, -32768);                 // lefttrigger
  axis(5, 32767, -32768);                 // righttrigger
  for (int b = 6; b < 10; ++b) button(b); // back start leftstick rightstick
  axis(7, -32768, 0);                     // dpup
  axis(7, 32767, 0);                      // dpdown
  hat(SDL_HAT_LEFT);                      // dpleft
  hat(SDL_HAT_RIGHT);                     // dpright
  axis(0, 32767, 0);                      // leftx
  axis(1, -32768, 0);                     // lefty, wired the other way
  axis(2, 32767, 0);                      // rightx
  axis(3, 32767, 0);                      // righty
  ASSERT_EQ(w.step, 20) << w.message.english();
  EXPECT_FALSE(w.capturing());

  ASSERT_TRUE(w.save()) << w.message.english();
  EXPECT_EQ(w.message.english(), "Saved. The game uses this the next time it starts.");
  const std::string line = guid() +
                           ",Odd  pad,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,lefttrigger:a4,"
                           "righttrigger:a5,back:b6,start:b7,leftstick:b8,rightstick:b9,dpup:-a7,dpdown:+a7,"
                           "dpleft:h0.8,dpright:h0.2,leftx:a0,lefty:a1~,rightx:a2,righty:a3,platform:" +
                           SDL_GetPlatform() + ",";
  EXPECT_EQ(file(), "03000000aaaa0000bbbb000000000000,Other,a:b0,platform:Linux,\n" + line + "\n");
  EXPECT_EQ(w.file_text, file());

  // SDL took the line: the device is a gamepad now and reports the mapped controls.
  EXPECT_TRUE(SDL_IsGamepad(id));
  ASSERT_NE(w.gamepad, nullptr) << SDL_GetError();
  EXPECT_EQ(w.pressed_text(), "(nothing)");
  SDL_SetJoystickVirtualButton(js, 2, true);
  SDL_SetJoystickVirtualAxis(js, 5, 32767);
  SDL_SetJoystickVirtualHat(js, 0, SDL_HAT_LEFT);
  SDL_SetJoystickVirtualAxis(js, 7, 32767);
  SDL_UpdateJoysticks();
  EXPECT_EQ(w.pressed_text(), "Square, Down, Left, R2 100 %");

  // Saving again for the same controller keeps one line for it.
  w.start_over();
  w.saved = false;
  w.step = 20;
  w.fields = {{"a", "b3"}};
  ASSERT_TRUE(w.save()) << w.message.english();
  EXPECT_EQ(file(), "03000000aaaa0000bbbb000000000000,Other,a:b0,platform:Linux,\n" + guid() +
                        ",Odd  pad,a:b3,platform:" + SDL_GetPlatform() + ",\n");

  // Remove drops it, other lines stay.
  EXPECT_TRUE(w.has_saved_line());
  w.remove_saved();
  EXPECT_EQ(w.message.english(), "Removed. Restart the launcher to test without it.");
  EXPECT_EQ(file(), "03000000aaaa0000bbbb000000000000,Other,a:b0,platform:Linux,\n");
  EXPECT_FALSE(w.has_saved_line());

  w.finish();
  EXPECT_FALSE(w.is_open);
  EXPECT_FALSE(w.sdl_ok);
  EXPECT_EQ(w.joystick, nullptr);
  EXPECT_EQ(w.gamepad, nullptr);
}

// Every step skipped: nothing is written and SDL is not told (a bare line would leave the
// controller without a single button).
TEST_F(RawJoystick, EverythingSkippedSavesNothing) {
  w.open(path);
  EXPECT_EQ(w.file_text, "");
  w.pick(id);
  while (w.step < 20) w.skip();
  EXPECT_FALSE(w.save());
  EXPECT_FALSE(w.saved);
  EXPECT_EQ(w.message.english(), "Nothing was recorded: every step was skipped.");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(SDL_IsGamepad(id));
}

TEST_F(RawJoystick, AFailedWriteKeepsFileAndCache) {
  path = (dir / "missing" / "gamepad_mappings.txt").string();
  w.open(path);
  w.pick(id);
  while (w.step < 20) w.skip();
  w.fields = {{"a", "b0"}};
  EXPECT_FALSE(w.save());
  EXPECT_EQ(w.message.english(), "Could not save " + path);
  EXPECT_FALSE(w.saved);
  EXPECT_EQ(w.file_text, "");
  EXPECT_FALSE(SDL_IsGamepad(id));
}

TEST_F(RawJoystick, UnplugGoesBackToThePickerKeepingTheAnswers) {
  w.open(path);
  w.pick(id);
  frame();
  button(0);
  ASSERT_EQ(w.step, 1);
  SDL_CloseJoystick(js);
  js = nullptr;
  SDL_DetachVirtualJoystick(id);
  id = 0;
  frame();
  EXPECT_EQ(w.joystick, nullptr);
  EXPECT_EQ(w.message.english(), "The controller was disconnected.");
  EXPECT_EQ(w.fields.size(), 1u);
  EXPECT_TRUE(w.is_open);
}

TEST(PadSetupFile, WriteGoesThroughATemporaryFile) {
  const qvn::test::TempFolder folder("padsetup-file");
  const fs::path dir = folder.path();
  PadSetup w;
  w.path = (dir / "gamepad_mappings.txt").string();
  std::ofstream(w.path) << "old\n";
  // A hard link to the old file keeps the old text: the new one is a new file renamed over it.
  fs::create_hard_link(w.path, dir / "link");
  EXPECT_TRUE(w.write_file("new\n"));
  EXPECT_EQ(w.file_text, "new\n");
  std::ifstream in(dir / "link");
  std::string got;
  std::getline(in, got);
  EXPECT_EQ(got, "old");
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_TRUE(e.path().filename() == "gamepad_mappings.txt" || e.path().filename() == "link") << e.path();
}

TEST_F(RawJoystick, AMappingFileThatCannotBeReadIsNeverReplaced) {
  // A FIFO would block a plain read; a folder cannot be read. Neither is replaced by a save.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const std::string folder = (dir / "folder").string();
  fs::create_directories(folder);
  for (const std::string& p : {path, folder}) {
    PadSetup w2;
    w2.open(p);
    EXPECT_FALSE(w2.file_ok) << p;
    EXPECT_EQ(w2.message.english(), "Could not read " + p);
    w2.pick(id);
    while (w2.step < 20) w2.skip();
    w2.fields = {{"a", "b0"}};
    EXPECT_FALSE(w2.save());
    EXPECT_EQ(w2.message.english(), "Could not save " + p);
    w2.finish();
  }
  EXPECT_TRUE(fs::is_fifo(path));
  EXPECT_TRUE(fs::is_directory(folder));
}

}  // namespace
}  // namespace qvn
