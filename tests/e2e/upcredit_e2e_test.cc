// upcredit as the operator runs it: the real program on a pseudo-terminal,
// its screen read back through a terminal emulator, its files checked byte
// by byte.  The board lies under a temporary directory mapped as drive C:.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "board_files/user_records.h"
#include "tests/e2e/frame_texts.h"
#include "tests/support/board_runs.h"
#include "tests/support/pty_run.h"
#include "tests/support/test_util.h"

using namespace test_support;

namespace {

struct Board {
  TempDir root;
  // Not made until a file is written there, so a test can lay out
  // lower-case directories of its own.
  std::string credit_path = root.path() + "/SF/WORK/UPTALLY.DAT";
  std::string users_path = root.path() + "/SF/WORK/SFUSERS.DAT";

  Board() = default;
  Board(const std::string& users, const std::string& credits) {
    WriteFileBytes(root.File("SF/WORK/SFUSERS.DAT"), users);
    WriteFileBytes(root.File("SF/WORK/UPTALLY.DAT"), credits);
  }
  std::string Users() const { return ReadFileBytes(users_path); }
  std::string Credits() const { return ReadFileBytes(credit_path); }

  PtyRun Run(const std::vector<std::string>& args = {}) const {
    PtyRun run;
    run.argv = {UPCREDIT_BIN};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.env = {"DOSDRIVE_C=" + root.path(), "SFPATH=C:\\SF"};
    run.timeout_ms = 30000;
    return run;
  }
};

// The closing block from `row`: three empty rows, a blank one, the thanks.
void ExpectClosingBlockFrom(const VtScreen& s, int row) {
  for (int r = row; r < row + 4; ++r) EXPECT_EQ(s.Row(r), "") << r << "\n" << s.Dump();
  EXPECT_EQ(s.Row(row + 4), "Thanks for using UPCREDIT") << s.Dump();
  EXPECT_EQ(s.At(1, row + 4).fg, kVtLightGrey);
  EXPECT_EQ(s.At(1, row + 4).bg, kVtBlack);
  EXPECT_EQ(s.Row(row + 5), "");
  EXPECT_EQ(s.CursorRow(), row + 6);
  EXPECT_EQ(s.CursorCol(), 1);
}

VtScreen BannerAsPainted() {
  std::string rows;
  for (const std::string& row : frame_texts::kUpcreditBanner) rows += row + "\r\n";
  return VtScreen::FromBytes(rows);
}

// Columns 41 to 76 of a banner row: `left` from column 41, `right` from 61.
std::string Compartment(const std::string& left, const std::string& right) {
  return (left + std::string(20, ' ')).substr(0, 20) + (right + std::string(16, ' ')).substr(0, 16);
}

void ExpectWhiteOnRed(const VtScreen& s, int col, int row) {
  EXPECT_EQ(s.At(col, row).fg, kVtWhite) << col << "," << row;
  EXPECT_EQ(s.At(col, row).bg, kVtRed) << col << "," << row;
}

TEST(UpcreditE2e, TypicalRunCreditsTheCallerAndShowsTheTotals) {
  std::vector<TestUser> users = NumberedUsers(40);
  users[37].name = "Jane Caller";
  std::vector<Credit> credits = {{37, 14, 2}};
  Board board(UsersFileOf(users), CreditFileOf(credits));
  const std::string before = board.Users();

  PtyResult r = RunOnPty(board.Run());
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  const VtScreen& s = r.screen;
  // The banner as painted, but for the values written into rows 3, 4 and 7.
  for (int row : {1, 2, 5, 6, 8, 9}) EXPECT_EQ(s.Row(row), frame_texts::kUpcreditBanner[row - 1]);
  const VtScreen painted = BannerAsPainted();
  for (int row : {3, 4, 7}) {
    EXPECT_EQ(s.Text(1, row, 40), painted.Text(1, row, 40)) << row;
    EXPECT_EQ(s.At(77, row).text, "║");
  }
  EXPECT_EQ(s.Text(41, 3, 36), Compartment("Uploaded Kb  14", "Total Uploaded"));
  EXPECT_EQ(s.Text(41, 4, 36), Compartment("Qty of Files 2", "    384 Kb"));
  EXPECT_EQ(s.Text(41, 6, 36), Compartment("User Name", "Total # Files"));
  EXPECT_EQ(s.Text(41, 7, 36), Compartment("Jane Caller", "     39"));
  EXPECT_EQ(s.At(77, 7).text, "║");
  for (int col : {41, 54, 55, 61, 67, 70}) ExpectWhiteOnRed(s, col, 4);
  for (int col : {41, 51, 67}) ExpectWhiteOnRed(s, col, 7);
  EXPECT_EQ(s.Text(1, 11, 29), "Finished Updating SFUSERS.DAT");
  EXPECT_EQ(s.Row(11), "Finished Updating SFUSERS.DAT");
  EXPECT_EQ(s.At(1, 11).fg, kVtLightGrey);
  EXPECT_EQ(s.Row(12), "");
  ExpectClosingBlockFrom(s, 13);
  EXPECT_EQ(CountBells(r.raw), 0);
  std::string offending;
  EXPECT_TRUE(HasOnlyExpectedControls(r.raw, &offending)) << offending;
  EXPECT_EQ(r.out, "");

  EXPECT_EQ(board.Users(), WithTotals(before, CreditedTotals(users, credits)));
  EXPECT_EQ(TotalsOf(board.Users(), 37), (Totals{39, 384}));
  EXPECT_EQ(board.Credits(), "");
}

TEST(UpcreditE2e, ShowsTheLastCreditOfSeveralAndEveryTotalWhole) {
  struct Case {
    const char* what;
    std::vector<TestUser> users;
    std::vector<Credit> credits;
    std::string row3, row4, row7;  // columns 41 to 76
  } cases[] = {
      {"two credits for one user, the second on top of the first",
       NumberedUsers(6),
       {{5, 3, 1}, {5, 4, 2}},
       Compartment("Uploaded Kb  4", "Total Uploaded"),
       Compartment("Qty of Files 2", "     57 Kb"),
       Compartment("User 5", "      8")},
      {"three credits, totals of eight and nine digits",
       {{"Small", 1, 1}, {"Big", 99999998, 12345670}},
       {{0, 1, 1}, {1, 8, 2}, {1, 22, 1}},
       Compartment("Uploaded Kb  22", "Total Uploaded"),
       Compartment("Qty of Files 1", "12345700Kb"),
       // A name shorter than the one before leaves that one's tail.
       Compartment("Bigll", "100000001")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(UsersFileOf(c.users), CreditFileOf(c.credits));
    const std::string before = board.Users();
    PtyResult r = RunOnPty(board.Run());
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(r.screen.Text(41, 3, 36), c.row3);
    EXPECT_EQ(r.screen.Text(41, 4, 36), c.row4);
    EXPECT_EQ(r.screen.Text(41, 7, 36), c.row7);
    EXPECT_EQ(r.screen.Row(11), "Finished Updating SFUSERS.DAT");
    ExpectClosingBlockFrom(r.screen, 13);
    EXPECT_EQ(board.Users(), WithTotals(before, CreditedTotals(c.users, c.credits)));
    EXPECT_EQ(board.Credits(), "");
  }
}

TEST(UpcreditE2e, CreditFilesOfFewerThanTenBytesHaveNothingToDo) {
  for (int size : {0, 7}) {
    SCOPED_TRACE(size);
    Board board(UsersFileOf(NumberedUsers(3)), std::string(static_cast<size_t>(size), '\x01'));
    const std::string before = board.Users();
    PtyResult r = RunOnPty(board.Run());
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    const VtScreen& s = r.screen;
    EXPECT_EQ(s.Text(50, 8, 18), "Nothing To Do.....");
    ExpectWhiteOnRed(s, 50, 8);
    ExpectWhiteOnRed(s, 67, 8);
    EXPECT_EQ(s.At(68, 8).bg, kVtRed);  // the banner's own blanks
    EXPECT_EQ(s.At(77, 8).text, "║");
    EXPECT_EQ(s.Row(11), "");
    ExpectClosingBlockFrom(s, 11);
    EXPECT_EQ(CountBells(r.raw), 0);
    EXPECT_EQ(board.Users(), before);
    EXPECT_TRUE(FileExists(board.credit_path));
    EXPECT_EQ(board.Credits(), "");
  }
}

TEST(UpcreditE2e, TrailingFragmentOfACreditFileIsDroppedUnread) {
  std::vector<TestUser> users = NumberedUsers(3);
  std::vector<Credit> credits = {{1, 10, 1}, {2, 20, 2}};
  // The five bytes would name user 0 if they were read as a record.
  Board board(UsersFileOf(users), CreditFileOf(credits, std::string("\0\0\x63\0\x01", 5)));
  const std::string before = board.Users();
  PtyResult r = RunOnPty(board.Run());
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_EQ(board.Users(), WithTotals(before, CreditedTotals(users, credits)));
  EXPECT_EQ(board.Credits(), "");
}

TEST(UpcreditE2e, MissingUserFileHaltsAndKeepsTheCredits) {
  Board board;
  const std::string credits = CreditFileOf({{1, 10, 1}}, "xyz");
  WriteFileBytes(board.root.File("SF/WORK/UPTALLY.DAT"), credits);
  PtyResult r = RunOnPty(board.Run());
  ExpectHalt(r, "Could not find SFUSERS.DAT");
  EXPECT_EQ(board.Credits(), credits);
  EXPECT_FALSE(FileExists(board.users_path));
}

TEST(UpcreditE2e, ReadOnlyCreditFileCannotBeOpened) {
  // Root ignores file modes: run as nobody then.
  const bool as_root = getuid() == 0;
  if (as_root && !HaveSetpriv()) GTEST_SKIP() << "setpriv not installed";
  Board board(UsersFileOf(NumberedUsers(3)), CreditFileOf({{1, 10, 1}}));
  const std::string users = board.Users(), credits = board.Credits();
  // Reachable by the unprivileged user, the credit file only for reading.
  for (std::string dir : {board.root.path(), board.root.File("SF"), board.root.File("SF/WORK")})
    chmod(dir.c_str(), 0755);
  chmod(board.users_path.c_str(), 0666);
  chmod(board.credit_path.c_str(), 0444);
  PtyRun run = board.Run();
  if (as_root) run.prefix = AsNobody();
  PtyResult r = RunOnPty(run);
  ExpectHalt(r, "Could not find UPTALLY.DAT");
  EXPECT_EQ(board.Credits(), credits);
  EXPECT_EQ(board.Users(), users);
}

// Where the two files are looked for.  Each case lays out a board, runs
// with its arguments and environment, and names the pair that was used.
TEST(UpcreditE2e, ArgumentsAndSfpathChooseTheFiles) {
  const std::string long_dir(67, 'L');  // "C:\" + 67 = 70 characters
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;    // besides DOSDRIVE_C; "SFPATH" alone unsets it
    std::vector<std::string> pairs;  // credit file and user file, relative to the root
    std::string cwd;                 // relative to the root
    int exit_code;
    std::string row12;             // the halting message, "" after a normal run
    std::vector<size_t> credited;  // indexes into `pairs` / 2 that were applied
  } cases[] = {
      {"no arguments, SFPATH set",
       {},
       {"SFPATH=C:\\SF"},
       {"SF/WORK/UPTALLY.DAT", "SF/WORK/SFUSERS.DAT", "HERE/UPTALLY.DAT", "HERE/SFUSERS.DAT"},
       "HERE",
       0,
       "",
       {0}},
      {"no arguments, SFPATH unset: the current directory",
       {},
       {"SFPATH"},
       {"SF/WORK/UPTALLY.DAT", "SF/WORK/SFUSERS.DAT", "HERE/UPTALLY.DAT", "HERE/SFUSERS.DAT"},
       "HERE",
       0,
       "",
       {1}},
      {"no arguments, SFPATH empty: the current directory",
       {},
       {"SFPATH="},
       {"SF/WORK/UPTALLY.DAT", "SF/WORK/SFUSERS.DAT", "HERE/UPTALLY.DAT", "HERE/SFUSERS.DAT"},
       "HERE",
       0,
       "",
       {1}},
      {"SFPATH names a directory without the files",
       {},
       {"SFPATH=C:\\OTHER"},
       {"SF/WORK/UPTALLY.DAT", "SF/WORK/SFUSERS.DAT"},
       "",
       1,
       "Could not find UPTALLY.DAT",
       {}},
      {"a trailing backslash in SFPATH is kept, doubling the separator",
       {},
       {"SFPATH=C:\\SF\\"},
       {"SF/WORK/UPTALLY.DAT", "SF/WORK/SFUSERS.DAT"},
       "",
       0,
       "",
       {0}},
      {"a 70-character SFPATH is cut with its file names",
       {},
       {"SFPATH=C:\\" + long_dir},
       {long_dir + "/WORK/UPTALLY.DAT", long_dir + "/WORK/SFUSERS.DAT"},
       "",
       1,
       "Could not find UPTALLY.DAT",
       {}},
      {"a 70-character SFPATH finds files of the cut names",
       {},
       {"SFPATH=C:\\" + long_dir},
       {long_dir + "/WORK/UPT", long_dir + "/WORK/SFU"},
       "",
       0,
       "",
       {0}},
      {"lower-case paths are upper-cased and found",
       {"c:\\sf\\work\\uptally.dat", "c:\\sf\\work\\sfusers.dat"},
       {"SFPATH"},
       {"SF/WORK/UPTALLY.DAT", "SF/WORK/SFUSERS.DAT"},
       "",
       0,
       "",
       {0}},
      {"upper-cased paths find lower-case files",
       {"c:\\sf\\work\\uptally.dat", "C:/SF/WORK/SFUSERS.DAT"},
       {"SFPATH"},
       {"sf/work/uptally.dat", "sf/work/sfusers.dat"},
       "",
       0,
       "",
       {0}},
      {"a path as argument 1; the user file still through SFPATH",
       {"C:\\HERE\\UPTALLY.DAT"},
       {"SFPATH=C:\\SF"},
       {"HERE/UPTALLY.DAT", "SF/WORK/SFUSERS.DAT"},
       "",
       0,
       "",
       {0}},
      {"\"/?\" is a path",
       {"/?"},
       {"SFPATH=C:\\SF"},
       {"SF/WORK/UPTALLY.DAT", "SF/WORK/SFUSERS.DAT"},
       "",
       1,
       "Could not find UPTALLY.DAT",
       {}},
      {"a path then \"?\": \"?\" is the user file's path",
       {"C:\\SF\\WORK\\UPTALLY.DAT", "?"},
       {"SFPATH=C:\\SF"},
       {"SF/WORK/UPTALLY.DAT", "HERE/?"},
       "HERE",
       0,
       "",
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    std::vector<std::vector<TestUser>> users;
    std::vector<std::string> users_before;
    for (size_t i = 0; i + 1 < c.pairs.size(); i += 2) {
      users.push_back(NumberedUsers(2 + static_cast<int>(i)));
      WriteFileBytes(board.root.File(c.pairs[i]), CreditFileOf({{1, 5, 1}}));
      users_before.push_back(UsersFileOf(users.back()));
      WriteFileBytes(board.root.File(c.pairs[i + 1]), users_before.back());
    }
    PtyRun run = board.Run(c.args);
    run.env = {"DOSDRIVE_C=" + board.root.path()};
    for (const std::string& e : c.env) {
      if (e.find('=') == std::string::npos)
        run.unset_env.push_back(e);
      else
        run.env.push_back(e);
    }
    if (!c.cwd.empty()) {
      std::filesystem::create_directories(board.root.File(c.cwd));
      run.cwd = board.root.File(c.cwd);
    }
    PtyResult r = RunOnPty(run);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.exit_code, c.exit_code) << r.Describe();
    if (c.row12.empty()) {
      EXPECT_EQ(r.screen.Row(11), "Finished Updating SFUSERS.DAT") << r.screen.Dump();
    } else {
      ExpectHalt(r, c.row12);
    }
    for (size_t pair = 0; pair < users.size(); ++pair) {
      bool credited = std::find(c.credited.begin(), c.credited.end(), pair) != c.credited.end();
      SCOPED_TRACE(c.pairs[2 * pair]);
      EXPECT_EQ(ReadFileBytes(board.root.File(c.pairs[2 * pair])),
                credited ? "" : CreditFileOf({{1, 5, 1}}));
      EXPECT_EQ(ReadFileBytes(board.root.File(c.pairs[2 * pair + 1])),
                credited ? WithTotals(users_before[pair], CreditedTotals(users[pair], {{1, 5, 1}}))
                         : users_before[pair]);
    }
  }
}

TEST(UpcreditE2e, QuestionMarkShowsUsageAndTouchesNothing) {
  for (bool files_exist : {true, false}) {
    SCOPED_TRACE(files_exist);
    Board board;
    if (files_exist) {
      WriteFileBytes(board.root.File("SF/WORK/UPTALLY.DAT"), CreditFileOf({{0, 1, 1}}));
      WriteFileBytes(board.root.File("SF/WORK/SFUSERS.DAT"), UsersFileOf(NumberedUsers(1)));
    }
    PtyResult r = RunOnPty(board.Run({"?"}));
    EXPECT_EQ(r.exit_code, 1) << r.Describe();
    const VtScreen& s = r.screen;
    for (int row = 1; row <= 9; ++row) EXPECT_EQ(s.Row(row), frame_texts::kUpcreditBanner[row - 1]);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(s.Row(12 + i), frame_texts::kUpcreditUsage[i]) << 12 + i;
    EXPECT_EQ(s.At(3, 12).fg, kVtLightGrey);
    EXPECT_EQ(s.CursorRow(), 22);
    EXPECT_EQ(CountBells(r.raw), 1);
    // The bell follows the first line, before the second is drawn.
    EXPECT_NE(r.raw.find("[SFUSERS]\a"), std::string::npos);
    EXPECT_EQ(s.Row(11), "");
    if (files_exist) {
      EXPECT_EQ(board.Credits(), CreditFileOf({{0, 1, 1}}));
      EXPECT_EQ(board.Users(), UsersFileOf(NumberedUsers(1)));
    } else {
      EXPECT_FALSE(FileExists(board.credit_path));
    }
  }
}

TEST(UpcreditE2e, InvalidFirstRecordHaltsOnTheMessageRow) {
  Board board(UsersFileOf(NumberedUsers(3)), CreditFileOf({{-2, 5, 1}, {1, 5, 1}}));
  const std::string users = board.Users(), credits = board.Credits();
  PtyResult r = RunOnPty(board.Run());
  EXPECT_EQ(r.exit_code, 1) << r.Describe();
  EXPECT_EQ(r.screen.Row(11), "Invalid UPTALLY File");
  EXPECT_EQ(r.screen.Row(12), "Halting!!!");
  EXPECT_EQ(r.screen.At(1, 11).fg, kVtWhite);
  EXPECT_EQ(r.screen.At(1, 11).bg, kVtBlack);
  EXPECT_EQ(r.screen.Text(41, 7, 10), "          ");  // no user shown
  EXPECT_EQ(CountBells(r.raw), 1);
  EXPECT_EQ(board.Users(), users);
  EXPECT_EQ(board.Credits(), credits);
}

TEST(UpcreditE2e, UserNumberEqualToTheRecordCountIsARuntimeErrorStop) {
  std::vector<TestUser> users = NumberedUsers(3);
  std::vector<Credit> credits = {{2, 5, 1}, {3, 5, 1}};
  Board board(UsersFileOf(users), CreditFileOf(credits));
  const std::string before = board.Users();
  PtyResult r = RunOnPty(board.Run());
  EXPECT_EQ(r.exit_code, 100) << r.Describe();
  EXPECT_EQ(r.out, "Runtime error 100 at 0006:0004.\r\n");
  // The screen keeps what it showed: the first credit, under the working line.
  EXPECT_EQ(r.screen.Text(3, 11, 22), "Working...............");
  EXPECT_EQ(r.screen.Text(41, 7, 6), "User 2");
  EXPECT_EQ(r.screen.Row(12), "");
  EXPECT_EQ(board.Users(), WithTotals(before, CreditedTotals(users, {credits[0]})));
  EXPECT_EQ(board.Credits().size(), 20u);
}

// The demo's summary must stay on the screen under upcredit's picture: the
// files it touched and user 37 before and after.
TEST(UpcreditE2e, DemoCreditsUser37With14KbAnd2Files) {
  namespace fs = std::filesystem;
  const fs::path script =
      fs::path(__FILE__).parent_path().parent_path().parent_path() / "tools" / "demo.sh";
  const fs::path build = fs::path(UPCREDIT_BIN).parent_path().parent_path();
  if (!fs::exists(script) || !fs::exists(build / "tools" / "show_user"))
    GTEST_SKIP() << "no demo here";
  PtyRun run;
  run.argv = {"/bin/sh", script.string(), build.string()};
  run.env = {"DEMO_PAUSE=0"};
  run.stdout_to_pty = true;
  // The summary names the board's path: a window wide enough that a long
  // build directory does not wrap it.
  run.cols = 200;
  PtyResult r = RunOnPty(run);
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  const std::string board = fs::canonical(build / "demo").string();
  const std::vector<std::string> summary = {
      "uptally ended with exit code 0, upcredit ended with exit code 0.",
      "The demo board: " + board + " (drive C:, SFPATH=C:\\SF)",
      "  SF/GAMES/SFFILES.BBS  the listing (lines: 2 before, 4 after)",
      "  SF/CALLERS.TMP        the call log (lines: 1 before, 5 after)",
      "  SF/WORK/UPTALLY.DAT   the credits (bytes: 10 after uptally, 0 after upcredit)",
      "  SF/WORK/SFUSERS.DAT   user 37 before: Joe Caller: 9250 Kb, 111 files uploaded",
      "                        user 37 after:  Joe Caller: 9264 Kb, 113 files uploaded",
  };
  std::vector<std::string> rows;
  for (int row = 1; row <= r.screen.Rows(); ++row) rows.push_back(r.screen.Row(row));
  auto first = std::find(rows.begin(), rows.end(), summary[0]);
  ASSERT_NE(first, rows.end()) << r.screen.Dump();
  EXPECT_EQ(std::vector<std::string>(first, std::min(first + 7, rows.end())), summary)
      << r.screen.Dump();
  EXPECT_NE(std::find(rows.begin(), first, "Finished Updating SFUSERS.DAT"), first)
      << r.screen.Dump();
  EXPECT_NE(std::find(rows.begin(), first, "Thanks for using UPCREDIT"), first) << r.screen.Dump();
}

// ---- Each credit counts once, however runs are stopped ----

// A board for the stop tests: two credits for one user side by side, one
// credit marked applied by an earlier run (its user must not see it again),
// a zero credit and a negative one.
struct StopBoard {
  std::vector<TestUser> users = NumberedUsers(4);
  std::vector<Credit> credits;
  std::vector<Credit> to_apply;
  StopBoard() {
    uint32_t applied;
    std::memcpy(&applied, "UCOK", 4);
    credits = {{1, 14, 2}, {1, 14, 2}, {3, 500, 50, applied}, {0, 0, 0}, {2, 7, 1}, {3, -3, -1}};
    for (const Credit& c : credits)
      if (c.reserved != applied) to_apply.push_back(c);
  }
};

// The calls of `syscall` an unstopped run on the fixture makes, counted by strace.
int CallsOfARun(const StopBoard& fixture, const char* syscall) {
  Board board(UsersFileOf(fixture.users), CreditFileOf(fixture.credits));
  const std::string log = board.root.File("strace.log");
  PtyRun run = board.Run();
  run.prefix = {"strace", "-f", "-o", log, "-e", std::string("trace=") + syscall};
  PtyResult r = RunOnPty(run);
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  std::ifstream in(log);
  int calls = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(std::string(syscall) + "(") != std::string::npos) ++calls;
  return calls;
}

// After any stops, a run to the end must leave every user credited once.
void ExpectRunToEndAppliesOnce(Board& board, const StopBoard& fixture, const std::string& before) {
  PtyResult r = RunOnPty(board.Run());
  ASSERT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_EQ(board.Users(), WithTotals(before, CreditedTotals(fixture.users, fixture.to_apply)));
  EXPECT_EQ(board.Credits(), "");
}

TEST(UpcreditE2e, EachCreditCostsOneWriteOfTheCreditFile) {
  if (!HaveStrace()) GTEST_SKIP() << "strace not installed";
  // Per credit applied: its mark (with the previous one's applied mark in
  // the same write, when they are neighbours) and the user record; the
  // zero credit after the passed-over one needs the previous mark alone;
  // the last credit's applied mark at the end.
  EXPECT_EQ(CallsOfARun(StopBoard(), "pwrite64"), 2 * 5 + 1 + 1);
}

TEST(UpcreditE2e, KilledAtAnyWriteAndRunAgainCreditsEachOnce) {
  if (!HaveStrace()) GTEST_SKIP() << "strace not installed";
  StopBoard fixture;
  const std::string users = UsersFileOf(fixture.users), credits = CreditFileOf(fixture.credits);
  const int writes = CallsOfARun(fixture, "pwrite64");
  ASSERT_GT(writes, 0);
  // Stop 1 at write n; then, for some n, stop 2 at an early write of the
  // next run; then a run to the end.
  auto one = [&](int n, int second) {
    Board board(users, credits);
    PtyRun run = board.Run();
    run.prefix = StraceFault({}, "pwrite64", n, "signal=SIGKILL");
    PtyResult r = RunOnPty(run);
    EXPECT_NE(r.exit_code, 0) << "n=" << n << " " << r.Describe();
    if (second > 0) {
      run.prefix = StraceFault({}, "pwrite64", second, "signal=SIGKILL");
      RunOnPty(run);
    }
    SCOPED_TRACE("killed at write " + std::to_string(n) + ", then at " + std::to_string(second));
    ExpectRunToEndAppliesOnce(board, fixture, users);
  };
  std::vector<std::future<void>> runs;
  for (int n = 1; n <= writes; ++n)
    for (int second : {0, 1 + n % 3})
      runs.push_back(std::async(std::launch::async, one, n, second));
  for (auto& f : runs) f.get();
}

TEST(UpcreditE2e, KilledBeforeOrUnableToEmptyTheCreditFile) {
  if (!HaveStrace()) GTEST_SKIP() << "strace not installed";
  StopBoard fixture;
  const std::string users = UsersFileOf(fixture.users), credits = CreditFileOf(fixture.credits);
  // The one truncate of a run empties the credit file.
  ASSERT_EQ(CallsOfARun(fixture, "ftruncate"), 1);
  {
    Board board(users, credits);
    PtyRun run = board.Run();
    run.prefix = StraceFault({}, "ftruncate", 1, "signal=SIGKILL");
    RunOnPty(run);
    EXPECT_EQ(board.Credits().size(), credits.size());
    ExpectRunToEndAppliesOnce(board, fixture, users);
  }
  {
    Board board(users, credits);
    PtyRun run = board.Run();
    run.prefix = StraceFault({}, "ftruncate", 1, "error=EIO");
    PtyResult r = RunOnPty(run);
    ExpectHalt(r, "Could not empty UPTALLY.DAT");
    EXPECT_EQ(r.screen.Text(3, 11, 22), "Working...............");
    // Every credit is in the users' totals and marked applied.
    EXPECT_EQ(board.Users(), WithTotals(users, CreditedTotals(fixture.users, fixture.to_apply)));
    const std::string marked = board.Credits();
    ASSERT_EQ(marked.size(), credits.size());
    for (size_t i = 0; i < fixture.credits.size(); ++i)
      EXPECT_EQ(marked.substr(i * 10 + 6, 4), "UCOK") << i;
    ExpectRunToEndAppliesOnce(board, fixture, users);
  }
}

TEST(UpcreditE2e, BadUserNumbersStopTheRunAndAFixedFileFinishesIt) {
  StopBoard fixture;
  const std::string users = UsersFileOf(fixture.users);
  // A negative user number halts; one past the end is a run-time error.
  for (int16_t bad : {int16_t{-7}, int16_t{4}}) {
    SCOPED_TRACE(bad);
    std::vector<Credit> credits = fixture.credits;
    credits.insert(credits.begin() + 2, Credit{bad, 9, 9});
    Board board(users, CreditFileOf(credits));
    PtyResult r = RunOnPty(board.Run());
    EXPECT_EQ(r.exit_code, bad < 0 ? 1 : 100) << r.Describe();
    EXPECT_EQ(board.Users(),
              WithTotals(users, CreditedTotals(fixture.users, {credits[0], credits[1]})));
    // The operator puts the record right (here: user 0, nothing to add).
    std::string fixed = board.Credits();
    fixed.replace(20, 6, CreditFileOf({{0, 0, 0}}).substr(0, 6));
    WriteFileBytes(board.credit_path, fixed);
    ExpectRunToEndAppliesOnce(board, fixture, users);
  }
}

// Ctrl-C and SIGTERM land wherever the run happens to be; a big credit
// file gives them time to land inside the loop.
TEST(UpcreditE2e, InterruptedRunsAndARunToTheEndCreditEachOnce) {
  std::vector<TestUser> users = NumberedUsers(300);
  std::vector<Credit> credits;
  for (int i = 0; i < 30000; ++i)
    credits.push_back({static_cast<int16_t>((i * 7) % 300), static_cast<int16_t>(i % 50),
                       static_cast<int16_t>(1 + i % 3)});
  const std::string before = UsersFileOf(users);
  struct Stop {
    std::string keys;
    int signal;
    int after_ms;
  };
  const Stop stops[] = {{"\x03", 0, 0}, {"", SIGTERM, 10}, {"\x03", 0, 60}, {"", SIGTERM, 120}};
  auto one = [&](const Stop& stop) {
    Board board(before, CreditFileOf(credits));
    PtyRun run = board.Run();
    run.steps = {{"Working", stop.after_ms, stop.keys, stop.signal}};
    PtyResult r = RunOnPty(run);
    SCOPED_TRACE(stop.keys.empty() ? "SIGTERM" : "Ctrl-C");
    SCOPED_TRACE(stop.after_ms);
    const std::string marked = board.Credits();
    size_t applied = 0;
    if (r.exit_code == 255) {
      // "^C" where the cursor stood, inside the banner.
      EXPECT_NE(r.screen.Dump().find("^C"), std::string::npos) << r.screen.Dump();
      EXPECT_EQ(marked.size(), credits.size() * 10);
      for (size_t i = 0; i + 10 <= marked.size(); i += 10)
        applied += marked.compare(i + 6, 4, "UCOK") == 0;
    } else {
      // The run was quicker than the stop.
      EXPECT_EQ(r.exit_code, 0) << r.Describe();
    }
    PtyResult again = RunOnPty(board.Run());
    EXPECT_EQ(again.exit_code, 0) << again.Describe();
    EXPECT_EQ(board.Users(), WithTotals(before, CreditedTotals(users, credits)));
    EXPECT_EQ(board.Credits(), "");
    // Stopped inside the loop: some credits applied, some not.
    return applied > 0 && applied < credits.size();
  };
  std::vector<std::future<bool>> runs;
  for (const Stop& stop : stops) runs.push_back(std::async(std::launch::async, one, stop));
  int stopped = 0;
  for (auto& f : runs) stopped += f.get();
  EXPECT_GT(stopped, 0) << "no stop landed inside the crediting loop";
}

uint32_t MarkOf(const char (&bytes)[5]) {
  uint32_t mark;
  std::memcpy(&mark, bytes, 4);
  return mark;
}

// Killed once user 37's record write of credit 1 was done, before its
// applied mark; then the board adds a file to user 37.  No reading of the
// announced write fits the record, so the rerun cannot tell whether the
// credit is in it: it halts naming the user and the credit and writes
// nothing.  The sysop finds the credit in the totals, marks it applied as
// the README says, and the next run finishes without adding it again.
TEST(UpcreditE2e, AUserRecordTheBoardChangedAfterAStopHaltsTheRerun) {
  if (!HaveStrace()) GTEST_SKIP() << "strace not installed";
  std::vector<TestUser> users = NumberedUsers(40);
  std::vector<Credit> credits = {{5, 30, 3}, {37, 14, 2}};
  Board board(UsersFileOf(users), CreditFileOf(credits));
  const std::string before = board.Users();
  // The credit file's writes: credit 0's pending mark, credit 1's with
  // credit 0's applied mark, credit 1's applied mark.  Killed at the third.
  PtyRun killed = board.Run();
  killed.prefix = StraceFault({board.credit_path}, "pwrite64", 3, "signal=SIGKILL");
  PtyResult k = RunOnPty(killed);
  ASSERT_NE(k.exit_code, 0) << k.Describe();
  ASSERT_EQ(board.Users(), WithTotals(before, CreditedTotals(users, credits)));
  ASSERT_EQ(board.Credits().substr(6, 4), "UCOK");

  std::vector<Totals> changed = CreditedTotals(users, credits);
  changed[37].files += 1;
  changed[37].kb += 250;
  WriteFileBytes(board.users_path, WithTotals(before, changed));
  const std::string users_changed = board.Users(), credits_stopped = board.Credits();
  PtyResult r = RunOnPty(board.Run());
  ExpectHalt(r, "Cannot tell if credit 1 of user 37 is applied");
  EXPECT_EQ(r.screen.Text(3, 11, 22), "Working...............");
  EXPECT_EQ(board.Users(), users_changed);
  EXPECT_EQ(board.Credits(), credits_stopped);

  // The sysop's mark, as the README gives it (k=1 applied).
  const std::string mark = "cd " + board.root.path() +
                           "/SF/WORK && k=1 && printf UCOK | dd of=UPTALLY.DAT bs=1 "
                           "seek=$((10*k+6)) conv=notrunc 2>/dev/null";
  ASSERT_EQ(system(mark.c_str()), 0);
  PtyResult again = RunOnPty(board.Run());
  EXPECT_EQ(again.exit_code, 0) << again.Describe();
  EXPECT_EQ(board.Users(), users_changed);
  EXPECT_EQ(board.Credits(), "");
}

// Marks no run writes, read as they always were (those that read applied
// are passed over, the others applied), are counted: the finished screen
// says so on row 12, the closing block in its usual place.
TEST(UpcreditE2e, CreditsPassedOverAndForeignMarksAreCountedAtTheEnd) {
  std::vector<TestUser> users = NumberedUsers(4);
  std::vector<Credit> credits = {{1, 5, 1, MarkOf("UCOK")},        // applied by an earlier run
                                 {2, 7, 1, MarkOf("UC\xff\xff")},  // reads applied
                                 {3, 9, 1, MarkOf("\x80\x80OK")},  // reads applied
                                 {0, 4, 1, MarkOf("DONE")},        // reads fresh
                                 {2, 6, 1}};
  Board board(UsersFileOf(users), CreditFileOf(credits));
  const std::string before = board.Users();
  PtyResult r = RunOnPty(board.Run());
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  const VtScreen& s = r.screen;
  EXPECT_EQ(s.Row(11), "Finished Updating SFUSERS.DAT");
  EXPECT_EQ(s.Row(12), "Passed over 3 credits marked applied; 3 credits had foreign marks.");
  EXPECT_EQ(s.At(1, 12).fg, kVtLightGrey);
  EXPECT_EQ(s.At(1, 12).bg, kVtBlack);
  ExpectClosingBlockFrom(s, 13);
  EXPECT_EQ(board.Users(), WithTotals(before, CreditedTotals(users, {credits[3], credits[4]})));
  EXPECT_EQ(board.Credits(), "");

  // Without a terminal, the same line in the report, then the work done.
  Board batch(UsersFileOf(users), CreditFileOf(credits));
  PtyRun run = batch.Run();
  run.no_tty = true;
  PtyResult b = RunOnPty(run);
  EXPECT_EQ(b.exit_code, 0) << b.Describe();
  EXPECT_EQ(b.err,
            "Finished Updating SFUSERS.DAT\n"
            "Passed over 3 credits marked applied; 3 credits had foreign marks.\n"
            "Thanks for using UPCREDIT\n"
            "Applied 2 credits (2 files, 10 Kb) to 2 users.\n");
}

// The report of a run without a terminal ends with what it applied, so
// the cron log shows each night's work; a halted run says how far it got
// before its halt, as does the rerun of one whose credit marks were done.
TEST(UpcreditE2e, WithoutATerminalTheReportEndsWithWhatWasApplied) {
  std::vector<Credit> night;
  for (int i = 0; i < 37; ++i) night.push_back({static_cast<int16_t>(i % 12), 500, 3});
  night.back() = {11, 204, 4};
  uint32_t applied = MarkOf("UCOK");
  struct Case {
    const char* what;
    std::vector<Credit> credits;
    int exit_code;
    std::string err;
  } cases[] = {
      {"a night's credits", night, 0,
       "Finished Updating SFUSERS.DAT\nThanks for using UPCREDIT\n"
       "Applied 37 credits (112 files, 18,204 Kb) to 12 users.\n"},
      {"one credit",
       {{3, 14, 1}},
       0,
       "Finished Updating SFUSERS.DAT\nThanks for using UPCREDIT\n"
       "Applied 1 credit (1 file, 14 Kb) to 1 user.\n"},
      {"nothing to do",
       {},
       0,
       "Nothing To Do.....\nThanks for using UPCREDIT\nApplied no credits.\n"},
      {"every credit applied before",
       {{1, 5, 1, applied}},
       0,
       "Finished Updating SFUSERS.DAT\n"
       "Passed over 1 credit marked applied; no credit had a foreign mark.\n"
       "Thanks for using UPCREDIT\nApplied no credits.\n"},
      {"halted at a bad credit",
       {{1, 5, 1}, {2, -6, -1}, {-4, 1, 1}, {2, 1, 1}},
       1,
       "Invalid UPTALLY File\nHalting!!!\nApplied 2 credits (0 files, -1 Kb) to 2 users.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board(UsersFileOf(NumberedUsers(12)), CreditFileOf(c.credits));
    PtyRun run = board.Run();
    run.no_tty = true;
    PtyResult r = RunOnPty(run);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.Describe();
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
