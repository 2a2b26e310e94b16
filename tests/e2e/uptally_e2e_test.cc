// uptally as the operator sees it: the real program on a pseudo-terminal,
// its screen read back through a terminal emulator, the board's files
// compared byte for byte afterwards, exit codes and bells.
//
// The clock is faketime's: "-f" with an absolute time freezes it, so every
// entry of a run carries 05-17-94 and 09:05:03.  The monotonic clock stays
// real, or the program's start-up wait would never end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board_files/record_builders.h"
#include "tests/e2e/frame_texts.h"
#include "tests/support/board_runs.h"
#include "tests/support/converter_cases.h"
#include "tests/support/pty_run.h"
#include "tests/support/test_util.h"

using namespace test_support;

namespace {

// DOS paths as the program gets them on its command line. RunUptally points DOSDRIVE_C at the
// board's root, so C:\SF\GAMES\SFFILES.BBS is the host file SF/GAMES/SFFILES.BBS below it. The
// program's messages show the DOS form, while the Board methods take the host form.
const std::string kListingArg = "C:\\SF\\GAMES\\SFFILES.BBS";
const std::string kLogArg = "C:\\RECV\\BIMODEM.LOG";
const std::string kFooDesc = "Foo game, version 2";
const std::string kBarDesc = "Bar utilities";
const std::string kCallersBefore = "Caller 12 on line 1\r\n";

// A board on drive C: C:\SF with CALLERS.TMP and WORK\SFWHOSON.DAT (user
// 37), C:\SF\GAMES for the listing, and the log of the typical session in
// C:\RECV.
class Board {
 public:
  // Neither the listing nor UPTALLY.DAT is made here, so finding one of them after a run means the
  // program wrote it. The log starts with a record of kind 'S', which must not show up in the
  // listing, the notes or the totals.
  Board() {
    Write("SF/CALLERS.TMP", kCallersBefore);
    Write("SF/WORK/SFWHOSON.DAT", WhosOnFile(37, 0x01020304, 2));
    std::filesystem::create_directories(dir_.path() + "/SF/GAMES");
    Write("RECV/BIMODEM.LOG",
          LogOf({
              LogRecordBuilder().Kind('S').Path("C:\\SEND\\NEWS.TXT").Size(4000).Build(),
              ReceivedFile("C:\\RECV\\FOO.ZIP", 12345, kFooDesc),
              ReceivedFile("C:\\RECV\\BAR.ARC", 2600, kBarDesc),
          }));
  }

  // Joins the path without any case folding, so Read and Has check the exact case of a name on
  // disk as well as its contents.
  std::string Host(const std::string& relative) const { return dir_.path() + "/" + relative; }
  // The method is const because only the files change, not the object, which lets setup functions
  // and runs share a const Board. Parent directories are left to the helpers it calls: the
  // constructor writes SF/CALLERS.TMP without having made SF.
  void Write(const std::string& relative, const std::string& bytes) const {
    WriteFileBytes(dir_.File(relative), bytes);
  }
  std::string Read(const std::string& relative) const { return ReadFileBytes(Host(relative)); }
  bool Has(const std::string& relative) const { return FileExists(Host(relative)); }
  void Remove(const std::string& relative) const { std::filesystem::remove(Host(relative)); }
  const std::string& root() const { return dir_.path(); }

 private:
  // One directory per Board. Tests that loop over cases build a new Board in each turn, so files
  // written by one case cannot reach the next.
  TempDir dir_;
};

// The defaults give the ordinary run. Tests name only what differs, as in {.as_nobody = true};
// such initializers must follow the order of declaration, so keep that in mind when adding or
// moving fields.
struct Options {
  // True sets SFPATH to C:\SF. False removes the variable from the run's environment, so a value
  // set where the tests are started cannot leak in.
  bool sfpath = true;
  std::vector<std::string> env = {};  // added to the run's environment
  bool as_nobody = false;
  std::vector<std::string> wrapper = {};  // put in front of everything else
};

// The usual command line with its two flags.
std::vector<std::string> Args(const std::string& log_flag = "Y",
                              const std::string& credit_flag = "Y") {
  // The order is the program's own: log, listing, call-log flag, credit flag. The test with log
  // and listing swapped depends on the first two places.
  return {kLogArg, kListingArg, log_flag, credit_flag};
}

// Runs the program once on the board and waits for it. The checks in here hold for any run,
// whatever its exit code: no harness error, no timeout, and only expected control characters in
// the raw output. They are EXPECTs, so the caller still gets the result and can go on to compare
// screen and files.
PtyResult RunUptally(const Board& board, const std::vector<std::string>& args,
                     Options options = {}) {
  PtyRun run;
  run.prefix = options.wrapper;
  if (options.as_nobody) {
    std::vector<std::string> nobody = AsNobody();
    // Goes behind the wrapper, so the command line reads wrapper, change of user, program. A
    // wrapper therefore still runs with the rights of the test itself.
    run.prefix.insert(run.prefix.end(), nobody.begin(), nobody.end());
  }
  run.argv = {UPTALLY_BIN};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  // Assigned, not appended, so it has to come before the other additions to env. The extra
  // variables of a test follow it and SFPATH comes last.
  run.env = {"DOSDRIVE_C=" + board.root()};
  run.env.insert(run.env.end(), options.env.begin(), options.env.end());
  FreezeClock(run, "1994-05-17 09:05:03");
  if (options.sfpath)
    run.env.push_back("SFPATH=C:\\SF");
  else
    run.unset_env = {"SFPATH"};
  // The board's root is the current directory, which is where a listing named without a path ends
  // up and where the board files are looked for when SFPATH is unset.
  run.cwd = board.root();
  run.timeout_ms = 20000;
  PtyResult result = RunOnPty(run);
  EXPECT_EQ(result.error, "");
  EXPECT_FALSE(result.timed_out) << result.Describe();
  std::string bad;
  EXPECT_TRUE(HasOnlyExpectedControls(result.raw, &bad)) << bad;
  return result;
}

// Name and size share the first 21 columns, the name at the left and the size at the right: 7
// letters, 8 blanks and "12,345" here, 7, 9 and 5 in BarLine. Two blanks, the date and two more
// blanks put the description at column 34.
std::string FooLine() {
  return "FOO.ZIP        12,345  05-17-94  " + DescriptionField(kFooDesc) + "\r\n";
}
std::string BarLine() {
  return "BAR.ARC         2,600  05-17-94  " + DescriptionField(kBarDesc) + "\r\n";
}
// A call-log note is two lines, the second with the description indented by ten blanks instead of
// eight. Unlike the listing line it carries the time and not the size or the date.
std::string FooNote() {
  return "        Uploaded FOO.ZIP at 09:05:03\r\n          " + DescriptionField(kFooDesc) + "\r\n";
}
std::string BarNote() {
  return "        Uploaded BAR.ARC at 09:05:03\r\n          " + DescriptionField(kBarDesc) + "\r\n";
}

// Rows 10 on: what the message row, the halting lines and the closing
// block show, one string per row.
std::vector<std::string> LowerRows(const VtScreen& screen, int last = 25) {
  // Index 0 is row 10, so row n is found at n - 10. The expected lists must have exactly last - 9
  // entries, blank rows included: 10 for row 19, 5 for row 14.
  std::vector<std::string> rows;
  for (int row = 10; row <= last; ++row) rows.push_back(screen.Row(row));
  return rows;
}

TEST(UptallyRun, TypicalSessionFillsListingCallLogAndCreditFile) {
  Board board;
  PtyResult r = RunUptally(board, Args());
  ASSERT_EQ(r.exit_code, 0) << r.Describe();
  const VtScreen& s = r.screen;

  // A copy, because the shared banner holds the zero counters that other tests compare with. Index
  // 3 is screen row 4 and index 5 is row 6. Both texts are 19 characters long, and the replacement
  // must be too, or the rest of the row would shift.
  std::vector<std::string> banner = frame_texts::kUptallyBanner;
  banner[3].replace(banner[3].find("Uploaded Kb       0"), 19, "Uploaded Kb      14");
  banner[5].replace(banner[5].find("Qty of Files      0"), 19, "Qty of Files      2");
  for (int row = 1; row <= 9; ++row) EXPECT_EQ(s.Row(row), banner[row - 1]) << row;
  for (int row = 1; row <= 9; ++row) {
    // Sample columns across the banner, which ends at column 61. Column 62 below is the first one
    // outside and must not have taken on the banner's colours.
    for (int col : {1, 20, 39, 54, 59, 61}) {
      EXPECT_EQ(s.At(col, row).fg, 15) << col << "," << row;
      EXPECT_EQ(s.At(col, row).bg, 1) << col << "," << row;
    }
    // Right of the banner the cleared screen keeps its attribute.
    EXPECT_EQ(s.At(62, row).bg, 0);
    EXPECT_EQ(s.At(62, row).fg, 7);
  }

  EXPECT_EQ(LowerRows(s, 19),
            (std::vector<std::string>{"", "Finished Writing C:\\SF\\GAMES\\SFFILES.BBS", "", "", "",
                                      "", "", "Thanks for using UPTALLY", "", ""}));
  EXPECT_EQ(s.At(1, 11).fg, 7);
  EXPECT_EQ(s.At(1, 11).bg, 0);
  EXPECT_EQ(s.At(1, 17).fg, 7);
  EXPECT_EQ(s.CursorCol(), 1);
  EXPECT_EQ(s.CursorRow(), 19);
  EXPECT_EQ(CountBells(r.raw), 0);
  EXPECT_EQ(r.out, "");

  EXPECT_EQ(board.Read("SF/GAMES/SFFILES.BBS"), FooLine() + BarLine());
  EXPECT_EQ(board.Read("SF/CALLERS.TMP"), kCallersBefore + FooNote() + BarNote());
  // User, Kb and number of files. Kb counts thousands of bytes with the remainder dropped: 12,345
  // + 2,600 = 14,945 gives 14, where rounding would give 15. The sent file of 4,000 bytes is not
  // in it.
  EXPECT_EQ(board.Read("SF/WORK/UPTALLY.DAT"), CreditBytes(37, 14, 2));
  // The who's-on file is only read: it must come out with the bytes the constructor gave it.
  EXPECT_EQ(board.Read("SF/WORK/SFWHOSON.DAT"), WhosOnFile(37, 0x01020304, 2));
}

TEST(UptallyRun, TooFewArgumentsShowTheUsageScreen) {
  Board board;
  PtyResult r = RunUptally(board, {kLogArg, kListingArg, "Y"});
  EXPECT_EQ(r.exit_code, 1) << r.Describe();
  const VtScreen& s = r.screen;
  for (int row = 1; row <= 9; ++row) EXPECT_EQ(s.Row(row), frame_texts::kUptallyBanner[row - 1]);
  EXPECT_EQ(s.Row(11), "  Too few arguments Supplied!!");
  EXPECT_EQ(s.At(3, 11).fg, 11);  // PC yellow
  // Rows 10 to 25 are 16 strings: a blank row, the message, the usage text and two blank rows. The
  // comparison can only hold while the usage text has 12 rows, which also puts the cursor on row
  // 24.
  std::vector<std::string> rows = {"", "  Too few arguments Supplied!!"};
  rows.insert(rows.end(), frame_texts::kUptallyUsage.begin(), frame_texts::kUptallyUsage.end());
  rows.insert(rows.end(), {"", ""});
  EXPECT_EQ(LowerRows(s, 25), rows);
  EXPECT_EQ(s.At(3, 12).fg, 7);
  EXPECT_EQ(CountBells(r.raw), 1);
  // The bell follows the first usage line.
  size_t bell = r.raw.find('\a');
  // The search runs backwards from the bell, so it succeeds only if the text starts before it. The
  // next check is the counterpart: searching from the start and from the bell gives the same
  // position only when the word does not occur before the bell.
  EXPECT_NE(r.raw.rfind("<SFUSERS>", bell), std::string::npos);
  EXPECT_EQ(r.raw.find("respectivley", 0), r.raw.find("respectivley", bell));
  EXPECT_EQ(s.CursorRow(), 24);
  EXPECT_EQ(board.Read("SF/CALLERS.TMP"), kCallersBefore);
  EXPECT_FALSE(board.Has("SF/GAMES/SFFILES.BBS"));
  EXPECT_FALSE(board.Has("SF/WORK/UPTALLY.DAT"));
}

TEST(UptallyRun, FifthArgumentIsIgnored) {
  Board board;
  PtyResult r = RunUptally(board, {kLogArg, kListingArg, "N", "N", "EXTRA"});
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_EQ(board.Read("SF/GAMES/SFFILES.BBS"), FooLine() + BarLine());
}

// Every halt of the opening steps: message on row 12, "Halting!!!" on row
// 13, the bell except for an invalid log, exit code 1, nothing written.
TEST(UptallyRun, HaltingMessages) {
  // setup changes a new Board before its snapshot is taken, so the snapshot holds the case's own
  // starting state. The arguments are spelled out where a case needs lower-case paths or other
  // files; the messages show those paths in upper case.
  struct Case {
    const char* what;
    std::function<void(const Board&)> setup;
    std::vector<std::string> args;
    std::string message;
    int bells;
  } cases[] = {
      {"no CALLERS.TMP, looked for before the log",
       [](const Board& b) {
         // Both files are removed so that the message tells the order of the checks. "LOG File" in
         // it means CALLERS.TMP; a missing transfer log would be reported by its path instead.
         b.Remove("SF/CALLERS.TMP");
         b.Remove("RECV/BIMODEM.LOG");
       },
       Args(), "LOG File not found!", 1},
      {"missing log, path upper-cased",
       [](const Board&) {},
       {"c:\\recv\\nope.log", kListingArg, "Y", "Y"},
       "Could not find C:\\RECV\\NOPE.LOG",
       1},
      {"empty log", [](const Board& b) { b.Write("RECV/BIMODEM.LOG", ""); }, Args(),
       "Invalid Datafile C:\\RECV\\BIMODEM.LOG", 0},
      {"log of 255 bytes",
       [](const Board& b) {
         // One byte less than the 256 of a whole record, so the file holds no complete record at
         // all.
         b.Write("RECV/BIMODEM.LOG", ReceivedFile("C:\\A.B", 1, "").substr(0, 255));
       },
       Args(), "Invalid Datafile C:\\RECV\\BIMODEM.LOG", 0},
      {"listing directory missing",
       [](const Board&) {},
       {kLogArg, "c:\\sf\\nodir\\sffiles.bbs", "Y", "Y"},
       "Could not create C:\\SF\\NODIR\\SFFILES.BBS",
       1},
      // The batch deletes the log after an exit code 0.
      {"log and listing swapped",
       [](const Board& b) {
         // A listing given in the log's place must not end in exit code 0, or the batch would
         // delete it as a finished log.
         b.Write("SF/GAMES/SFFILES.BBS", FooLine() + BarLine() + FooLine() + BarLine() + "\x1A");
       },
       {kListingArg, kLogArg, "Y", "Y"},
       "Invalid Datafile C:\\SF\\GAMES\\SFFILES.BBS",
       0},
      // Its Ctrl-Z (in the size) is not cut either.
      {"another log as the listing",
       [](const Board& b) {
         b.Write("RECV/NODE2.LOG", LogOf({ReceivedFile("C:\\RECV\\Z.ZIP", 0x1A1A, "z")}));
       },
       {kLogArg, "C:\\RECV\\NODE2.LOG", "Y", "Y"},
       "Could not create C:\\RECV\\NODE2.LOG",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    c.setup(board);
    // Taken after setup and before the run. Comparing the whole tree afterwards catches a created,
    // changed or removed file anywhere on the board, not just in the files the program is meant to
    // write.
    const auto before = Snapshot(board.root());
    PtyResult r = RunUptally(board, c.args);
    EXPECT_EQ(r.exit_code, 1) << r.Describe();
    EXPECT_EQ(LowerRows(r.screen, 14),
              (std::vector<std::string>{"", "", c.message, "Halting!!!", ""}))
        << r.screen.Dump();
    EXPECT_EQ(r.screen.At(1, 12).fg, 15);
    EXPECT_EQ(r.screen.At(1, 12).bg, 0);
    EXPECT_EQ(r.screen.CursorRow(), 14);
    EXPECT_EQ(CountBells(r.raw), c.bells);
    if (c.bells) {
      EXPECT_NE(r.raw.find("Halting!!!\a"), std::string::npos);
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Snapshot(board.root()), before);
  }
}

// Each shape of log and of listing in both places: refused before
// anything is written where its table row says, else run as ever (a
// listing keeps its bytes up to its end-of-file mark and gets the log's
// lines).
TEST(UptallyRun, LogsAndListingsAreToldApartBeforeAnythingIsWritten) {
  // One run in progress. The order of the members matters: they are destroyed from last to first,
  // and the future of a std::async call waits for its thread, so the run has ended before the
  // Board it uses goes away, even when the test leaves early.
  struct Started {
    std::string what;
    const FileShapeCase* c;
    bool as_log;
    std::unique_ptr<Board> board;
    std::map<std::string, std::string> before;
    std::future<PtyResult> result;
  };
  // Must outlive the runs and stay unchanged, since each Started keeps a pointer into it.
  const std::vector<FileShapeCase> cases = FileShapeCases();
  std::vector<Started> runs;
  for (const FileShapeCase& c : cases) {
    for (bool as_log : {true, false}) {
      Started s{std::string(c.what) + (as_log ? ", as the log" : ", as the listing"),
                &c,
                as_log,
                std::make_unique<Board>(),
                {},
                {}};
      s.board->Write(as_log ? "RECV/BIMODEM.LOG" : "SF/GAMES/SFFILES.BBS", c.bytes);
      s.before = Snapshot(s.board->root());
      const Board* board = s.board.get();
      // All runs are started before the first result is collected, so they overlap instead of
      // adding up their start-up waits. The snapshot has to be taken before this line, as the
      // program may write from here on. SCOPED_TRACE works per thread, so a failure inside
      // RunUptally here does not carry the case's name.
      s.result = std::async(std::launch::async, [board] { return RunUptally(*board, Args()); });
      runs.push_back(std::move(s));
    }
  }
  for (Started& s : runs) {
    SCOPED_TRACE(s.what);
    PtyResult r = s.result.get();
    if (s.as_log ? s.c->refused_as_log : s.c->refused_as_listing) {
      EXPECT_EQ(r.exit_code, 1) << r.Describe();
      EXPECT_EQ(r.screen.Row(12),
                s.as_log ? "Invalid Datafile " + kLogArg : "Could not create " + kListingArg)
          << r.screen.Dump();
      EXPECT_EQ(Snapshot(s.board->root()), s.before);
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    if (s.as_log) {
      EXPECT_EQ(s.board->Read("RECV/BIMODEM.LOG"), s.c->bytes);
    } else {
      std::string kept = s.c->bytes;
      // Only the last 128 bytes are searched, and the first mark among them counts. In a listing
      // of 200 bytes the search starts at offset 72; a mark at offset 10 would stay in the file as
      // ordinary text.
      size_t mark = kept.find('\x1A', kept.size() > 128 ? kept.size() - 128 : 0);
      if (mark != std::string::npos) kept.resize(mark);
      // A listing that ends inside a line gets its line end first.
      const std::string line_end = kept.empty() || kept.back() == '\n' ? ""
                                   : kept.back() == '\r'               ? "\n"
                                                                       : "\r\n";
      EXPECT_EQ(s.board->Read("SF/GAMES/SFFILES.BBS"), kept + line_end + FooLine() + BarLine());
    }
  }
}

// Root opens read-only files for writing, so this one runs as nobody.
TEST(UptallyRun, ReadOnlyCallersFileCannotBeWritten) {
  Board board;
  // Done apart from the loop, because the iterator yields what is inside the root but not the root
  // itself, and user nobody needs both to get at the files.
  std::filesystem::permissions(board.root(), std::filesystem::perms::all);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(board.root()))
    std::filesystem::permissions(
        entry.path(),
        entry.is_directory()
            ? std::filesystem::perms::all
            : std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                  std::filesystem::perms::others_read | std::filesystem::perms::others_write);
  // After the loop, which would otherwise make the file writable again. It is then the only file
  // on the board that cannot be written.
  chmod(board.Host("SF/CALLERS.TMP").c_str(), 0444);
  if (!NobodyCanRun(UPTALLY_BIN, board.Host("SF/CALLERS.TMP")))
    GTEST_SKIP() << "the program is out of reach of user nobody";
  PtyResult r = RunUptally(board, Args(), {.as_nobody = true});
  EXPECT_EQ(r.exit_code, 1) << r.Describe();
  EXPECT_EQ(LowerRows(r.screen, 14),
            (std::vector<std::string>{"", "", "Could not Write to LOG File!", "Halting!!!", ""}));
  EXPECT_EQ(CountBells(r.raw), 1);
  EXPECT_EQ(board.Read("SF/CALLERS.TMP"), kCallersBefore);
  EXPECT_FALSE(board.Has("SF/GAMES/SFFILES.BBS"));
}

// A flag is "Y" when its first character is y or Y.
TEST(UptallyRun, FlagsTable) {
  // In each row exactly one of the two flags counts as yes, so a program that mixed them up, or
  // let one stand for both, would fail. The listing is written whatever the flags say.
  struct Case {
    const char* log_flag;
    const char* credit_flag;
    bool noted, credited;
  } cases[] = {
      {"y", "n", true, false},   {"Y", "no", true, false},  {"yes", "x", true, false},
      {"YES", "1", true, false}, {"n", "Yx", false, true},  {"no", "y", false, true},
      {"x", "YES", false, true}, {"1", "yes", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.log_flag) + " " + c.credit_flag);
    Board board;
    PtyResult r = RunUptally(board, Args(c.log_flag, c.credit_flag));
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(board.Read("SF/GAMES/SFFILES.BBS"), FooLine() + BarLine());
    EXPECT_EQ(board.Read("SF/CALLERS.TMP"),
              kCallersBefore + (c.noted ? FooNote() + BarNote() : ""));
    EXPECT_EQ(board.Has("SF/WORK/UPTALLY.DAT"), c.credited);
    if (c.credited) {
      EXPECT_EQ(board.Read("SF/WORK/UPTALLY.DAT"), CreditBytes(37, 14, 2));
    }
  }
}

TEST(UptallyRun, LogFlagNNeverLooksForCallersFile) {
  Board board;
  // With the flag at Y the same board would halt with "LOG File not found!". Here the run must
  // finish, and it must not create the file either.
  board.Remove("SF/CALLERS.TMP");
  PtyResult r = RunUptally(board, Args("N", "Y"));
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_FALSE(board.Has("SF/CALLERS.TMP"));
  EXPECT_EQ(board.Read("SF/GAMES/SFFILES.BBS"), FooLine() + BarLine());
}

// Whole records only: a trailing piece of a record is never read.
TEST(UptallyRun, RecordCountEdges) {
  // A record is 256 bytes. The second log is 256 + 256 + 88 = 600 bytes, which makes two whole
  // records; the 88 letters left over must neither be listed nor refused as a bad log.
  const std::string one = ReceivedFile("C:\\RECV\\ONE.ZIP", 1000, "one");
  const std::string two = ReceivedFile("C:\\RECV\\TWO.ZIP", 2000, "two");
  struct Case {
    std::string log;
    std::string listing;
    int files;
  } cases[] = {
      {one, "ONE.ZIP         1,000  05-17-94  " + DescriptionField("one") + "\r\n", 1},
      {one + two + std::string(88, 'R'),
       "ONE.ZIP         1,000  05-17-94  " + DescriptionField("one") + "\r\n" +
           "TWO.ZIP         2,000  05-17-94  " + DescriptionField("two") + "\r\n",
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log.size());
    Board board;
    board.Write("RECV/BIMODEM.LOG", c.log);
    PtyResult r = RunUptally(board, Args("N", "Y"));
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(board.Read("SF/GAMES/SFFILES.BBS"), c.listing);
    EXPECT_EQ(r.screen.Text(54, 6, 6), "     " + std::to_string(c.files));
    // One file of 1,000 bytes is 1 Kb; with the second of 2,000 bytes it is 3 Kb.
    EXPECT_EQ(
        board.Read("SF/WORK/UPTALLY.DAT"),
        CreditBytes(37, static_cast<int16_t>(c.files == 1 ? 1 : 3), static_cast<int16_t>(c.files)));
  }
}

TEST(UptallyRun, LogWithoutReceivedFilesStillFinishesAndCredits) {
  Board board;
  // Neither record counts as a received file: the first is of kind 'S', and the second differs by
  // its Pad(0). Its 5,000 bytes would show as 5 Kb if it were counted. A credit record is still
  // written, with zeros for both totals.
  board.Write("RECV/BIMODEM.LOG", LogOf({LogRecordBuilder().Kind('S').Build(),
                                         LogRecordBuilder().Pad(0).Size(5000).Build()}));
  PtyResult r = RunUptally(board, Args());
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_EQ(r.screen.Row(11), "Finished Writing C:\\SF\\GAMES\\SFFILES.BBS");
  EXPECT_EQ(r.screen.Text(41, 4, 19), "Uploaded Kb       0");
  EXPECT_EQ(r.screen.Text(41, 6, 19), "Qty of Files      0");
  EXPECT_EQ(board.Read("SF/GAMES/SFFILES.BBS"), "");
  EXPECT_EQ(board.Read("SF/CALLERS.TMP"), kCallersBefore);
  EXPECT_EQ(board.Read("SF/WORK/UPTALLY.DAT"), CreditBytes(37, 0, 0));
}

// New lines go where an end-of-file mark among the last 128 bytes stood.
TEST(UptallyRun, EndOfFileMarkIsCutBeforeAppending) {
  const std::string old_line =
      "OLDFILE.ZIP      1,000  01-02-93  " + DescriptionField("old") + "\r\n";
  // The mark stands 203 bytes before the end, outside the last 128, so it must stay and the new
  // lines follow the whole text.
  const std::string far_mark = "\x1A" + std::string(200, '-') + "\r\n";
  struct Case {
    const char* what;
    std::string listing_before, listing_kept;
    std::string callers_before, callers_kept;
  } cases[] = {
      {"mark and text after it", old_line + "\x1A" + "junk after the mark", old_line,
       kCallersBefore + "\x1A", kCallersBefore},
      {"first of two marks", old_line + "\x1A\x1A", old_line, kCallersBefore + "\x1Ax\x1A",
       kCallersBefore},
      {"mark further back is kept", far_mark, far_mark, kCallersBefore, kCallersBefore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.Write("SF/GAMES/SFFILES.BBS", c.listing_before);
    board.Write("SF/CALLERS.TMP", c.callers_before);
    PtyResult r = RunUptally(board, Args());
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(board.Read("SF/GAMES/SFFILES.BBS"), c.listing_kept + FooLine() + BarLine());
    EXPECT_EQ(board.Read("SF/CALLERS.TMP"), c.callers_kept + FooNote() + BarNote());
  }
}

TEST(UptallyRun, UnlistedUploadsAreCountedAndNotedOnly) {
  Board board;
  // The description starts with a single backslash, doubled here for C++. That keeps the file out
  // of the listing, but it still gets its note, backslash included, and its share of the totals:
  // 40,000 + 12,345 bytes make 52 Kb in 2 files.
  board.Write("RECV/BIMODEM.LOG",
              LogOf({ReceivedFile("C:\\RECV\\SECRET.ZIP", 40000, "\\for the sysop only"),
                     ReceivedFile("C:\\RECV\\FOO.ZIP", 12345, kFooDesc)}));
  PtyResult r = RunUptally(board, Args());
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_EQ(r.screen.Text(54, 4, 6), "    52");
  EXPECT_EQ(r.screen.Text(54, 6, 6), "     2");
  EXPECT_EQ(board.Read("SF/GAMES/SFFILES.BBS"), FooLine());
  EXPECT_EQ(board.Read("SF/CALLERS.TMP"),
            kCallersBefore + "        Uploaded SECRET.ZIP at 09:05:03\r\n          " +
                DescriptionField("\\for the sysop only") + "\r\n" + FooNote());
  EXPECT_EQ(board.Read("SF/WORK/UPTALLY.DAT"), CreditBytes(37, 52, 2));
}

// Bare names, size texts and the w arithmetic as the listing shows them,
// with the bytes a name or description may hold.
TEST(UptallyRun, ListingLinesForEveryShapeOfRecord) {
  const std::vector<ListingCase> cases = ListingCases();
  const std::string d = DescriptionField(kListingCaseDescription);
  std::vector<std::string> records;
  std::string listing, notes;
  for (const ListingCase& c : cases) {
    records.push_back(c.record);
    listing += c.head + "  05-17-94  " + d + "\r\n";
    notes += "        Uploaded " + c.name + " at 09:05:03\r\n          " + d + "\r\n";
  }
  // A description with line ends, an end-of-file mark and a zero byte.
  records.push_back(ReceivedFile("C:\\RECV\\DESC.ZIP", 10,
                                 std::string("one\r\ntwo\x1A"
                                             "three\0four\xB0",
                                             20)));
  // Carriage return, line feed and the end-of-file mark each become one blank, so the length stays
  // 20. The zero byte and 0xB0 are handed on as they are.
  std::string desc = DescriptionField(std::string("one  two three\0four\xB0", 20));
  listing += "DESC.ZIP           10  05-17-94  " + desc + "\r\n";
  notes += "        Uploaded DESC.ZIP at 09:05:03\r\n          " + desc + "\r\n";

  Board board;
  board.Write("RECV/BIMODEM.LOG", LogOf(records));
  PtyResult r = RunUptally(board, Args());
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_EQ(board.Read("SF/GAMES/SFFILES.BBS"), listing);
  EXPECT_EQ(board.Read("SF/CALLERS.TMP"), kCallersBefore + notes);
  char listed[8];
  // Right-aligned in six columns like the counter on the screen. The one added is the DESC.ZIP
  // record, which is not part of the shared cases.
  std::snprintf(listed, sizeof listed, "%6zu", cases.size() + 1);
  EXPECT_EQ(r.screen.Text(54, 6, 6), listed);
}

TEST(UptallyRun, MissingListingIsCreated) {
  Board board;
  ASSERT_FALSE(board.Has("SF/GAMES/SFFILES.BBS"));
  PtyResult r = RunUptally(board, {kLogArg, "c:\\sf\\games\\sffiles.bbs", "N", "N"});
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  // The name is created as the upper-cased argument gives it.
  EXPECT_EQ(board.Read("SF/GAMES/SFFILES.BBS"), FooLine() + BarLine());
  EXPECT_EQ(r.screen.Row(11), "Finished Writing C:\\SF\\GAMES\\SFFILES.BBS");
}

TEST(UptallyRun, ExistingLowerCaseFilesAreFound) {
  Board board;
  // The arguments stay in upper case while directory and file are in lower case on disk. Reading
  // back through the lower-case path shows that the existing file was appended to.
  std::filesystem::rename(board.Host("SF/GAMES"), board.Host("SF/games"));
  board.Write("SF/games/sffiles.bbs", "");
  PtyResult r = RunUptally(board, Args("N", "N"));
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_EQ(board.Read("SF/games/sffiles.bbs"), FooLine() + BarLine());
}

TEST(UptallyRun, WithoutSfpathTheBoardFilesAreInTheCurrentDirectory) {
  Board board;
  board.Write("CALLERS.TMP", "here\r\n");
  // User 5 here and user 37 in SF/WORK tell which of the two files was read. Without SFPATH there
  // is no WORK directory in the path: UPTALLY.DAT also lands directly in the current directory.
  board.Write("SFWHOSON.DAT", WhosOnFile(5));
  PtyResult r = RunUptally(board, {"c:\\recv\\bimodem.log", "c:\\sf\\games\\sffiles.bbs", "y", "y"},
                           {.sfpath = false});
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_EQ(board.Read("CALLERS.TMP"), "here\r\n" + FooNote() + BarNote());
  EXPECT_EQ(board.Read("UPTALLY.DAT"), CreditBytes(5, 14, 2));
  EXPECT_EQ(board.Read("SF/CALLERS.TMP"), kCallersBefore);
  EXPECT_FALSE(board.Has("SF/WORK/UPTALLY.DAT"));
}

TEST(UptallyRun, CreditFilePositions) {
  for (const CreditFileCase& c : CreditFileCases()) {
    SCOPED_TRACE(c.what);
    Board board;
    if (c.exists) board.Write("SF/WORK/UPTALLY.DAT", c.before);
    PtyResult r = RunUptally(board, Args("N", "Y"));
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(board.Read("SF/WORK/UPTALLY.DAT"), c.after);
  }
}

// The who's-on file is needed even with the credit flag at N, and it is looked for only after the
// transfers are done. Exit code 1 therefore does not mean an untouched board here: listing and
// notes are already complete, and row 11 still shows the working line.
TEST(UptallyRun, MissingWhosOnHaltsAfterTheListingEvenWithoutCredit) {
  Board board;
  board.Remove("SF/WORK/SFWHOSON.DAT");
  PtyResult r = RunUptally(board, Args("Y", "N"));
  EXPECT_EQ(r.exit_code, 1) << r.Describe();
  EXPECT_EQ(LowerRows(r.screen, 14),
            (std::vector<std::string>{"", "  Working...............", "SFWHOSON.DAT not found!",
                                      "Halting!!!", ""}));
  EXPECT_EQ(CountBells(r.raw), 1);
  EXPECT_NE(r.raw.find("Halting!!!\a"), std::string::npos);
  EXPECT_EQ(r.screen.Text(54, 4, 6), "    14");
  EXPECT_EQ(board.Read("SF/GAMES/SFFILES.BBS"), FooLine() + BarLine());
  EXPECT_EQ(board.Read("SF/CALLERS.TMP"), kCallersBefore + FooNote() + BarNote());
  EXPECT_FALSE(board.Has("SF/WORK/UPTALLY.DAT"));
}

TEST(UptallyRun, ShortWhosOnFileIsARuntimeErrorStop) {
  Board board;
  // Three bytes are too few for the read to succeed. Unlike a missing file this gives no
  // "Halting!!!" and no bell: the error text is expected in r.out, not on the screen, and its
  // number is also the exit code.
  board.Write("SF/WORK/SFWHOSON.DAT", WhosOnFile(37).substr(0, 3));
  PtyResult r = RunUptally(board, Args());
  EXPECT_EQ(r.exit_code, 100) << r.Describe();
  EXPECT_EQ(r.out, "Runtime error 100 at 0004:0004.\r\n");
  EXPECT_EQ(CountBells(r.raw), 0);
  EXPECT_EQ(LowerRows(r.screen, 13),
            (std::vector<std::string>{"", "  Working...............", "", ""}));
  EXPECT_EQ(board.Read("SF/GAMES/SFFILES.BBS"), FooLine() + BarLine());
  EXPECT_EQ(board.Read("SF/CALLERS.TMP"), kCallersBefore + FooNote() + BarNote());
  EXPECT_FALSE(board.Has("SF/WORK/UPTALLY.DAT"));
}

// Through the bridge the caller is the session's: the snapshot UPTALLY_WHOSON
// names (user 5) is credited while the live SFWHOSON.DAT names the next
// caller (37).  A snapshot cut short names nobody: the run halts before
// anything is written, so the held log can be finished once it is remade.
TEST(UptallyRun, CallerComesFromTheSessionsSnapshot) {
  Board board;
  board.Write("RECV/H1_00.WHO", WhosOnFile(5));
  Options snapshot{.env = {"UPTALLY_WHOSON=C:\\RECV\\H1_00.WHO"}};
  PtyResult r = RunUptally(board, Args(), snapshot);
  ASSERT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_EQ(board.Read("SF/GAMES/SFFILES.BBS"), FooLine() + BarLine());
  EXPECT_EQ(board.Read("SF/WORK/UPTALLY.DAT"), CreditBytes(5, 14, 2));

  // An empty snapshot and one cut inside its data. The same damage to the live file stops the run
  // with error 100 after the listing is written; a snapshot has to be refused before that, as the
  // unchanged tree shows.
  for (const std::string& cut : {std::string(), WhosOnFile(5).substr(0, 5)}) {
    Board short_copy;
    short_copy.Write("RECV/H1_00.WHO", cut);
    std::map<std::string, std::string> before = Snapshot(short_copy.root());
    PtyResult halted = RunUptally(short_copy, Args(), snapshot);
    ExpectHalt(halted, "SFWHOSON.DAT is incomplete!");
    EXPECT_EQ(Snapshot(short_copy.root()), before) << cut.size() << " bytes";
  }

  // The live SFWHOSON.DAT is present on this board, so the halt also shows that a missing snapshot
  // is not replaced by the live file, which would credit the wrong caller.
  Board missing;
  std::map<std::string, std::string> before = Snapshot(missing.root());
  ExpectHalt(RunUptally(missing, Args(), snapshot), "SFWHOSON.DAT not found!");
  EXPECT_EQ(Snapshot(missing.root()), before);
}

// Totals past 32767 are carried by several records for the same user.
TEST(UptallyRun, LargeTotalsAreSplitOverCreditRecords) {
  Board board;
  // 40,000,000 + 30,000,999 bytes make 70,000 Kb. The credit file takes 16-bit numbers, so this
  // becomes 32,767 + 32,767 + 4,466. The file count of 2 stands only in the first record, or
  // adding up the records would count the files more than once.
  board.Write("RECV/BIMODEM.LOG", LogOf({ReceivedFile("C:\\RECV\\HUGE.ISO", 40000000, "big"),
                                         ReceivedFile("C:\\RECV\\MORE.ISO", 30000999, "big")}));
  PtyResult r = RunUptally(board, Args("N", "Y"));
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_EQ(r.screen.Text(54, 4, 6), " 70000");
  EXPECT_EQ(board.Read("SF/WORK/UPTALLY.DAT"),
            CreditBytes(37, 32767, 2) + CreditBytes(37, 32767, 0) + CreditBytes(37, 4466, 0));
}

// The log is read to its last record, past 32,767 records, and past
// 65,535, where a count kept in 16 bits would come to 0 or 1.
TEST(UptallyRun, LongLogIsReadToTheEnd) {
  for (size_t count : {32769, 65536, 65537}) {
    SCOPED_TRACE(count);
    // Zero bytes make up the records in between, and these do not count as received files. With
    // the only two uploads first and last, a record count that wrapped around or turned negative
    // would lose LAST.ZIP. Both replacements are 256 bytes for 256, so the record boundaries stay
    // in place.
    std::string log(count * 256, '\0');
    log.replace(0, 256, ReceivedFile("C:\\RECV\\FIRST.ZIP", 1000, "first"));
    log.replace((count - 1) * 256, 256, ReceivedFile("C:\\RECV\\LAST.ZIP", 2000, "last"));
    Board board;
    board.Write("RECV/BIMODEM.LOG", log);
    PtyResult r = RunUptally(board, Args("N", "Y"));
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(board.Read("SF/GAMES/SFFILES.BBS"),
              "FIRST.ZIP       1,000  05-17-94  " + DescriptionField("first") + "\r\n" +
                  "LAST.ZIP        2,000  05-17-94  " + DescriptionField("last") + "\r\n");
    EXPECT_EQ(board.Read("SF/WORK/UPTALLY.DAT"), CreditBytes(37, 3, 2));
    EXPECT_EQ(r.screen.Text(54, 6, 6), "     2");
  }
}

// A listing path shorter than the working line: the rest of row 11 is
// cleared, so no dots of "Working..............." are left after it.
TEST(UptallyRun, ShortListingPathClearsTheRestOfTheWorkingLine) {
  Board board;
  // The name has no drive or directory, so the listing is created in the run's current directory,
  // the board's root, under its upper-cased name.
  PtyResult r = RunUptally(board, {kLogArg, "x.bbs", "N", "N"});
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_EQ(r.screen.Row(11), "Finished Writing X.BBS") << r.screen.Dump();
  EXPECT_EQ(r.screen.Row(12), "");
  EXPECT_EQ(board.Read("X.BBS"), FooLine() + BarLine());
}

TEST(UptallyRun, LongListingPathWrapsTheFinishedLine) {
  Board board;
  // Chosen to pass the 80 columns of the screen: "Finished Writing " is 17 characters and the path
  // 79, 96 together, so 16 go on to row 12. The closing block moves down with it, the thanks from
  // row 17 to 18 and the cursor from row 19 to 20.
  const std::string name = std::string(63, 'L') + ".BBS";  // 12 + 67 = 79 characters
  const std::string listing = "C:\\SF\\GAMES\\" + name;
  ASSERT_EQ(listing.size(), 79u);
  PtyResult r = RunUptally(board, {kLogArg, listing, "N", "N"});
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  const std::string finished = "Finished Writing " + listing;
  EXPECT_EQ(LowerRows(r.screen, 20),
            (std::vector<std::string>{"", finished.substr(0, 80), finished.substr(80), "", "", "",
                                      "", "", "Thanks for using UPTALLY", "", ""}));
  EXPECT_EQ(r.screen.CursorRow(), 20);
  EXPECT_EQ(board.Read("SF/GAMES/" + name), FooLine() + BarLine());
}

// A full disk under the listing: the write that fails stops the run and
// leaves no part of it in the listing; the call-log notes handed over
// before it still reach their file, each whole.  An entry's note is
// written before its listing line, and the listing's buffer is written
// out at the end of the second line.
TEST(UptallyRun, FullDiskStopsTheRunWithError101) {
  // Mounting needs rights that the test may not have, so a harmless command is tried in a mount
  // namespace of its own first.
  if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no mount namespace can be made here";
  Board board;
  // The listing's directory on a tmpfs with no room left, for this run only.
  const std::string games = board.Host("SF/GAMES");
  std::filesystem::create_directories(games);
  Options full;
  // The mount lives in the run's own namespace and is private, so it does not appear on the host.
  // sh takes the directory as $0 and the rest of the command line as "$@". dd is expected to fail
  // once the 16k are used up, so its status is ignored. The exec leaves the program as the process
  // whose exit code is seen, and 97 marks a failed mount.
  full.wrapper = {"unshare",
                  "-m",
                  "--propagation",
                  "private",
                  "sh",
                  "-c",
                  "mount -t tmpfs -o size=16k tmpfs \"$0\" || exit 97\n"
                  "dd if=/dev/zero of=\"$0/FILLER\" bs=4096 >/dev/null 2>&1\n"
                  "exec \"$@\"",
                  games};
  PtyResult r = RunUptally(board, Args(), full);
  EXPECT_EQ(r.exit_code, 101) << r.Describe();
  EXPECT_EQ(r.out, "Runtime error 101 at 0002:0005.\r\n");
  EXPECT_EQ(CountBells(r.raw), 0);
  EXPECT_EQ(LowerRows(r.screen, 13),
            (std::vector<std::string>{"", "  Working...............", "", ""}));
  // The counters of both files, and the cursor where they end.
  EXPECT_EQ(r.screen.Text(41, 4, 19), "Uploaded Kb      14");
  EXPECT_EQ(r.screen.Text(41, 6, 19), "Qty of Files      2");
  EXPECT_EQ(r.screen.CursorCol(), 60);
  EXPECT_EQ(r.screen.CursorRow(), 6);
  EXPECT_EQ(board.Read("SF/CALLERS.TMP"), kCallersBefore + FooNote() + BarNote());
  EXPECT_FALSE(board.Has("SF/WORK/UPTALLY.DAT"));
}

}  // namespace
