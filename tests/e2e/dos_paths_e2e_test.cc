// A board that keeps DOS names in its batch files: the command lines work
// unchanged on a Linux host through DOSDRIVE_C and SFPATH, the messages show
// the paths as the batch gave them, and a run with no terminal reports its
// message rows on stderr for the batch's log.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "board_files/record_builders.h"
#include "board_files/user_records.h"
#include "tests/support/board_runs.h"
#include "tests/support/pty_run.h"
#include "tests/support/test_util.h"

using namespace test_support;

namespace {

const std::string kLogArg = "C:\\BIMODEM\\BIMODEM.LOG";
const std::string kListingArg = "C:\\SF\\GAMES\\SFFILES.BBS";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A small board under drive C:, its names on the host either as DOS wrote
// them or in lower case, as a Linux sysop tends to keep them.
class DosBoard {
 public:
  explicit DosBoard(bool lower_case) : lower_case_(lower_case) {
    users_ = NumberedUsers(40);
    users_file_ = UsersFileOf(users_);
    WriteFileBytes(
        Host("BIMODEM/BIMODEM.LOG"),
        LogOf({LogRecordBuilder().Kind('S').Path("C:\\SEND\\NEWS.TXT").Size(4000).Build(),
               ReceivedFile("C:\\RECV\\FOO.ZIP", 12345, "Foo utilities, version 2"),
               ReceivedFile("C:\\RECV\\BAR.ARC", 2600, "Bar game for two players")}));
    WriteFileBytes(Host("SF/CALLERS.TMP"), kCallersBefore);
    // A listing last saved by a DOS editor, with its end-of-file mark.
    WriteFileBytes(Host("SF/GAMES/SFFILES.BBS"), kListingBefore + "\x1a");
    WriteFileBytes(Host("SF/WORK/SFWHOSON.DAT"), WhosOnFile(37));
    WriteFileBytes(Host("SF/WORK/SFUSERS.DAT"), users_file_);
  }

  // The host file for a name under C:\ (given with / here).
  std::string Host(const std::string& relative) const {
    return dir_.File("c/" + (lower_case_ ? Lower(relative) : relative));
  }
  // Where a file the programs create lands: its directory as found, its
  // name as the program wrote it.
  std::string Created(const std::string& directory, const std::string& name) const {
    return dir_.File("c/" + (lower_case_ ? Lower(directory) : directory) + "/" + name);
  }

  PtyRun Run(std::vector<std::string> argv) const {
    PtyRun run;
    run.argv = std::move(argv);
    run.env = {"DOSDRIVE_C=" + dir_.File("c"), "SFPATH=C:\\SF"};
    FreezeClock(run, "2026-05-17 14:02:37");
    run.cwd = dir_.path();
    return run;
  }

  static inline const std::string kCallersBefore = "JOHN DOE logged on at 13:58:10\r\n";
  static inline const std::string kListingBefore =
      "OLDGAME.ZIP     45,678  04-02-26  An older game                                \r\n";

  std::vector<TestUser> users_;
  std::string users_file_;

 private:
  TempDir dir_;
  bool lower_case_;
};

std::string Padded(const std::string& text, size_t width) {
  return text + std::string(width - text.size(), ' ');
}

class DosCommandLine : public ::testing::TestWithParam<bool> {};

TEST_P(DosCommandLine, PairOfRunsCarriesTheUploadsIntoEveryFile) {
  DosBoard board(GetParam());

  PtyResult up = RunOnPty(board.Run({UPTALLY_BIN, kLogArg, kListingArg, "Y", "Y"}));
  ASSERT_EQ(up.error, "");
  ASSERT_EQ(up.exit_code, 0) << up.Describe();
  EXPECT_EQ(up.screen.Row(11), "Finished Writing C:\\SF\\GAMES\\SFFILES.BBS") << up.screen.Dump();
  EXPECT_EQ(up.screen.Text(54, 4, 6), "    14");
  EXPECT_EQ(up.screen.Text(54, 6, 6), "     2");
  EXPECT_EQ(up.out, "");

  EXPECT_EQ(ReadFileBytes(board.Host("SF/GAMES/SFFILES.BBS")),
            DosBoard::kListingBefore + "FOO.ZIP        12,345  05-17-26  " +
                Padded("Foo utilities, version 2", 45) + "\r\n" +
                "BAR.ARC         2,600  05-17-26  " + Padded("Bar game for two players", 45) +
                "\r\n");
  EXPECT_EQ(ReadFileBytes(board.Host("SF/CALLERS.TMP")),
            DosBoard::kCallersBefore +
                "        Uploaded FOO.ZIP at 14:02:37\r\n"
                "          " +
                Padded("Foo utilities, version 2", 45) + "\r\n" +
                "        Uploaded BAR.ARC at 14:02:37\r\n"
                "          " +
                Padded("Bar game for two players", 45) + "\r\n");
  std::string credit_file = board.Created("SF/WORK", "UPTALLY.DAT");
  EXPECT_EQ(ReadFileBytes(credit_file), CreditBytes(37, 14, 2));

  PtyResult credit = RunOnPty(board.Run({UPCREDIT_BIN}));
  ASSERT_EQ(credit.error, "");
  ASSERT_EQ(credit.exit_code, 0) << credit.Describe();
  EXPECT_EQ(credit.screen.Row(11), "Finished Updating SFUSERS.DAT") << credit.screen.Dump();
  EXPECT_EQ(credit.screen.Text(41, 7, 7), "User 37");
  EXPECT_EQ(credit.screen.Text(61, 4, 10), "    384 Kb");
  EXPECT_EQ(credit.screen.Text(61, 7, 7), "     39");
  EXPECT_EQ(ReadFileBytes(credit_file), "");
  EXPECT_TRUE(ReadFileBytes(board.Host("SF/WORK/SFUSERS.DAT")) ==
              WithTotals(board.users_file_, CreditedTotals(board.users_, {{37, 14, 2}})));
}

INSTANTIATE_TEST_SUITE_P(HostNames, DosCommandLine, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& host) {
                           return host.param ? "LowerCaseOnHost" : "DosCaseOnHost";
                         });

struct HaltCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;  // row 12
};

TEST(DosCommandLineMessages, ShowThePathsAsTheBatchGaveThem) {
  const HaltCase cases[] = {
      {"missing log",
       {"C:\\BIMODEM\\NOSUCH.LOG", kListingArg, "N", "N"},
       "Could not find C:\\BIMODEM\\NOSUCH.LOG"},
      {"drive with no DOSDRIVE_D",
       {"D:\\BIMODEM\\BIMODEM.LOG", kListingArg, "N", "N"},
       "Could not find D:\\BIMODEM\\BIMODEM.LOG"},
      {"lower-case name, shown upper-cased",
       {"c:\\bimodem\\nosuch.log", kListingArg, "N", "N"},
       "Could not find C:\\BIMODEM\\NOSUCH.LOG"},
      {"listing in a missing file area",
       {kLogArg, "C:\\SF\\NOAREA\\SFFILES.BBS", "N", "N"},
       "Could not create C:\\SF\\NOAREA\\SFFILES.BBS"},
  };
  for (const HaltCase& c : cases) {
    SCOPED_TRACE(c.name);
    DosBoard board(true);
    std::vector<std::string> argv = {UPTALLY_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    PtyResult r = RunOnPty(board.Run(argv));
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.exit_code, 1) << r.Describe();
    EXPECT_EQ(r.screen.Row(12), c.message) << r.screen.Dump();
    EXPECT_EQ(r.screen.Row(13), "Halting!!!");
    EXPECT_EQ(CountBells(r.raw), 1);
    EXPECT_EQ(ReadFileBytes(board.Host("SF/GAMES/SFFILES.BBS")), DosBoard::kListingBefore + "\x1a");
  }
}

// From a board's event batch with no terminal: nothing is painted, the
// message rows go to stderr, stdout carries only a run-time error line.
struct BatchCase {
  const char* name;
  bool converter;
  const char* remove;        // board file taken away first, "" for none
  const char* short_whoson;  // SFWHOSON.DAT replaced by these bytes when set
  int exit_code;
  const char* err;
  const char* out;
};

TEST(BatchWithoutTerminal, ReportsTheMessageRowsOnStderr) {
  const BatchCase cases[] = {
      {"finished converter", true, "", nullptr, 0,
       "Finished Writing C:\\SF\\GAMES\\SFFILES.BBS\nThanks for using UPTALLY\n", ""},
      {"no SFWHOSON.DAT", true, "SF/WORK/SFWHOSON.DAT", nullptr, 1,
       "  Working...............\nSFWHOSON.DAT not found!\nHalting!!!\n", ""},
      {"SFWHOSON.DAT too short", true, "", "\x25", 100, "  Working...............\n",
       "Runtime error 100 at 0004:0004.\r\n"},
      {"no SFUSERS.DAT", false, "SF/WORK/SFUSERS.DAT", nullptr, 1,
       "Could not find SFUSERS.DAT\nHalting!!!\n", ""},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    DosBoard board(true);
    if (*c.remove) {
      ASSERT_EQ(std::remove(board.Host(c.remove).c_str()), 0);
    }
    if (c.short_whoson) WriteFileBytes(board.Host("SF/WORK/SFWHOSON.DAT"), c.short_whoson);
    if (!c.converter)
      WriteFileBytes(board.Created("SF/WORK", "UPTALLY.DAT"), CreditBytes(37, 1, 1));
    PtyRun run = c.converter ? board.Run({UPTALLY_BIN, kLogArg, kListingArg, "Y", "Y"})
                             : board.Run({UPCREDIT_BIN});
    run.no_tty = true;
    PtyResult r = RunOnPty(run);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.exit_code, c.exit_code) << r.Describe();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.raw, "");
    if (c.converter) {
      // The pass finished before the stop: the listing has both lines.
      EXPECT_EQ(ReadFileBytes(board.Host("SF/GAMES/SFFILES.BBS")).size(),
                DosBoard::kListingBefore.size() + 2 * 80);
    }
  }
}

}  // namespace
