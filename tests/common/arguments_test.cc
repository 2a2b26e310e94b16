// The command line as the programs split it, and missing arguments.
#include "common/arguments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

Words Split(const Words& argv_words) {
  std::vector<const char*> argv{"prog"};
  for (const std::string& w : argv_words) argv.push_back(w.c_str());
  return SplitArguments(static_cast<int>(argv.size()), argv.data());
}

TEST(SplitArgumentsTest, EveryCharacterUpTo32Separates) {
  struct Case {
    Words argv;
    Words arguments;
  } cases[] = {
      {{}, {}},
      {{"LOG.DAT", "SFFILES.BBS", "Y", "N"}, {"LOG.DAT", "SFFILES.BBS", "Y", "N"}},
      {{"A B"}, {"A", "B"}},  // one word of the host's command line, two arguments
      {{"  A   B  "}, {"A", "B"}},
      {{"A\tB\nC\rD"}, {"A", "B", "C", "D"}},
      {{std::string("A\x01"
                    "B\x1f"
                    "C")},
       {"A", "B", "C"}},
      {{"A!B"}, {"A!B"}},             // 33 is not a separator
      {{"\"A B\""}, {"\"A", "B\""}},  // no quoting
      {{""}, {}},
      {{" ", "", "\t"}, {}},
      {{"\xC9\xFF\x80"}, {"\xC9\xFF\x80"}},  // the upper half never separates
      {{"a", "b c", "d"}, {"a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    Words got = Split(c.argv);
    EXPECT_EQ(got, c.arguments) << ::testing::PrintToString(c.argv);
  }
}

TEST(SplitArgumentsTest, AMissingArgumentReadsAsEmpty) {
  Words arguments = {"one", "two"};
  EXPECT_EQ(Argument(arguments, 1), "one");
  EXPECT_EQ(Argument(arguments, 2), "two");
  EXPECT_EQ(Argument(arguments, 3), "");
  EXPECT_EQ(Argument(arguments, 0), "");
  EXPECT_EQ(Argument({}, 1), "");
}

}  // namespace
