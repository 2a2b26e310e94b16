// Text values: the command line as the programs split it, upper-casing,
// cutting at the maximum, and where SFPATH puts the Spitfire files.
#include "common/text_value.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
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
      {{std::string("A\x01" "B\x1f" "C")}, {"A", "B", "C"}},
      {{"A!B"}, {"A!B"}},  // 33 is not a separator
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

TEST(TextValueTest, UpperCaseChangesOnlyAToZ) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"c:\\sf\\games\\sffiles.bbs", "C:\\SF\\GAMES\\SFFILES.BBS"},
      {"azAZ09`{@[", "AZAZ09`{@["},  // the neighbours of a-z stay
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

// Sets or unsets SFPATH for one scope.
class SfPathScope {
 public:
  explicit SfPathScope(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("SFPATH")) saved_ = old;
    if (value) setenv("SFPATH", value->c_str(), 1);
    else unsetenv("SFPATH");
  }
  ~SfPathScope() {
    if (saved_) setenv("SFPATH", saved_->c_str(), 1);
    else unsetenv("SFPATH");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(LocateSfFileTest, SfPathJoinedUnchangedAndCutTo79) {
  const std::string seventy(70, 'p');
  const std::string hundred = std::string(75, 'q') + "WXYZ" + std::string(21, 'r');
  struct Case {
    std::optional<std::string> sfpath;
    std::string tail, bare;
    std::string path_text, path;
  } cases[] = {
      {std::nullopt, "\\CALLERS.TMP", "CALLERS.TMP", "", "CALLERS.TMP"},
      {"", "\\WORK\\UPTALLY.DAT", "UPTALLY.DAT", "", "UPTALLY.DAT"},
      {"C:\\SF", "\\CALLERS.TMP", "CALLERS.TMP", "C:\\SF\\CALLERS.TMP", "C:\\SF\\CALLERS.TMP"},
      {"C:\\SF", "\\WORK\\SFWHOSON.DAT", "SFWHOSON.DAT", "C:\\SF\\WORK\\SFWHOSON.DAT",
       "C:\\SF\\WORK\\SFWHOSON.DAT"},
      // A trailing backslash is kept, so the separator doubles.
      {"C:\\SF\\", "\\WORK\\UPTALLY.DAT", "UPTALLY.DAT", "C:\\SF\\\\WORK\\UPTALLY.DAT",
       "C:\\SF\\\\WORK\\UPTALLY.DAT"},
      // Nothing upper-cased or trimmed.
      {" c:\\sf ", "\\CALLERS.TMP", "CALLERS.TMP", " c:\\sf \\CALLERS.TMP", " c:\\sf \\CALLERS.TMP"},
      // 70 + 17 = 87 characters, cut to 79.
      {seventy, "\\WORK\\UPTALLY.DAT", "UPTALLY.DAT", seventy + "\\WORK\\UPT", seventy + "\\WORK\\UPT"},
      // SFPATH itself is cut to 79 first, so nothing of the tail is left.
      {hundred, "\\WORK\\SFUSERS.DAT", "SFUSERS.DAT", hundred.substr(0, 79), hundred.substr(0, 79)},
  };
  for (const Case& c : cases) {
    SfPathScope scope(c.sfpath);
    SfLocation location = LocateSfFile(c.tail, c.bare);
    EXPECT_EQ(location.path_text, c.path_text) << c.sfpath.value_or("(unset)");
    EXPECT_EQ(location.path, c.path) << c.sfpath.value_or("(unset)");
  }
}

TEST(LocateSfFileTest, SfPathIsReadAfreshForEachFile) {
  SfPathScope first(std::string("C:\\ONE"));
  EXPECT_EQ(LocateSfFile("\\CALLERS.TMP", "CALLERS.TMP").path, "C:\\ONE\\CALLERS.TMP");
  setenv("SFPATH", "C:\\TWO", 1);
  EXPECT_EQ(LocateSfFile("\\CALLERS.TMP", "CALLERS.TMP").path, "C:\\TWO\\CALLERS.TMP");
}

}  // namespace
