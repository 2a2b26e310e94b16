// The board's file names, each where the board keeps it.
#include "common/file_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Looks each file up with SFPATH set and again with it unset, so the lookup has to follow the
// environment at each call: UPTALLY.DAT goes from C:\SF\WORK\UPTALLY.DAT to the bare name.
TEST(FileNamesTest, EachNameWhereTheBoardKeepsIt) {
  struct Case {
    BoardFile file;
    std::string under_sfpath, bare;
  } cases[] = {
      {kCallersTmp, "C:\\SF\\CALLERS.TMP", "CALLERS.TMP"},
      {kSfWhosOnDat, "C:\\SF\\WORK\\SFWHOSON.DAT", "SFWHOSON.DAT"},
      {kUptallyDat, "C:\\SF\\WORK\\UPTALLY.DAT", "UPTALLY.DAT"},
      {kSfUsersDat, "C:\\SF\\WORK\\SFUSERS.DAT", "SFUSERS.DAT"},
      {kUpbridgeOn, "C:\\SF\\WORK\\UPBRIDGE.ON", "UPBRIDGE.ON"},
  };
  const char* old = std::getenv("SFPATH");
  // Copied before the loop, because setenv and unsetenv may invalidate the pointer from getenv;
  // afterwards `old` only tells whether the variable was set.
  const std::string saved = old ? old : "";
  for (const Case& c : cases) {
    setenv("SFPATH", "C:\\SF", 1);
    EXPECT_EQ(LocateBoardFile(c.file).path, c.under_sfpath);
    // The work directory's files lie in its tail.
    if (c.under_sfpath.find("\\WORK\\") != std::string::npos) {
      // A tail shorter than kWorkTail fails the comparison rather than throwing, as substr from 0
      // just stops at the end.
      EXPECT_EQ(c.file.tail.substr(0, kWorkTail.size()), kWorkTail) << c.bare;
    }
    unsetenv("SFPATH");
    EXPECT_EQ(LocateBoardFile(c.file).path, c.bare);
  }
  // Tests the pointer, not the text, so an SFPATH that was set but empty comes back empty instead
  // of being removed.
  if (old)
    setenv("SFPATH", saved.c_str(), 1);
  else
    unsetenv("SFPATH");
}

}  // namespace
