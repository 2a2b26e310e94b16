// DOS names on the host: drive letters through DOSDRIVE_X, both separators,
// and components found ignoring the case of a-z, so that a path the program
// upper-cased still finds the board's lower-case files.
#include "common/dos_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/test_util.h"

using namespace test_support;

namespace {

class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir((dir_.File("games")).c_str(), 0755);
    WriteFileBytes(dir_.File("games/sffiles.bbs"), "");
    mkdir((dir_.File("work")).c_str(), 0755);
    WriteFileBytes(dir_.File("work/abc.txt"), "");
    WriteFileBytes(dir_.File("work/aBc.txt"), "");
    WriteFileBytes(dir_.File("work/Abc.Txt"), "");
    WriteFileBytes(dir_.File("work/EXACT.DAT"), "");
    WriteFileBytes(dir_.File("work/exact.dat"), "");
    WriteFileBytes(dir_.File("work/caf\x82.zip"), "");
    setenv("DOSDRIVE_X", dir_.path().c_str(), 1);
    setenv("DOSDRIVE_Y", (dir_.path() + "//").c_str(), 1);
    setenv("DOSDRIVE_E", "", 1);
    unsetenv("DOSDRIVE_Q");
  }
  void TearDown() override {
    unsetenv("DOSDRIVE_X");
    unsetenv("DOSDRIVE_Y");
    unsetenv("DOSDRIVE_E");
  }
  TempDir dir_;
};

TEST_F(DosPathTest, MapsNamesOntoTheHost) {
  const std::string root = dir_.path();
  struct Case {
    std::string dos;
    std::optional<std::string> host;
  } cases[] = {
      {"X:\\GAMES\\SFFILES.BBS", root + "/games/sffiles.bbs"},
      {"x:\\games\\sffiles.bbs", root + "/games/sffiles.bbs"},
      {"X:/Games/SfFiles.Bbs", root + "/games/sffiles.bbs"},
      {"Y:\\GAMES\\SFFILES.BBS", root + "/games/sffiles.bbs"},    // trailing slashes of the root
      {"X:\\GAMES\\\\SFFILES.BBS", root + "/games/sffiles.bbs"},  // doubled separator
      {"X:GAMES\\SFFILES.BBS", root + "/games/sffiles.bbs"},
      // Found as written: the exact name wins over other spellings.
      {"X:\\WORK\\EXACT.DAT", root + "/work/EXACT.DAT"},
      {"X:\\WORK\\exact.dat", root + "/work/exact.dat"},
      // Several spellings and none exact: the first in byte order.
      {"X:\\WORK\\ABC.TXT", root + "/work/Abc.Txt"},
      // Only a-z fold; CP437 letters must match as they are.
      {"X:\\WORK\\CAF\x82.ZIP", root + "/work/caf\x82.zip"},
      {"X:\\WORK\\CAF\x90.ZIP", root + "/work/CAF\x90.ZIP"},
      // Nothing matches: the name stays as given, so a new file gets it.
      {"X:\\GAMES\\NEW.BBS", root + "/games/NEW.BBS"},
      {"X:\\NODIR\\FILE.DAT", root + "/NODIR/FILE.DAT"},
      // A drive with no mapping, or an empty one, is no path at all.
      {"Q:\\SF\\CALLERS.TMP", std::nullopt},
      {"E:\\SF\\CALLERS.TMP", std::nullopt},
      // A host path written with backslashes.
      {std::string(root).replace(0, 1, "\\") + "\\GAMES\\SFFILES.BBS", root + "/games/sffiles.bbs"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostPath(c.dos), c.host) << c.dos;
  }
}

TEST_F(DosPathTest, RelativeNamesStartInTheCurrentDirectory) {
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  EXPECT_EQ(HostPath("GAMES\\SFFILES.BBS"), "games/sffiles.bbs");
  EXPECT_EQ(HostPath("CALLERS.TMP"), "CALLERS.TMP");
  EXPECT_EQ(HostPath("..\\" + dir_.path().substr(dir_.path().rfind('/') + 1) + "\\WORK\\EXACT.DAT"),
            "../" + dir_.path().substr(dir_.path().rfind('/') + 1) + "/work/EXACT.DAT");
  ASSERT_EQ(chdir(saved), 0);
}

// Two names of one file: by device and inode where both exist, by the
// place they would take where neither does, a-z case aside, since a file
// made under one is found under the other.
TEST_F(DosPathTest, SameHostFileTellsOneFileUnderTwoNames) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"X:\\GAMES\\SFFILES.BBS", "x:\\games\\sffiles.bbs", true},
      {"X:\\GAMES\\SFFILES.BBS", "X:\\WORK\\..\\GAMES\\.\\SFFILES.BBS", true},
      {"X:\\WORK\\EXACT.DAT", "X:\\WORK\\exact.dat", false},  // two files
      // Not there yet: the case of a-z aside, also below a directory that
      // is not there either.
      {"X:\\GAMES\\NEW.BBS", "x:\\games\\new.bbs", true},
      {"X:\\NODIR\\NEW.BBS", "x:\\nodir\\.\\New.Bbs", true},
      {"X:\\GAMES\\NEW.BBS", "X:\\GAMES\\OTHER.BBS", false},
      {"X:\\GAMES\\CAF\x82.NEW", "X:\\GAMES\\CAF\x90.NEW", false},  // only a-z fold
      {"X:\\GAMES\\SFFILES.BBS", "X:\\GAMES\\NEW.BBS", false},      // one there, one not
      {"Q:\\SF\\NEW.BBS", "Q:\\SF\\NEW.BBS", false},                // no drive, no file
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameHostFile(c.a, c.b), c.same) << c.a << " and " << c.b;
    EXPECT_EQ(SameHostFile(c.b, c.a), c.same) << c.b << " and " << c.a;
  }
}

}  // namespace
