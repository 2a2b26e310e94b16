// The names of the bridge's files in WORK, and the answer's bytes.
#include "upbridge/protocol_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "tests/support/test_util.h"

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;

// The table checks the way from name to parts, with letter case ignored; the loop after it checks
// the way back through NodeFileName, so that the two functions cannot drift apart.
TEST(ProtocolName, ParsesEveryKindAndTellsABadNodeFromAnotherFile) {
  constexpr auto kOurs = ProtocolName::kOurs, kBad = ProtocolName::kBadNode,
                 kOther = ProtocolName::kNotOurs;
  struct Case {
    const char* name;
    ProtocolName::Match match;
    int node;
    FileKind kind;
  } cases[] = {
      {"UPBR1.REQ", kOurs, 1, FileKind::kRequest},
      {"upbr1.req", kOurs, 1, FileKind::kRequest},
      {"UpBr42.Run", kOurs, 42, FileKind::kClaimed},
      {"UPBR7.TMP", kOurs, 7, FileKind::kTemporary},
      {"UPBR9999.BAT", kOurs, 9999, FileKind::kResult},
      {"UPBR10.REQ", kOurs, 10, FileKind::kRequest},
      {"UPBR0.REQ", kBad, 0, {}},      // nodes count from 1
      {"UPBR01.REQ", kBad, 0, {}},     // no leading zeros: one name per node
      {"UPBRA.BAT", kBad, 0, {}},      // a letter for a number
      {"UPBR10000.RUN", kBad, 0, {}},  // 8.3: four digits at most
      {"UPBR.REQ", kBad, 0, {}},
      {"UPBR-1.REQ", kBad, 0, {}},
      {"UPBR1A.TMP", kBad, 0, {}},
      {"UPBR1", kOther, 0, {}},
      {"UPBR1.", kOther, 0, {}},
      {"UPBR1.REQX", kOther, 0, {}},
      {"UPBR1.TXT", kOther, 0, {}},
      {"UPBRIDGE.ON", kOther, 0, {}},
      {"XUPBR1.REQ", kOther, 0, {}},
      {"", kOther, 0, {}},
  };
  for (const Case& c : cases) {
    ProtocolName parsed = ParseProtocolName(c.name);
    EXPECT_EQ(parsed.match, c.match) << c.name;
    // Node and kind are compared for names that are the bridge's own; the 0 and {} in the other
    // rows are fillers, and a parser may leave anything there.
    if (c.match != kOurs) continue;
    EXPECT_EQ(parsed.node, c.node) << c.name;
    EXPECT_EQ(parsed.kind, c.kind) << c.name;
  }
  // One node number with all four kinds: a kind given the wrong extension in either function comes
  // back as another kind, or as no file of ours.
  for (FileKind kind :
       {FileKind::kRequest, FileKind::kClaimed, FileKind::kTemporary, FileKind::kResult}) {
    ProtocolName back = ParseProtocolName(NodeFileName(321, kind));
    EXPECT_EQ(back.match, kOurs);
    EXPECT_EQ(back.node, 321);
    EXPECT_EQ(back.kind, kind);
  }
  // The literal names pin the upper case, which the round trip above cannot: "upbr7.bat" would
  // parse just as well.
  EXPECT_EQ(NodeFileName(7, FileKind::kResult), "UPBR7.BAT");
  EXPECT_EQ(NodeFileName(9999, FileKind::kTemporary), "UPBR9999.TMP");
}

TEST(WorkPaths, EachKindWholeFromWork) {
  struct Case {
    std::string path, expected;
  } cases[] = {
      {NodeFilePath("/b/W", 12, FileKind::kRequest), "/b/W/UPBR12.REQ"},
      {NodeFilePath("/b/W", 12, FileKind::kClaimed), "/b/W/UPBR12.RUN"},
      {NodeFilePath("/b/W", 12, FileKind::kTemporary), "/b/W/UPBR12.TMP"},
      {NodeFilePath("/b/W", 12, FileKind::kResult), "/b/W/UPBR12.BAT"},
      // A listed file keeps the case it was found in.
      {ListedWorkFile("/b/W", "upbr3.req"), "/b/W/upbr3.req"},
      {PresencePath("/b/W"), "/b/W/UPBRIDGE.ON"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.path, c.expected);
}

TEST(WriteAnswer, PutsOneSetLineInPlaceOrSaysWhyNot) {
  TempDir work;
  EXPECT_EQ(WriteAnswer(work.path(), 3, kExitInterrupted).outcome, AnswerWrite::kWritten);
  EXPECT_EQ(ReadFileBytes(work.path() + "/UPBR3.BAT"), "SET UPEXIT=202\r\n");
  // The second answer is the shorter one, 14 bytes over 16. Written into the old file without
  // cutting it, it would leave a stray CR LF at the end, which the comparison of the whole file
  // catches.
  EXPECT_EQ(WriteAnswer(work.path(), 3, 0).outcome, AnswerWrite::kWritten);  // over an old one
  EXPECT_EQ(ReadFileBytes(work.path() + "/UPBR3.BAT"), "SET UPEXIT=0\r\n");
  EXPECT_EQ(AnswerBatch(255), "SET UPEXIT=255\r\n");

  // A directory in the answer's way: no retry would help; the temporary goes.
  mkdir((work.path() + "/UPBR4.BAT").c_str(), 0755);
  // The temporary can be written here, but a file cannot be renamed over a directory, hence
  // EISDIR, and `failed` names the final path rather than the temporary's.
  AnswerWrite blocked = WriteAnswer(work.path(), 4, 0);
  EXPECT_EQ(blocked.outcome, AnswerWrite::kFailed);
  EXPECT_EQ(blocked.error, EISDIR) << blocked.failed;
  EXPECT_EQ(blocked.failed, work.path() + "/UPBR4.BAT");
  struct stat st;
  // lstat failing means that nothing is left under the temporary's name, not even a dangling link,
  // which stat would miss.
  EXPECT_NE(lstat((work.path() + "/UPBR4.TMP").c_str(), &st), 0);
  // A directory where the temporary goes is left alone.
  mkdir((work.path() + "/UPBR5.TMP").c_str(), 0755);
  // The same outcome at the earlier step: the name of the temporary is taken, so no answer can be
  // prepared. The lstat that follows shows that cleaning up did not remove the directory.
  EXPECT_EQ(WriteAnswer(work.path(), 5, 0).outcome, AnswerWrite::kFailed);
  EXPECT_EQ(lstat((work.path() + "/UPBR5.TMP").c_str(), &st), 0);
}

}  // namespace
