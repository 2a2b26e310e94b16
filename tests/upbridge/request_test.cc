// The request lines, as a board's batch writes them.
#include "upbridge/request.h"

#include <gtest/gtest.h>

namespace {

// Runs a table of raw request bytes through ParseRequest and compares the state, program and
// arguments it returns. The rows fall into three outcomes: a line to run, one that is not whole
// yet, and one that is refused. Incomplete and refused differ in that more bytes may still turn
// the first into a request, so a row must not slip from one to the other.
TEST(ParseRequest, SplitsTheLineAsADosCommandLine) {
  struct Case {
    // A std::string, so that rows with an explicit length keep their NUL bytes: built from the
    // bare literal, "UPTALLY a\0b\r\n" would end after the "a", at 9 bytes instead of 13.
    std::string bytes;
    // The size rows turn on "UPTALLY " being 8 bytes: kMaxRequestBytes - 8 letters after it make a
    // line of exactly kMaxRequestBytes, and the CR LF does not count. With no LF yet, one byte
    // beyond the limit is still incomplete, since it may be the CR; two beyond are refused.
    RequestState state;
    // Expected in lower case however the line spells it, and empty unless the state is kRun.
    std::string program;
    // Unlike the program's name, arguments keep their case and their bytes, quotes and non-ASCII
    // ones included; spaces, tabs and the control byte 0x01 only separate them.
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
      // The line end on the disk before the words: not whole yet.
      {std::string("UPTALLY a\0b\r\n", 13), RequestState::kIncomplete, "", {}},
      {std::string("\0\0\0\0\0\0\0\r\n", 9), RequestState::kIncomplete, "", {}},
      {"\r\n", RequestState::kIncomplete, "", {}},
      {"   \r\n", RequestState::kIncomplete, "", {}},
      {"UPTALLY \"C:\\A B\"\r\n", RequestState::kRun, "uptally", {"\"C:\\A", "B\""}},  // no quoting
      {"UPTALLY é\xff\r\n", RequestState::kRun, "uptally", {"é\xff"}},
      {"UPTALLY C:\\BIMODEM.LOG", RequestState::kIncomplete, "", {}},  // still being written
      {"UPTALLY C:\\BIMODEM.LOG\r", RequestState::kIncomplete, "", {}},
      {"", RequestState::kIncomplete, "", {}},
      {"SH -c reboot\r\n", RequestState::kRefused, "", {}},
      {"/usr/bin/uptally a\r\n", RequestState::kRefused, "", {}},
      {"UPTALLY.EXE a\r\n", RequestState::kRefused, "", {}},
      {"UPTALLYX\r\n", RequestState::kRefused, "", {}},
      {"ECHO UPTALLY\r\n", RequestState::kRefused, "", {}},
      // The longest line taken, and one byte more, with and without a line end.
      {"UPTALLY " + std::string(kMaxRequestBytes - 8, 'A') + "\r\n",
       RequestState::kRun,
       "uptally",
       {std::string(kMaxRequestBytes - 8, 'A')}},
      {"UPTALLY " + std::string(kMaxRequestBytes - 8, 'A') + "\n",
       RequestState::kRun,
       "uptally",
       {std::string(kMaxRequestBytes - 8, 'A')}},
      {"UPTALLY " + std::string(kMaxRequestBytes - 7, 'A') + "\r\n",
       RequestState::kRefused,
       "",
       {}},
      {"UPTALLY " + std::string(kMaxRequestBytes - 8, 'A') + "\r",
       RequestState::kIncomplete,
       "",
       {}},
      {std::string(kMaxRequestBytes + 1, 'A'), RequestState::kIncomplete, "", {}},
      {std::string(kMaxRequestBytes + 2, 'A'), RequestState::kRefused, "", {}},
      // Only what the board's drives hold: no host-absolute name, no "..".
      {"UPTALLY \\ETC\\PASSWD B Y Y\r\n", RequestState::kRefused, "", {}},
      {"UPTALLY A /etc/passwd Y Y\r\n", RequestState::kRefused, "", {}},
      {"UPTALLY C:\\..\\..\\ETC\\X B Y Y\r\n", RequestState::kRefused, "", {}},
      {"UPCREDIT C:\\SF\\WORK\\..\r\n", RequestState::kRefused, "", {}},
      {"UPCREDIT C:\\SF/../X\r\n", RequestState::kRefused, "", {}},
      // `\:` names no drive: a name in the host's root.
      {"UPTALLY \\:\\ETC\\X B Y Y\r\n", RequestState::kRefused, "", {}},
      {"UPTALLY 1:\\X B Y Y\r\n", RequestState::kRun, "uptally", {"1:\\X", "B", "Y", "Y"}},
      {"UPTALLY c:\\X\r\n", RequestState::kRun, "uptally", {"c:\\X"}},
      {"UPTALLY C:\\A..B\\...\\.\\X.LOG LOG.DAT D:X Y\r\n",
       RequestState::kRun,
       "uptally",
       {"C:\\A..B\\...\\.\\X.LOG", "LOG.DAT", "D:X", "Y"}},
  };
  for (const Case& c : cases) {
    Request request = ParseRequest(c.bytes);
    EXPECT_EQ(request.state, c.state) << c.bytes;
    // Compared in the incomplete and refused rows too, where program and arguments must stay
    // empty: a rejected line leaves nothing behind that a caller could run.
    EXPECT_EQ(request.program, c.program) << c.bytes;
    EXPECT_EQ(request.arguments, c.arguments) << c.bytes;
  }
}

}  // namespace
