/*
 * Unit tests for the gamepad mapping helpers: the fixed step list, the tokens for hats, sticks and
 * axes, and mapping lines of the form GUID,name,key:token,…,platform:X,. A mapping file is handled
 * as a string; merge_line replaces a controller's line, has_line finds one and line_names lists
 * names. A line belongs to a controller only when it starts with that exact GUID followed by a
 * comma. The two GUID constants matter only as distinct values and as a source of a prefix.
 */
#include "controls/padmap.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace pm = qvn::padmap;

namespace {

// kOther checks that lines for another controller survive a merge.
const std::string kGuid = "03000000de280000ff11000001000000";
const std::string kOther = "030000005e0400008e02000010010000";

// Steps are checked by index: 0 is "a", 6 is a trigger, 12 a d-pad step and 16 to 19 stick steps.
TEST(PadmapSteps, TwentyUniqueKeysWithStickStepsLast) {
  std::set<std::string> keys;
  for (const auto& s : pm::kSteps) keys.insert(s.key);
  EXPECT_EQ(keys.size(), 20u);
  EXPECT_STREQ(pm::kSteps[0].key, "a");
  EXPECT_STREQ(pm::kSteps[6].key, "lefttrigger");
  EXPECT_EQ(pm::kSteps[6].kind, pm::StepKind::kTrigger);
  EXPECT_EQ(pm::kSteps[12].kind, pm::StepKind::kDpad);
  for (int i = 16; i < 20; ++i) EXPECT_EQ(pm::kSteps[i].kind, pm::StepKind::kStick) << i;
  EXPECT_STREQ(pm::kSteps[16].prompt, "Push the left stick right");
}

// button_axis_token takes the axis, its resting value and its pressed value. A rest of 24000 or
// more from centre makes a full axis, inverted when it rests high. A rest nearer centre (±23999)
// gives a half axis signed by the direction pressed.
TEST(PadmapTokens, Table) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {pm::hat_token(0, 4), "h0.4"},
      {pm::hat_token(1, 8), "h1.8"},
      {pm::stick_axis_token(1, 32767), "a1"},
      // A stick that answers "right" with a negative value runs the other way.
      {pm::stick_axis_token(0, -32768), "a0~"},
      {pm::stick_axis_token(2, 0), "a2~"},
      {pm::stick_axis_token(2, 1), "a2"},
      // A trigger resting at one end is a full axis.
      {pm::button_axis_token(5, -32768, 32767), "a5"},
      {pm::button_axis_token(5, -24000, 0), "a5"},
      {pm::button_axis_token(4, 32767, -32768), "a4~"},
      {pm::button_axis_token(4, 24000, 0), "a4~"},
      // A centred axis (a d-pad reported as axes) gives the half it moved into.
      {pm::button_axis_token(6, 0, 32767), "+a6"},
      {pm::button_axis_token(6, 0, -32768), "-a6"},
      {pm::button_axis_token(7, -23999, -30000), "-a7"},
      {pm::button_axis_token(7, 23999, 30000), "+a7"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Fields keep the given order as key:token, then platform, each followed by a comma.
TEST(PadmapBuildLine, FieldsInRecordedOrderAndTrailingComma) {
  pm::Fields f{{"a", "b0"}, {"b", "b1"}, {"x", "b2"}, {"y", "b3"}, {"leftx", "a0~"}};
  EXPECT_EQ(pm::build_line(kGuid, "Pad", "Linux", f),
            kGuid + ",Pad,a:b0,b:b1,x:b2,y:b3,leftx:a0~,platform:Linux,");
  // Skipping every step leaves the GUID, the name and the platform.
  EXPECT_EQ(pm::build_line(kGuid, "Pad", "Mac OS X", {}), kGuid + ",Pad,platform:Mac OS X,");
}

// Commas, CR and LF in the name each become a space, so "Pad, two" becomes "Pad  two". An empty
// name becomes "Controller".
TEST(PadmapBuildLine, NameCannotBreakTheLine) {
  EXPECT_EQ(pm::build_line(kGuid, "Pad, two", "Linux", {}), kGuid + ",Pad  two,platform:Linux,");
  EXPECT_EQ(pm::build_line(kGuid, "A\r\nB", "Linux", {}), kGuid + ",A  B,platform:Linux,");
  EXPECT_EQ(pm::build_line(kGuid, "", "Linux", {}), kGuid + ",Controller,platform:Linux,");
}

// Every line starting with the GUID and a comma is dropped, along with blank lines, and CRLF
// becomes LF. The new line is appended at the end; an empty new line only removes. A 30-character
// prefix, a line starting "# " and an upper-case GUID do not match.
TEST(PadmapMergeLine, Cases) {
  const std::string mine = kGuid + ",New,a:b0,platform:Linux,";
  const std::string old = kGuid + ",Old,a:b1,platform:Linux,";
  const std::string other = kOther + ",Other,a:b0,platform:Linux,";
  const std::string prefix = kGuid.substr(0, 30) + ",Prefix,platform:Linux,";
  struct Case {
    const char* what;
    std::string file, line, want;
  } cases[] = {
      {"empty file", "", mine, mine + "\n"},
      {"empty file, empty line", "", "", ""},
      {"replaces the old line and moves it to the end", old + "\n" + other + "\n", mine,
       other + "\n" + mine + "\n"},
      {"last line without a line feed", other + "\n" + old, mine, other + "\n" + mine + "\n"},
      {"windows line endings and blank lines go, other lines stay",
       "\r\n# comment\r\n\r\n" + other + "\r\n\r\n", mine,
       "# comment\n" + other + "\n" + mine + "\n"},
      {"two lines for the same controller leave one", old + "\n" + other + "\n" + old + "\n", mine,
       other + "\n" + mine + "\n"},
      {"a GUID prefix of another GUID keeps that line", prefix + "\n", mine,
       prefix + "\n" + mine + "\n"},
      {"the GUID must start the line", "# " + old + "\n", mine, "# " + old + "\n" + mine + "\n"},
      {"GUID compared case-sensitively", "03000000DE280000FF11000001000000,X,\n", mine,
       "03000000DE280000FF11000001000000,X,\n" + mine + "\n"},
      {"empty line removes the controller", other + "\n" + old + "\n", "", other + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(pm::merge_line(c.file, kGuid, c.line), c.want) << c.what;
}

// Saving twice leaves one line, and the comment line stays.
TEST(PadmapMergeLine, SavingTwiceLeavesOneLine) {
  std::string file = "# mine\n";
  for (int i = 0; i < 2; ++i)
    file = pm::merge_line(file, kGuid,
                          pm::build_line(kGuid, "Pad", "Linux", {{"a", "b" + std::to_string(i)}}));
  EXPECT_EQ(file, "# mine\n" + kGuid + ",Pad,a:b1,platform:Linux,\n");
}

// The GUID must begin a line and be followed directly by a comma. CRLF lines and a last line
// without a line feed are found, and a longer GUID, a shorter search GUID or a bare GUID are not.
TEST(PadmapHasLine, Cases) {
  const std::string line = kGuid + ",Pad,platform:Linux,";
  EXPECT_TRUE(pm::has_line(line + "\n", kGuid));
  EXPECT_TRUE(pm::has_line("# x\r\n" + line, kGuid));
  EXPECT_FALSE(pm::has_line("", kGuid));
  EXPECT_FALSE(pm::has_line("# " + line, kGuid));
  EXPECT_FALSE(pm::has_line(kGuid + "00,Longer,\n", kGuid));
  EXPECT_FALSE(pm::has_line(line, kGuid.substr(1)));
  EXPECT_FALSE(pm::has_line(kGuid, kGuid));  // no comma after it
}

// Names are the field between the first and second comma. Lines whose name comes out empty,
// comments, blank lines and a line with no comma give no name.
TEST(PadmapLineNames, NamesInFileOrderSkippingCommentsBlanksAndBrokenLines) {
  using Names = std::vector<std::string>;
  EXPECT_EQ(pm::line_names(""), Names{});
  // A line written by the wizard, a hand-written one with Windows line ends, a comment, a blank
  // line, a line with an empty name and one without a second comma; the last line has no line feed.
  const std::string file = "# mine\n" + pm::build_line(kGuid, "8BitDo, Pro", "Linux", {{"a", "b0"}}) + "\r\n\n" +
                           kOther + ",,a:b1,\n" + kOther + "-no-name\n" + kOther + ",Xbox Pad,a:b0,";
  EXPECT_EQ(pm::line_names(file), (Names{"8BitDo  Pro", "Xbox Pad"}));
}

}  // namespace
