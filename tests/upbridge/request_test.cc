// The request files' names and lines, as a board's batch writes them.
#include "upbridge/request.h"

#include <gtest/gtest.h>

namespace {

TEST(NodeFileName, ParsesTheThreeKindsAndRefusesOtherNames) {
  struct Case {
    const char* name;
    int node;  // 0: not one of the bridge's files
    FileKind kind;
  } cases[] = {
      {"UPBR1.REQ", 1, FileKind::kRequest},
      {"upbr1.req", 1, FileKind::kRequest},
      {"UpBr42.Run", 42, FileKind::kClaimed},
      {"UPBR9999.BAT", 9999, FileKind::kResult},
      {"UPBR10.REQ", 10, FileKind::kRequest},
      {"UPBR0.REQ", 0, {}},      // nodes count from 1
      {"UPBR01.REQ", 0, {}},     // no leading zeros: one name per node
      {"UPBR10000.REQ", 0, {}},  // 8.3: four digits at most
      {"UPBR.REQ", 0, {}},
      {"UPBR1", 0, {}},
      {"UPBR1.", 0, {}},
      {"UPBR1.TMP", 0, {}},
      {"UPBR1.REQX", 0, {}},
      {"UPBR-1.REQ", 0, {}},
      {"UPBR1A.REQ", 0, {}},
      {"UPBRIDGE.ON", 0, {}},
      {"XUPBR1.REQ", 0, {}},
      {"", 0, {}},
  };
  for (const Case& c : cases) {
    std::optional<NodeFile> file = ParseNodeFileName(c.name);
    if (c.node == 0) {
      EXPECT_FALSE(file) << c.name;
      continue;
    }
    ASSERT_TRUE(file) << c.name;
    EXPECT_EQ(file->node, c.node) << c.name;
    EXPECT_EQ(file->kind, c.kind) << c.name;
  }
  EXPECT_EQ(NodeFileName(7, FileKind::kResult), "UPBR7.BAT");
  EXPECT_EQ(NodeFileName(9999, FileKind::kClaimed), "UPBR9999.RUN");
}

TEST(ParseRequest, SplitsTheLineAsADosCommandLine) {
  struct Case {
    std::string bytes;
    RequestState state;
    std::string program;
    std::vector<std::string> arguments;
  } cases[] = {
      {"UPTALLY C:\\BIMODEM\\BIMODEM.LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y \r\n",
       RequestState::kRun,
       "uptally",
       {"C:\\BIMODEM\\BIMODEM.LOG", "C:\\SF\\GAMES\\SFFILES.BBS", "Y", "Y"}},
      {"upcredit\r\n", RequestState::kRun, "upcredit", {}},
      {"UpCredit ?\n", RequestState::kRun, "upcredit", {"?"}},  // LF alone ends it too
      {"  \t UPTALLY   A\tB \x01 C\r\n", RequestState::kRun, "uptally", {"A", "B", "C"}},
      {"UPTALLY a b\r\nUPCREDIT\r\n",
       RequestState::kRun,
       "uptally",
       {"a", "b"}},  // first line only
      {std::string("UPTALLY a\0b\r\n", 13), RequestState::kRun, "uptally", {"a", "b"}},
      {"UPTALLY \"C:\\A B\"\r\n", RequestState::kRun, "uptally", {"\"C:\\A", "B\""}},  // no quoting
      {"UPTALLY é\xff\r\n", RequestState::kRun, "uptally", {"é\xff"}},
      {"UPTALLY C:\\BIMODEM.LOG", RequestState::kIncomplete, "", {}},  // still being written
      {"UPTALLY C:\\BIMODEM.LOG\r", RequestState::kIncomplete, "", {}},
      {"", RequestState::kIncomplete, "", {}},
      {"\r\n", RequestState::kRefused, "", {}},
      {"   \r\n", RequestState::kRefused, "", {}},
      {"SH -c reboot\r\n", RequestState::kRefused, "", {}},
      {"/usr/bin/uptally a\r\n", RequestState::kRefused, "", {}},
      {"UPTALLY.EXE a\r\n", RequestState::kRefused, "", {}},
      {"UPTALLYX\r\n", RequestState::kRefused, "", {}},
      {"ECHO UPTALLY\r\n", RequestState::kRefused, "", {}},
      {std::string(kMaxRequestBytes + 1, 'A'),
       RequestState::kRefused,
       "",
       {}},  // no DOS line is that long
      {"UPTALLY " + std::string(kMaxRequestBytes, 'A') + "\r\n", RequestState::kRefused, "", {}},
      // Only what the board's drives hold: no host-absolute name, no "..".
      {"UPTALLY \\ETC\\PASSWD B Y Y\r\n", RequestState::kRefused, "", {}},
      {"UPTALLY A /etc/passwd Y Y\r\n", RequestState::kRefused, "", {}},
      {"UPTALLY C:\\..\\..\\ETC\\X B Y Y\r\n", RequestState::kRefused, "", {}},
      {"UPCREDIT C:\\SF\\WORK\\..\r\n", RequestState::kRefused, "", {}},
      {"UPCREDIT C:\\SF/../X\r\n", RequestState::kRefused, "", {}},
      {"UPTALLY C:\\A..B\\...\\.\\X.LOG LOG.DAT D:X Y\r\n",
       RequestState::kRun,
       "uptally",
       {"C:\\A..B\\...\\.\\X.LOG", "LOG.DAT", "D:X", "Y"}},
  };
  for (const Case& c : cases) {
    Request request = ParseRequest(c.bytes);
    EXPECT_EQ(request.state, c.state) << c.bytes;
    EXPECT_EQ(request.program, c.program) << c.bytes;
    EXPECT_EQ(request.arguments, c.arguments) << c.bytes;
  }
  std::string longest = "UPTALLY " + std::string(kMaxRequestBytes - 10, 'A') + "\r\n";
  EXPECT_EQ(ParseRequest(longest).state, RequestState::kRun);
}

TEST(ResultBatch, IsOneSetLineWithCrLf) {
  EXPECT_EQ(ResultBatch(0), "SET UPEXIT=0\r\n");
  EXPECT_EQ(ResultBatch(255), "SET UPEXIT=255\r\n");
  EXPECT_EQ(ResultBatch(kExitInterrupted), "SET UPEXIT=202\r\n");
}

}  // namespace
