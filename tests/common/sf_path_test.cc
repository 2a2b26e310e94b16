// Where SFPATH puts the Spitfire files.
#include "common/sf_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or unsets SFPATH for one scope.
class SfPathScope {
 public:
  // The old value is copied before the variable is touched, because a later setenv or unsetenv may
  // invalidate the pointer that getenv returned.
  explicit SfPathScope(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("SFPATH")) saved_ = old;
    if (value)
      setenv("SFPATH", value->c_str(), 1);
    else
      unsetenv("SFPATH");
  }
  // Puts back the state found at construction, whatever was set in between, so a test may call
  // setenv itself while the scope is alive.
  ~SfPathScope() {
    if (saved_)
      setenv("SFPATH", saved_->c_str(), 1);
    else
      unsetenv("SFPATH");
  }

 private:
  // Empty when SFPATH was not set at all, which differs from being set to an empty string; the
  // destructor unsets it only in the first case.
  std::optional<std::string> saved_;
};

TEST(LocateSfFileTest, SfPathJoinedUnchangedAndCutTo79) {
  const std::string seventy(70, 'p');
  // 75 + 4 + 21 = 100 characters. The cut at 79 falls right after the Z, so an expected path one
  // character too long or too short would show.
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
      {" c:\\sf ", "\\CALLERS.TMP", "CALLERS.TMP", " c:\\sf \\CALLERS.TMP",
       " c:\\sf \\CALLERS.TMP"},
      // 70 + 17 = 87 characters, cut to 79.
      {seventy, "\\WORK\\UPTALLY.DAT", "UPTALLY.DAT", seventy + "\\WORK\\UPT",
       seventy + "\\WORK\\UPT"},
      // SFPATH itself is cut to 79 first, so nothing of the tail is left.
      {hundred, "\\WORK\\SFUSERS.DAT", "SFUSERS.DAT", hundred.substr(0, 79), hundred.substr(0, 79)},
  };
  for (const Case& c : cases) {
    // Built anew in each pass, so one case's SFPATH is undone before the next is set.
    SfPathScope scope(c.sfpath);
    SfLocation location = LocateSfFile(c.tail, c.bare);
    EXPECT_EQ(location.path_text, c.path_text) << c.sfpath.value_or("(unset)");
    EXPECT_EQ(location.path, c.path) << c.sfpath.value_or("(unset)");
  }
}

TEST(LocateSfFileTest, SfPathIsReadAfreshForEachFile) {
  SfPathScope first(std::string("C:\\ONE"));
  EXPECT_EQ(LocateSfFile("\\CALLERS.TMP", "CALLERS.TMP").path, "C:\\ONE\\CALLERS.TMP");
  // Changes the variable behind the scope's back; `first` still restores the value from before the
  // test.
  setenv("SFPATH", "C:\\TWO", 1);
  EXPECT_EQ(LocateSfFile("\\CALLERS.TMP", "CALLERS.TMP").path, "C:\\TWO\\CALLERS.TMP");
}

}  // namespace
