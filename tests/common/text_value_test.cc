// Text values: upper-casing, cutting at the maximum, grouping digits.
#include "common/text_value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// The bytes from \x81 up are negative where char is signed, so an UpperCase that passed them
// unconverted to std::toupper would have undefined behaviour.
TEST(TextValueTest, UpperCaseChangesOnlyAToZ) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"c:\\sf\\games\\sffiles.bbs", "C:\\SF\\GAMES\\SFFILES.BBS"},
      {"azAZ09`{@[", "AZAZ09`{@["},                      // the neighbours of a-z stay
      {"\x81\x84\xA4\xE0\xFF", "\x81\x84\xA4\xE0\xFF"},  // CP437 letters stay too
      {"yes", "YES"},
  };
  for (const Case& c : cases) EXPECT_EQ(UpperCase(c.in), c.out) << c.in;
}

TEST(TextValueTest, CutKeepsTheFirstCharacters) {
  EXPECT_EQ(CutText("", kMaxPath), "");
  // A text of exactly the maximum length, 79 characters here, comes back whole; the next check
  // passes 81 and loses just the last two.
  EXPECT_EQ(CutText(std::string(79, 'a'), kMaxPath), std::string(79, 'a'));
  EXPECT_EQ(CutText(std::string(79, 'a') + "bc", kMaxPath), std::string(79, 'a'));
  EXPECT_EQ(CutText("yes", kMaxFlag), "y");
  EXPECT_EQ(CutText("2.0x", kMaxVersion), "2.0");
}

}  // namespace

TEST(TextValueTest, GroupedPutsACommaBeforeEachThreeDigitsAndKeepsTheSign) {
  const struct {
    // The type must be 64 bits wide for the INT64_MIN row, whose magnitude, one above INT64_MAX,
    // does not fit in int64_t: plain negation before grouping would overflow.
    int64_t number;
    const char* text;
  } cases[] = {{0, "0"},
               {999, "999"},
               {1000, "1,000"},
               {18204, "18,204"},
               {1234567, "1,234,567"},
               {-1234, "-1,234"},
               {-32768, "-32,768"},
               {INT64_MIN, "-9,223,372,036,854,775,808"}};
  for (const auto& c : cases) EXPECT_EQ(Grouped(c.number), c.text) << c.number;
}
