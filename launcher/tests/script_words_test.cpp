#include "launcher/script/script_words.h"

#include <gtest/gtest.h>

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
  };
  for (const Case& c : cases) EXPECT_EQ(step_numbers_sane(split_step(c.word)), c.sane) << c.word;
}

// Every step that reads numbers refuses one out of range at each place it reads one, and reads
// nothing beyond: the table is the only list, so a step added to it is covered here.
TEST(ScriptWords, EveryNumberOfEveryStepIsChecked) {
  for (const StepWord& step : kStepWords) {
    for (const char* bad : {"6666666666666", "-1e8", "nan", "inf"}) {
      for (size_t at = 1; at <= step.numbers + 1; ++at) {
        std::string word(step.name);
        for (size_t i = 1; i <= step.numbers + 1; ++i) word += i == at ? std::string(":") + bad : std::string(":1");
        EXPECT_EQ(step_numbers_sane(split_step(word)), at > step.numbers) << word;
      }
    }
    EXPECT_EQ(find_step_word(step.name), &step);
  }
  EXPECT_EQ(find_step_word("a"), nullptr);  // button words read no numbers
  EXPECT_EQ(find_step_word("wai"), nullptr);
  EXPECT_EQ(find_step_word("waitforever"), nullptr);
}

}  // namespace
}  // namespace qvn
