/*
 * Unit tests for the pad layout helpers. spread places labels along one axis, at least a gap apart
 * and inside [low, high]. short_key shortens key names, and action_for_step maps wizard steps onto
 * actions drawn on the pictures. zones and picture_size describe each kind's highlight boxes,
 * current_kind holds one process-wide controller kind, and view_scale picks a picture scale. The
 * kind test changes that shared kind and puts it back, and it expects PlayStation as the starting
 * value.
 */
#include "controls/padlayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "controls/bindings.h"
#include "controls/padmap.h"

namespace pl = qvn::padlayout;

namespace {

using V = std::vector<float>;

// Traces: {20, 22, 24} with gap 10 pushes each label to at least the previous plus 10, giving 20,
// 30, 40. In {0, 0, 0, 100, 100} with gap 20 the push gives 0, 20, 40, 100, 120; the last clamps
// to 100, that pulls the fourth to 80, and 40 stays. Input {60, 10, 58} is placed in sorted order
// (10, 58, 68) but returned in input order.
TEST(PadlayoutSpread, Placement) {
  struct Case {
    const char* what;
    V wanted;
    float gap, low, high;
    V want;
  } cases[] = {
      {"nothing", {}, 10, 0, 100, {}},
      {"one label stays where it wants", {40}, 10, 0, 100, {40}},
      {"one label raised to low", {-5}, 10, 0, 100, {0}},
      {"one label lowered to high", {150}, 10, 0, 100, {100}},
      {"spaced labels stay put", {10, 50, 90}, 10, 0, 100, {10, 50, 90}},
      {"close labels pushed down", {20, 22, 24}, 10, 0, 100, {20, 30, 40}},
      {"first raised to low, rest pushed", {-10, 0}, 10, 0, 100, {0, 10}},
      {"last clamped to high pushes the others up", {90, 95, 99}, 10, 0, 100, {80, 90, 100}},
      {"clamping at high moves only the labels that must", {0, 0, 0, 100, 100}, 20, 0, 100,
       {0, 20, 40, 80, 100}},
      {"result in input order", {60, 10, 58}, 10, 0, 100, {68, 10, 58}},
      // Four gaps of 30 do not fit into 100: the gap becomes 25 and all stay inside.
      {"too many labels: the gap shrinks to fit", {50, 50, 50, 50, 50}, 30, 0, 100,
       {0, 25, 50, 75, 100}},
  };
  for (const auto& c : cases) {
    V got = pl::spread(c.wanted, c.gap, c.low, c.high);
    ASSERT_EQ(got.size(), c.want.size()) << c.what;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]) << c.what;
  }
}

// Ties keep input order, so the first of three 30s stays at 30 and the others follow 12 apart. In
// {80, 20, 80} the first 80 ends lower than the second.
TEST(PadlayoutSpread, EqualWantedValuesKeepInputOrder) {
  // Labels with the same wanted height keep their order: the first stays above.
  V got = pl::spread({30, 30, 30}, 12, 0, 200);
  EXPECT_FLOAT_EQ(got[0], 30);
  EXPECT_FLOAT_EQ(got[1], 42);
  EXPECT_FLOAT_EQ(got[2], 54);
  got = pl::spread({80, 20, 80}, 12, 0, 200);
  EXPECT_LT(got[0], got[2]);
}

TEST(PadlayoutSpread, StaysInsideAndApartWhenCrowded) {
  V wanted;
  // Twelve wanted values in 100..189. Eleven gaps of 25 need 275 but only 200 is free, so
  // neighbours must be at least 200 / 11, about 18.18, apart.
  for (int i = 0; i < 12; ++i) wanted.push_back(static_cast<float>((i * 37) % 90) + 100.f);
  const float low = 100, high = 300, gap = 25;  // 11 gaps of 25 do not fit into 200
  V got = pl::spread(wanted, gap, low, high);
  V sorted = got;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_GE(sorted.front(), low - 1e-3f);
  EXPECT_LE(sorted.back(), high + 1e-3f);
  for (std::size_t i = 1; i < sorted.size(); ++i)
    EXPECT_GE(sorted[i] - sorted[i - 1], (high - low) / 11 - 1e-3f);
}

// Matching is exact and case-sensitive ("escape" stays as it is). For a comma-separated list only
// the first key is shortened and "+" is appended, with the space before the comma dropped.
TEST(PadlayoutShortKey, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"Mouse1", "LMB"},        {"Mouse2", "RMB"},        {"Mouse3", "MMB"},
      {"Mouse4", "Mouse back"},     {"Left Shift", "L-Shift"}, {"Right GUI", "R-Cmd"},
      {"Return", "Enter"},      {"Escape", "Esc"},        {"Backspace", "Bksp"},
      {"escape", "escape"},     {"W", "W"},               {"", ""},
      {"W, Up", "W+"},          {"Mouse1 ,E", "LMB+"},    {"Left Ctrl, A, B", "L-Ctrl+"},
  };
  for (const auto& c : cases) EXPECT_EQ(pl::short_key(c.in), c.want) << c.in;
}

// Step keys match case-sensitively ("A" gives an empty action), and "guide" has no action.
TEST(PadlayoutActionForStep, EveryStepNamesAnActionOnThePictures) {
  EXPECT_EQ(pl::action_for_step("a"), "cross");
  EXPECT_EQ(pl::action_for_step("lefty"), "move_down");
  EXPECT_EQ(pl::action_for_step("righttrigger"), "r2");
  EXPECT_TRUE(pl::action_for_step("guide").empty());
  EXPECT_TRUE(pl::action_for_step("A").empty());
  for (pl::Kind kind : {pl::Kind::kPlayStation, pl::Kind::kXbox}) {
    std::set<std::string> actions;
    for (const auto& z : pl::zones(kind)) actions.insert(z.action);
    // Each step of the mapping wizard must name an action that both controller kinds draw a zone
    // for.
    for (const auto& step : qvn::padmap::kSteps) {
      std::string action(pl::action_for_step(step.key));
      EXPECT_TRUE(actions.count(action)) << step.key;
    }
  }
}

// Each kind has 24 zones with 24 distinct actions, 20 on the front view and so 4 on the top view.
// Each action has a label in kActionLabels, and the listed actions get no zone.
TEST(PadlayoutZones, ShapeOfTheTables) {
  const char* not_shown[] = {"town_map", "pointer_tap", "fairy", "fairy_toggle", "fairy_tap",
                             "chat"};
  for (pl::Kind kind : {pl::Kind::kPlayStation, pl::Kind::kXbox}) {
    const auto& zs = pl::zones(kind);
    ASSERT_EQ(zs.size(), 24u);
    std::set<std::string> actions;
    int front = 0;
    for (const auto& z : zs) {
      actions.insert(z.action);
      front += z.view == pl::View::kFront;
      EXPECT_TRUE(qvn::kActionLabels.count(z.action)) << z.action;
    }
    EXPECT_EQ(actions.size(), 24u);
    EXPECT_EQ(front, 20);
    for (const char* a : not_shown) EXPECT_FALSE(actions.count(a)) << a;
    // zones returns a reference to the same stored table on every call.
    EXPECT_EQ(&zs, &pl::zones(kind));  // built once
  }
  // Fixed indexes pin the order of the tables.
  EXPECT_STREQ(pl::zones(pl::Kind::kXbox)[4].name, "Y");
  EXPECT_STREQ(pl::zones(pl::Kind::kPlayStation)[12].name, "L3 (press)");
}

// The box must lie within [0, size] on both axes, and its rounding may not exceed its smaller half
// extent. The anchor must lie strictly below width and height.
TEST(PadlayoutZones, HighlightBoxesAndAnchorsLieInsideTheirPicture) {
  for (pl::Kind kind : {pl::Kind::kPlayStation, pl::Kind::kXbox})
    for (const auto& z : pl::zones(kind)) {
      const pl::Size size = pl::picture_size(kind, z.view);
      EXPECT_GE(z.centre.x - z.half.x, 0) << z.action;
      EXPECT_GE(z.centre.y - z.half.y, 0) << z.action;
      EXPECT_LE(z.centre.x + z.half.x, size.width) << z.action;
      EXPECT_LE(z.centre.y + z.half.y, size.height) << z.action;
      EXPECT_LE(z.rounding, std::min(z.half.x, z.half.y)) << z.action;
      EXPECT_GE(z.anchor.x, 0);
      EXPECT_LT(z.anchor.x, size.width);
      EXPECT_GE(z.anchor.y, 0);
      EXPECT_LT(z.anchor.y, size.height);
    }
}

// The kind is restored so that later tests see the starting value again.
TEST(PadlayoutKind, StartsPlayStationAndFollowsTheFlag) {
  EXPECT_EQ(pl::current_kind(), pl::Kind::kPlayStation);
  pl::set_current_kind(pl::Kind::kXbox);
  EXPECT_EQ(pl::current_kind(), pl::Kind::kXbox);
  pl::set_current_kind(pl::Kind::kPlayStation);
}

// Traces: (1000 − 2 × 164) / 1145 = 672 / 1145, about 0.587. In a 300-wide window the width left
// is negative, so the floor 0.15 wins. A height budget of 300 gives the largest scale with s × 717
// ≤ 300, about 0.418, checked to within 0.001. A fourth argument of 400 above the budget lets the
// picture be 400 tall. A last argument of 0 applies no cap.
TEST(PadlayoutScale, FitsWidthThenHeightNeverBelowTheFloor) {
  const pl::Size ps{1145, 717};
  // Wide and tall enough: the width between the label columns decides.
  EXPECT_FLOAT_EQ(pl::view_scale(1000, 164, ps, 300, 10000, 0), (1000 - 2 * 164) / 1145.f);
  // A very narrow window: the floor, even if the picture then overflows.
  EXPECT_FLOAT_EQ(pl::view_scale(300, 164, ps, 300, 10000, 0), 0.15f);
  // A low window: shrinks until the picture fits the budget.
  float s = pl::view_scale(1000, 164, ps, 100, 300, 0);
  EXPECT_LE(s * 717, 300.f);
  EXPECT_GT((s + 0.001f) * 717, 300.f);
  // The labels alone do not fit: the picture may be as tall as they are.
  s = pl::view_scale(1000, 164, ps, 400, 300, 0);
  EXPECT_LE(s * 717, 400.f);
  EXPECT_GT((s + 0.001f) * 717, 400.f);
  // A width limit in pixels caps the scale (the top view is never wider than the front one).
  EXPECT_FLOAT_EQ(pl::view_scale(1000, 164, {1195, 487}, 100, 10000, 400), 400 / 1195.f);
  // A limit of 5000 px is above the 672 px left between the columns, so the width rule decides.
  EXPECT_FLOAT_EQ(pl::view_scale(1000, 164, {1195, 487}, 100, 10000, 5000), (1000 - 2 * 164) / 1195.f);
}

}  // namespace
