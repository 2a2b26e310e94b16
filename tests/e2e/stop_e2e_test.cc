// How a stopped run ends.  Ctrl-C in the start-up wait ends the run at
// once; the screen drawn before a Ctrl-C reaches the terminal even when
// nobody was reading it; and without a terminal the report of a run
// stopped by Ctrl-Break or SIGTERM ends with a line saying how far it got,
// which the files bear out.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <regex>

#include "tests/support/board_runs.h"

using namespace test_support;

namespace {

// The report's last line.
std::string LastLine(const std::string& report) {
  if (report.empty() || report.back() != '\n') return "(no line end) " + report;
  const size_t start = report.rfind('\n', report.size() - 2);
  return report.substr(start == std::string::npos ? 0 : start + 1,
                       report.size() - 1 - (start == std::string::npos ? 0 : start + 1));
}

size_t CountLines(const std::string& text) {
  size_t lines = 0;
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2))
    ++lines;
  return lines;
}

PtyRun WithoutTerminal(PtyRun run) {
  run.no_tty = true;
  run.timeout_ms = 20000;
  return run;
}

TEST(StartUpWait, CtrlCInItEndsTheRunAtOnce) {
  // The wait is 500 ms; a stop that was slept through would take the rest.
  const struct {
    const char* what;
    std::string keys;
    int signal;
  } stops[] = {{"Ctrl-C", "\x03", 0}, {"SIGINT", "", SIGINT}, {"SIGTERM", "", SIGTERM}};
  long slowest = 0;
  for (const auto& stop : stops) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string(stop.what) + ", round " + std::to_string(round));
      ConverterBoard b;
      PtyRun::Step in_the_wait{"", 0, stop.keys, stop.signal};
      in_the_wait.until = InItsStartUpWait;
      PtyResult r = RunOn(b.dir.path(), UPTALLY_BIN, kConverterArguments, {}, {in_the_wait});
      ASSERT_EQ(r.steps_done, 1) << r.Describe();
      EXPECT_EQ(r.exit_code, 255) << r.Describe();
      EXPECT_LT(r.last_step_to_exit_ms, 200) << "the stop waited for the end of the wait";
      EXPECT_EQ(r.raw.find("UPTALLY"), std::string::npos) << "the banner came first";
      slowest = std::max(slowest, r.last_step_to_exit_ms);
    }
  }
  RecordProperty("slowest_end_ms", static_cast<int>(slowest));
}

TEST(StartUpWait, ACtrlCJustBeforeItsSleepIsNotSleptThrough) {
  ConverterBoard b;
  PtyRun run = BoardRun(b.dir.path(), UPTALLY_BIN, kConverterArguments);
  run.env.push_back("LD_PRELOAD=" BREAK_BEFORE_SLEEP_LIB);
  run.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  const auto start = std::chrono::steady_clock::now();
  PtyResult r = RunOnPty(run);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  EXPECT_EQ(r.exit_code, 255) << r.Describe();
  EXPECT_EQ(r.raw.find("UPTALLY"), std::string::npos) << "the banner came first";
  EXPECT_LT(took, 300) << "the rest of the 500 ms wait was slept";
}

TEST(StopKeepsTheScreen, OutputQueuedOnAnUnreadTerminalSurvivesCtrlC) {
  // Nobody reads the terminal while the run paints its banner and then
  // waits for the listing, which another run holds; each SIGCONT (as after
  // Ctrl-Z and fg) makes it draw the whole screen again, until more is
  // queued than the pty's own buffer holds.  Then Ctrl-C: Linux throws
  // queued output away unless the run's terminal modes keep it.
  ConverterBoard clean_board;
  PtyResult clean = RunOn(clean_board.dir.path(), UPTALLY_BIN, kConverterArguments);
  ASSERT_EQ(clean.exit_code, 0) << clean.Describe();

  ConverterBoard b;
  HeldLock held(b.Path(kListing));
  PtyRun run = BoardRun(b.dir.path(), UPTALLY_BIN, kConverterArguments);
  run.unread_until_exit = true;
  // Nothing on the screen can be waited for: each step waits until the run
  // has written a whole screen more than when the step before fired (the
  // first picture, then the redraw that step asked for), so no two
  // SIGCONTs come while one redraw is pending.  Only the terminal is
  // written to while the run waits for the lock.
  const int kRedraws = 12;
  constexpr uint64_t kLeastScreen = 512;  // a whole screen is more, a line less
  auto written_at_last_step = std::make_shared<uint64_t>(0);
  auto after_a_screen_more = [written_at_last_step](pid_t pid, int) {
    const uint64_t written = BytesWrittenBy(pid);
    if (written < *written_at_last_step + kLeastScreen) return false;
    *written_at_last_step = written;
    return true;
  };
  for (int i = 0; i < kRedraws; ++i) {
    PtyRun::Step redraw{"", 0, "", SIGCONT};
    redraw.until = after_a_screen_more;
    run.steps.push_back(redraw);
  }
  PtyRun::Step ctrl_c{"", 0, "\x03"};
  ctrl_c.until = after_a_screen_more;
  run.steps.push_back(ctrl_c);
  PtyResult r = RunOnPty(run);
  ASSERT_EQ(r.steps_done, kRedraws + 1) << r.Describe();
  EXPECT_EQ(r.exit_code, 255) << r.Describe();
  // The first picture and every redraw, each from a clear screen.
  size_t clears = 0;
  for (size_t at = r.raw.find("\x1b[2J"); at != std::string::npos;
       at = r.raw.find("\x1b[2J", at + 1))
    ++clears;
  EXPECT_EQ(clears, static_cast<size_t>(1 + kRedraws)) << r.raw.size() << " bytes came";
  EXPECT_GT(r.raw.size(), 8192u) << "too little queued to show the fault";
  // The banner as a clean run paints it, its counters still at 0, and ^C
  // on the message row, after the line of the wait once that has shown
  // (a second into it).
  for (int row = 1; row <= 9; ++row)
    EXPECT_EQ(r.screen.Text(1, row, 40), clean.screen.Text(1, row, 40))
        << "banner row " << row << " lost\n"
        << r.screen.Dump();
  EXPECT_EQ(r.screen.Text(41, 4, 19), "Uploaded Kb       0") << r.screen.Dump();
  EXPECT_EQ(r.screen.Text(41, 6, 19), "Qty of Files      0") << r.screen.Dump();
  const std::string stop_row = r.screen.Row(11);
  EXPECT_TRUE(stop_row == "^C" ||
              stop_row == "  Waiting for C:\\SFFILES.BBS, in use by another run^C")
      << r.screen.Dump();
  EXPECT_EQ(r.raw.find("Stopped"), std::string::npos) << "the stop line is for the report only";
  EXPECT_EQ(r.after.c_lflag, r.before.c_lflag);
}

// ---------------------------------------------------------------------------
// The report without a terminal after a stop

TEST(StopReport, ConverterSaysHowFarItGot) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  std::string log;
  const int kRecords = 2000;
  for (int i = 0; i < kRecords; ++i)
    log += ReceivedFile("C:\\RECV\\F" + std::to_string(10000 + i) + ".ZIP", 5000 + i,
                        "Upload " + std::to_string(i));

  {
    SCOPED_TRACE("SIGTERM in the start-up wait");
    ConverterBoard b;
    const auto before = Snapshot(b.dir.path());
    PtyRun run = WithoutTerminal(BoardRun(b.dir.path(), UPTALLY_BIN, kConverterArguments));
    run.steps = {{"", 0, "", SIGTERM}};
    run.steps[0].until = InItsStartUpWait;
    PtyResult r = RunOnPty(run);
    EXPECT_EQ(r.exit_code, 255) << r.Describe();
    EXPECT_EQ(r.err, "Stopped before the pass: no line and no credit written.\n");
    EXPECT_EQ(Snapshot(b.dir.path()), before);
  }
  const struct {
    int when;
    const char* stop;
  } in_the_pass[] = {{3, "SIGTERM"}, {40, "SIGINT"}, {200, "SIGTERM"}};
  for (const auto& [when, stop] : in_the_pass) {
    SCOPED_TRACE(std::string(stop) + " at the listing's write " + std::to_string(when));
    ConverterBoard b;
    WriteFileBytes(b.Path(kLog), log);
    const std::string credits = ReadFileBytes(b.Path(kCredits));
    PtyRun run = WithoutTerminal(BoardRun(b.dir.path(), UPTALLY_BIN, kConverterArguments));
    run.prefix = StraceFault({b.Path(kListing)}, "write", when, std::string("signal=") + stop);
    PtyResult r = RunOnPty(run);
    EXPECT_EQ(r.exit_code, 255) << r.Describe();
    // Every line the listing received from this run is counted, and every
    // record before the one it stopped at gave one.
    const size_t listed = CountLines(ReadFileBytes(b.Path(kListing))) - 1;
    EXPECT_GT(listed, 0u);
    EXPECT_LT(listed, static_cast<size_t>(kRecords));
    EXPECT_EQ(LastLine(r.err), "Stopped in the pass at log record " + std::to_string(listed + 1) +
                                   " of " + std::to_string(kRecords) + ": " +
                                   std::to_string(listed) + " files listed, no credit written.")
        << r.err;
    EXPECT_NE(r.err.find("  Working..............."), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(b.Path(kCredits)), credits);
  }
  {
    SCOPED_TRACE("SIGTERM while UPTALLY.DAT is held by another run");
    ConverterBoard b;
    const std::string credits = ReadFileBytes(b.Path(kCredits));
    HeldLock held(b.Path(kCredits));
    PtyRun run = WithoutTerminal(BoardRun(b.dir.path(), UPTALLY_BIN, kConverterArguments));
    run.steps = {{"Waiting for", 0, "", SIGTERM}};
    PtyResult r = RunOnPty(run);
    EXPECT_EQ(r.exit_code, 255) << r.Describe();
    // The board's log has four received files, one of them unlisted.
    EXPECT_EQ(LastLine(r.err), "Stopped after the pass: all 3 files listed, no credit written.");
    EXPECT_EQ(CountLines(ReadFileBytes(b.Path(kListing))), 4u);
    EXPECT_EQ(ReadFileBytes(b.Path(kCredits)), credits);
  }
  for (const char* flag : {"Y", "N"}) {
    SCOPED_TRACE(std::string("SIGTERM once the listing is closed, credit flag ") + flag);
    ConverterBoard b;
    const std::string credits = ReadFileBytes(b.Path(kCredits));
    PtyRun run = WithoutTerminal(
        BoardRun(b.dir.path(), UPTALLY_BIN, {"C:\\LOG.DAT", "C:\\SFFILES.BBS", "Y", flag}));
    // The last screen write, "Finished Writing", honours it.
    run.prefix = StraceFault({b.Path(kListing)}, "close", 1, "signal=SIGTERM");
    PtyResult r = RunOnPty(run);
    EXPECT_EQ(r.exit_code, 255) << r.Describe();
    EXPECT_EQ(LastLine(r.err),
              std::string("Stopped at the end: all 3 files listed") +
                  (flag[0] == 'Y' ? " and the credit written." : ", no credit asked for."));
    EXPECT_EQ(ReadFileBytes(b.Path(kCredits)).size(), credits.size() + (flag[0] == 'Y' ? 10 : 0));
  }
}

TEST(StopReport, UpdaterSaysHowManyCreditsItApplied) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  std::vector<Credit> credits;
  for (int i = 0; i < 300; ++i)
    credits.push_back({static_cast<int16_t>(i % 3), static_cast<int16_t>(i % 50 + 1), 1});
  {
    SCOPED_TRACE("SIGTERM in the start-up wait");
    UpdaterBoard b(credits);
    PtyRun run = WithoutTerminal(BoardRun(b.dir.path(), UPCREDIT_BIN, {}));
    run.steps = {{"", 0, "", SIGTERM}};
    run.steps[0].until = InItsStartUpWait;
    PtyResult r = RunOnPty(run);
    EXPECT_EQ(r.exit_code, 255) << r.Describe();
    EXPECT_EQ(r.err, "Stopped before any credit was applied.\n");
    EXPECT_EQ(b.Users(), b.UsersAfter(0));
  }
  const std::regex applied(R"(Stopped after (\d+) of 300 credits applied; the next run applies )"
                           R"(the rest\.)");
  // The run's writes of the user file, counted: the first, one half way
  // and the last.
  int writes = 0;
  {
    UpdaterBoard b(credits);
    TempDir scratch;
    const std::string log = scratch.File("strace.log");
    PtyRun run = WithoutTerminal(BoardRun(b.dir.path(), UPCREDIT_BIN, {}));
    run.prefix = {"strace", "-f", "-o", log, "-P", b.Path(kUsers), "-e", "trace=pwrite64"};
    ASSERT_EQ(RunOnPty(run).exit_code, 0);
    const std::string trace = ReadFileBytes(log);
    for (size_t at = trace.find("pwrite64("); at != std::string::npos;
         at = trace.find("pwrite64(", at + 1))
      ++writes;
    ASSERT_GT(writes, 2);
  }
  for (int when : {1, writes / 2, writes}) {
    SCOPED_TRACE("SIGTERM at the user file's write " + std::to_string(when));
    UpdaterBoard b(credits);
    PtyRun run = WithoutTerminal(BoardRun(b.dir.path(), UPCREDIT_BIN, {}));
    run.prefix = StraceFault({b.Path(kUsers)}, "pwrite64", when, "signal=SIGTERM");
    PtyResult r = RunOnPty(run);
    EXPECT_EQ(r.exit_code, 255) << r.Describe();
    std::smatch m;
    const std::string last = LastLine(r.err);
    ASSERT_TRUE(std::regex_match(last, m, applied)) << r.err;
    // The count is what SFUSERS.DAT holds, and the next run does the rest.
    const size_t count = std::stoul(m[1]);
    EXPECT_GT(count, 0u);
    EXPECT_EQ(b.Users(), b.UsersAfter(count)) << "the first " << count << " credits, no more";
    PtyResult rest = RunOnPty(WithoutTerminal(BoardRun(b.dir.path(), UPCREDIT_BIN, {})));
    EXPECT_EQ(rest.exit_code, 0) << rest.Describe();
    EXPECT_EQ(b.Users(), b.UsersAfter(credits.size()));
  }
  {
    SCOPED_TRACE("SIGTERM once the credit file is emptied");
    UpdaterBoard b(credits);
    PtyRun run = WithoutTerminal(BoardRun(b.dir.path(), UPCREDIT_BIN, {}));
    run.prefix = StraceFault({b.Path(kCredits)}, "ftruncate", 1, "signal=SIGTERM");
    PtyResult r = RunOnPty(run);
    EXPECT_EQ(r.exit_code, 255) << r.Describe();
    EXPECT_EQ(LastLine(r.err),
              "Stopped at the end: all 300 credits applied and UPTALLY.DAT emptied.");
    EXPECT_EQ(b.CreditFile(), "");
    EXPECT_EQ(b.Users(), b.UsersAfter(credits.size()));
  }
}

TEST(StopReport, NothingToDoIsReported) {
  UpdaterBoard b(std::vector<Credit>{});
  PtyResult r = RunOnPty(WithoutTerminal(BoardRun(b.dir.path(), UPCREDIT_BIN, {})));
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_EQ(r.err, "Nothing To Do.....\nThanks for using UPCREDIT\nApplied no credits.\n");
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  // Stopped after it, at the closing block.
  PtyRun run = WithoutTerminal(BoardRun(b.dir.path(), UPCREDIT_BIN, {}));
  run.prefix = StraceFault({b.Path(kCredits)}, "ftruncate", 1, "signal=SIGTERM");
  PtyResult stopped = RunOnPty(run);
  EXPECT_EQ(stopped.exit_code, 255) << stopped.Describe();
  EXPECT_EQ(stopped.err,
            "Nothing To Do.....\n^C\nApplied no credits.\nStopped with no credit to apply.\n");
}

}  // namespace
