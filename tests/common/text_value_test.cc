// Text values: upper-casing and cutting at the maximum.
#include "common/text_value.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
  EXPECT_EQ(CutText(std::string(79, 'a'), kMaxPath), std::string(79, 'a'));
  EXPECT_EQ(CutText(std::string(79, 'a') + "bc", kMaxPath), std::string(79, 'a'));
  EXPECT_EQ(CutText("yes", kMaxFlag), "y");
  EXPECT_EQ(CutText("2.0x", kMaxVersion), "2.0");
}

}  // namespace
