#include "launcher/script/script_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

namespace qvn {
namespace {

TEST(ScriptWords, NumbersReadFromTheirStart) {
  EXPECT_EQ(split_step("tap:0.5:0.8"), (std::vector<std::string>{"tap", "0.5", "0.8"}));
  EXPECT_EQ(split_step("wait:"), (std::vector<std::string>{"wait", ""}));
  EXPECT_EQ(step_number(split_step("wait:30frames"), 1), 30.0);
  EXPECT_EQ(step_number(split_step("wait:abc"), 1), 0.0);
  EXPECT_EQ(step_number(split_step("wait"), 1), 0.0);
}

// Steps whose numbers cannot be frame counts or positions are malformed; text that is no number
// still reads as 0 and is fine.
TEST(ScriptWords, MalformedNumbers) {
  struct Case {
    const char* word;
    bool sane;
  } cases[] = {
      {"wait:30", true},          {"wait:abc", true},         {"wait:-5", true},
      {"wait:10000000", true},    {"wait:1e10", false},       {"wait:inf", false},
      {"wait:nan", false},        {"waitgame:1e300", false},  {"waitnogame:-1e8", false},
      {"tap:0.5:nan", false},     {"tap:0.5:0.8:nan", true},  {"drag:0:0:1:1e39", false},
      {"lstick:1:0:1e10", false}, {"rstick:0:-1:20", true},   {"shot:1e99", true},
      {"a", true},                {"jump:1e99", true},
      // Every step that turns a number into a frame count, a time or an index is held to it.
      {"waitjobs:1e99", false},   {"waitupdate:inf", false},  {"idle:1e300", false},
      {"idle:500:a", true},       {"rawaxis:1:0:1e10", false}, {"rawbutton:1e12", false},
      {"rawhat:1:1e12", false},   {"rawbutton:3:4", true},    {"clip:1e99", true},
  };
  for (const Case& c : cases) EXPECT_EQ(step_numbers_sane(split_step(c.word)), c.sane) << c.word;
}

// Every step that reads numbers refuses one out of range at each place it reads one, and reads
// nothing beyond: the table is the only list, so a step added to it is covered here.
TEST(ScriptWords, EveryNumberOfEveryStepIsChecked) {
  for (const StepWord& step : step_words()) {
    for (const char* bad : {"6666666666666", "-1e8", "nan", "inf"}) {
      for (size_t at = 1; at <= step.numbers + 1; ++at) {
        std::string word(step.name);
        for (size_t i = 1; i <= step.numbers + 1; ++i) word += i == at ? std::string(":") + bad : std::string(":1");
        EXPECT_EQ(step_numbers_sane(split_step(word)), at > step.numbers) << word;
      }
    }
    EXPECT_EQ(find_step_word(step.name), &step);
  }
  EXPECT_EQ(find_step_word("wai"), nullptr);
  EXPECT_EQ(find_step_word("waitforever"), nullptr);
}

// The table knows each step once, and the pad's buttons in the order the script maps them to
// SDL's buttons.
TEST(ScriptWords, EveryStepOnceAndTheButtonsFirst) {
  std::vector<std::string_view> names;
  for (const StepWord& w : step_words()) {
    EXPECT_EQ(std::count(names.begin(), names.end(), w.name), 0) << w.name;
    names.push_back(w.name);
    EXPECT_EQ(find_step_word(w.name), &w);
  }
  ASSERT_GE(names.size(), std::size(kPadButtonWords));
  for (std::size_t i = 0; i < std::size(kPadButtonWords); ++i) {
    EXPECT_EQ(names[i], kPadButtonWords[i]);
    EXPECT_EQ(step_words()[i].kind, StepKind::kButton);
  }
  for (std::size_t i = std::size(kPadButtonWords); i < names.size(); ++i)
    EXPECT_NE(step_words()[i].kind, StepKind::kButton) << names[i];
  // Names are exact: no other letter case, no prefix.
  for (const char* other : {"A", "Wait", "wai", "waitjob", "", "quit "}) EXPECT_EQ(find_step_word(other), nullptr) << other;
}

}  // namespace
}  // namespace qvn
