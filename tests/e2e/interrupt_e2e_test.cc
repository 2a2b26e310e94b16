// Long runs of both programs stopped at random moments: Ctrl-C and SIGTERM
// end the run with exit code 255 and the terminal's modes as they were; a
// SIGKILL from outside, however often, loses and doubles no credit once a
// run is let through to the end.  A hang-up only takes the screen away,
// signals ignored at start stay ignored, Ctrl-S holds the run at its next
// screen update, and Ctrl-Z hands the terminal back until `fg`.
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <sstream>

#include "tests/support/board_runs.h"

using namespace test_support;

namespace {

struct Stop {
  const char* what;
  std::string keys;
  int signal;
};
const Stop kStops[] = {{"Ctrl-C", "\x03", 0}, {"SIGTERM", "", SIGTERM}};

// The moments, in ms after the working line shows; seeded so a failure
// can be replayed.
std::vector<int> Moments(unsigned seed, int count, int up_to_ms) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, up_to_ms);
  std::vector<int> moments;
  for (int i = 0; i < count; ++i) moments.push_back(pick(random));
  return moments;
}

void ExpectModesRestored(const PtyResult& r) {
  EXPECT_EQ(r.after.c_lflag, r.before.c_lflag);
  EXPECT_EQ(r.after.c_iflag, r.before.c_iflag);
  EXPECT_EQ(r.after.c_oflag, r.before.c_oflag);
}

// A converter board whose log holds `records` received files.
std::unique_ptr<ConverterBoard> BigConverterBoard(const std::string& log) {
  auto b = std::make_unique<ConverterBoard>();
  WriteFileBytes(b->Path("LOG.DAT"), log);
  return b;
}

std::string BigLog(int records) {
  std::string log;
  log.reserve(static_cast<size_t>(records) * 256);
  for (int i = 0; i < records; ++i)
    log += ReceivedFile("C:\\RECV\\F" + std::to_string(100000 + i) + ".ZIP", 1000 * i + 7,
                        "Upload number " + std::to_string(i));
  return log;
}

// Whether `text` (digits masked) is a run of whole lines from the start of
// `whole` (digits masked).
void ExpectWholeLinesOf(const std::string& text, const std::string& whole, const char* name) {
  SCOPED_TRACE(name);
  std::string have = DigitsMasked(text), want = DigitsMasked(whole);
  EXPECT_EQ(want.substr(0, have.size()), have) << "not a prefix of a clean run's file";
  EXPECT_EQ(have.substr(have.size() - 2), "\r\n") << "ends inside a line";
}

TEST(Interrupts, ConverterStoppedAnywhereKeepsWholeLinesAndRestoresTheTerminal) {
  const std::string log = BigLog(60000);
  auto clean = BigConverterBoard(log);
  PtyResult reference = RunOn(clean->dir.path(), UPTALLY_BIN, kConverterArguments, {}, {});
  ASSERT_EQ(reference.exit_code, 0) << reference.Describe();
  const std::string full_listing = ReadFileBytes(clean->Path(kListing));
  const std::string full_callers = ReadFileBytes(clean->Path(kCallers));

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  int inside = 0;
  std::vector<int> moments = Moments(seed, 3, 400);
  for (const Stop& stop : kStops) {
    for (int moment : moments) {
      SCOPED_TRACE(std::string(stop.what) + " " + std::to_string(moment) + " ms into the pass");
      auto b = BigConverterBoard(log);
      const std::string credits = ReadFileBytes(b->Path(kCredits));
      const std::string listing_before = ReadFileBytes(b->Path(kListing));
      PtyResult r = RunOn(b->dir.path(), UPTALLY_BIN, kConverterArguments, {},
                          {{"Working", moment, stop.keys, stop.signal}});
      EXPECT_EQ(r.term_signal, 0) << r.Describe();
      ExpectModesRestored(r);
      std::string offending;
      EXPECT_TRUE(HasOnlyExpectedControls(r.raw, &offending)) << offending;
      const std::string listing = ReadFileBytes(b->Path(kListing));
      if (r.exit_code == 0) continue;  // the run was quicker than the stop
      ASSERT_EQ(r.exit_code, 255) << r.Describe();
      EXPECT_NE(r.screen.Dump().find("^C"), std::string::npos) << r.screen.Dump();
      ExpectWholeLinesOf(listing, full_listing, kListing);
      ExpectWholeLinesOf(ReadFileBytes(b->Path(kCallers)), full_callers, kCallers);
      // The credit is appended after the pass, or not at all.
      if (listing.size() < full_listing.size()) {
        EXPECT_EQ(ReadFileBytes(b->Path(kCredits)), credits);
        // The screen counts the files whose lines were written.
        const auto lines = std::count(listing.begin(), listing.end(), '\n') -
                           std::count(listing_before.begin(), listing_before.end(), '\n');
        EXPECT_EQ(std::stol(r.screen.Text(54, 6, 6)), lines) << r.screen.Dump();
        ++inside;
      }
    }
  }
  RecordProperty("stops_inside_the_pass", inside);
  EXPECT_GT(inside, 0) << "no stop landed inside the record pass";
}

TEST(Interrupts, UpdaterKilledAnywhereThenRunToTheEndCreditsEachOnce) {
  std::vector<Credit> credits;
  for (int i = 0; i < 20000; ++i)
    credits.push_back({static_cast<int16_t>((i * 11) % 3), static_cast<int16_t>(i % 40),
                       static_cast<int16_t>(i % 4)});
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::vector<int> moments = Moments(seed, 9, 300);
  int stopped_inside = 0;
  for (size_t round = 0; round < 3; ++round) {
    UpdaterBoard b(credits);
    // Three stops in a row on the same board, then a run to the end.
    for (size_t k = 0; k < 3; ++k) {
      int moment = moments[round * 3 + k];
      bool kill = (round + k) % 2 == 0;
      SCOPED_TRACE(std::string(kill ? "SIGKILL" : "SIGTERM") + " at " + std::to_string(moment));
      PtyResult r = RunOn(b.dir.path(), UPCREDIT_BIN, {}, {},
                          {{"Working", moment, "", kill ? SIGKILL : SIGTERM}});
      if (r.exit_code == 0) break;  // finished before the stop
      if (kill) {
        EXPECT_EQ(r.term_signal, SIGKILL) << r.Describe();
      } else {
        EXPECT_EQ(r.exit_code, 255) << r.Describe();
        ExpectModesRestored(r);
      }
      if (!b.CreditFile().empty()) ++stopped_inside;
    }
    PtyResult last = RunOn(b.dir.path(), UPCREDIT_BIN, {});
    EXPECT_EQ(last.exit_code, 0) << last.Describe();
    EXPECT_EQ(b.Users(), b.UsersAfter(credits.size())) << "a credit was lost or applied twice";
    EXPECT_EQ(b.CreditFile(), "");
  }
  RecordProperty("stops_before_the_end", stopped_inside);
  EXPECT_GT(stopped_inside, 0) << "no stop landed before the end of a run";
}

// `text` with every date ("05-17-26  ") and time (" at 09:05:03\r\n") of
// the clock masked; WithoutClock's regular expressions take seconds
// on files of 60,000 lines.
std::string ClockMasked(std::string text) {
  auto masks = [&](size_t at, const char* pattern) {
    for (size_t i = 0; pattern[i]; ++i) {
      if (at + i >= text.size()) return false;
      const char c = text[at + i];
      if (pattern[i] == '9' ? (c < '0' || c > '9') : c != pattern[i]) return false;
    }
    for (size_t i = 0; pattern[i]; ++i)
      if (pattern[i] == '9') text[at + i] = '#';
    return true;
  };
  for (size_t at = 0; at < text.size(); ++at)
    if (masks(at, "99-99-99  ") || masks(at, " at 99:99:99\r\n")) at += 9;
  return text;
}

// What a converter board holds at the end of a run, the clock masked.
struct ConverterFiles {
  std::string raw_listing, listing, callers, credits;
  explicit ConverterFiles(const ConverterBoard& b)
      : raw_listing(ReadFileBytes(b.Path(kListing))),
        listing(ClockMasked(raw_listing)),
        callers(ClockMasked(ReadFileBytes(b.Path(kCallers)))),
        credits(ReadFileBytes(b.Path(kCredits))) {}
  bool operator==(const ConverterFiles& o) const {
    return listing == o.listing && callers == o.callers && credits == o.credits;
  }
};

// Cell by cell, colours included, and the cursor.
void ExpectSameScreen(const VtScreen& have, const VtScreen& want) {
  int mismatches = 0;
  for (int row = 1; row <= want.Rows(); ++row)
    for (int column = 1; column <= want.Cols(); ++column) {
      const VtScreen::Cell a = have.At(column, row), b = want.At(column, row);
      if (a.text == b.text && a.fg == b.fg && a.bg == b.bg) continue;
      if (++mismatches <= 5)
        ADD_FAILURE() << "cell " << column << "," << row << ": '" << a.text << "' " << a.fg << "/"
                      << a.bg << ", a clean run shows '" << b.text << "' " << b.fg << "/" << b.bg;
    }
  EXPECT_EQ(have.CursorCol(), want.CursorCol());
  EXPECT_EQ(have.CursorRow(), want.CursorRow());
  if (mismatches) ADD_FAILURE() << have.Dump();
}

// A log whose pass is long enough (a quarter of a second and more) for a
// key or a signal sent when the working line shows to land inside it; the
// sanitizer build runs three times slower and needs fewer records.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kPassRecords = 20000;
#else
constexpr int kPassRecords = 60000;
#endif
const std::string& PassLog() {
  static const std::string log = BigLog(kPassRecords);
  return log;
}

// Clean runs of the converter on the big board: its files and its report
// without a terminal, and its screen on one.
struct CleanBatchRun {
  ConverterFiles files;
  std::string report;
};
const CleanBatchRun& CleanConverterFiles() {
  static const CleanBatchRun* clean = [] {
    auto b = BigConverterBoard(PassLog());
    PtyRun run = BoardRun(b->dir.path(), UPTALLY_BIN, kConverterArguments);
    run.no_tty = true;
    PtyResult r = RunOnPty(run);
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    return new CleanBatchRun{ConverterFiles(*b), r.err};
  }();
  return *clean;
}
const VtScreen& CleanConverterScreen() {
  static const VtScreen* screen = [] {
    auto b = BigConverterBoard(PassLog());
    PtyResult r = RunOn(b->dir.path(), UPTALLY_BIN, kConverterArguments);
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    return new VtScreen(r.screen);
  }();
  return *screen;
}

TEST(HangUps, TheRunCarriesOnWithoutItsScreenAndEndsAsItsOwn) {
  const CleanBatchRun& clean = CleanConverterFiles();
  ASSERT_NE(clean.report.find("Finished Writing C:\\SFFILES.BBS"), std::string::npos)
      << clean.report;
  // In the start-up wait: once the run sleeps in it.  Mid-pass: the run
  // stops itself after its 100th write to a file, the line goes (a hang-up
  // continues the run), or SIGHUP comes and the run is let go on.
  const PtyRun::Step go_on = {"", 0, "", SIGCONT};
  struct Case {
    const char* what;
    std::vector<std::string> prefix;
    const char* cue;
    std::vector<PtyRun::Step> steps;
  } cases[] = {
      {"line dropped in the start-up wait",
       {},
       "",
       {{"", 0, "", 0, true, nullptr, InItsStartUpWait}}},
      {"line dropped in the start-up wait under nohup",
       {"nohup"},
       "",
       {{"", 0, "", 0, true, nullptr, InItsStartUpWait}}},
      {"line dropped mid-pass", {}, "write:100", {{"", 0, "", 0, true, nullptr, StoppedAtItsCue}}},
      {"SIGHUP mid-pass",
       {},
       "write:100",
       {{"", 0, "", SIGHUP, false, nullptr, StoppedAtItsCue}, go_on}},
  };
  const std::string& log = PassLog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = BigConverterBoard(log);
    PtyRun run = BoardRun(b->dir.path(), UPTALLY_BIN, kConverterArguments);
    run.prefix = c.prefix;
    if (*c.cue != '\0') StopAtCue(run, c.cue);
    run.steps = c.steps;
    PtyResult r = RunOnPty(run);
    ASSERT_FALSE(r.timed_out) << r.Describe();
    ASSERT_EQ(r.steps_done, static_cast<int>(c.steps.size())) << r.Describe();
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    // The screen went with the line, before the end of the pass.
    EXPECT_EQ(r.raw.find("Finished"), std::string::npos) << r.screen.Dump();
    EXPECT_TRUE(ConverterFiles(*b) == clean.files) << "the files differ from a clean run's";
    // nohup says first that it ignores the terminal's input.
    EXPECT_TRUE(
        r.err.size() >= clean.report.size() &&
        r.err.compare(r.err.size() - clean.report.size(), std::string::npos, clean.report) == 0)
        << "stderr: " << r.err << "\na run without a terminal reports: " << clean.report;
    if (!c.steps[0].hang_up) ExpectModesRestored(r);
  }
}

TEST(HangUps, UpdaterAppliesEveryCredit) {
  std::vector<Credit> credits;
  for (int i = 0; i < 20000; ++i)
    credits.push_back({static_cast<int16_t>(i % 3), static_cast<int16_t>(i % 40), 1});
  UpdaterBoard b(credits);
  PtyResult r = RunOn(b.dir.path(), UPCREDIT_BIN, {}, {}, {{"Working", 0, "", 0, true}});
  ASSERT_EQ(r.steps_done, 1) << r.Describe();
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_EQ(r.raw.find("Finished"), std::string::npos) << "the hang-up came after the pass";
  EXPECT_TRUE(b.Users() == b.UsersAfter(credits.size())) << "a credit was lost or applied twice";
  EXPECT_EQ(b.CreditFile().size(), 0u);
  EXPECT_NE(r.err.find("Finished Updating SFUSERS.DAT"), std::string::npos) << r.err;
}

TEST(Signals, IgnoredWhenTheRunStartsStayIgnored) {
  // What nohup, or `&` in a script, leaves behind for the program.
  const CleanBatchRun& clean = CleanConverterFiles();
  struct Case {
    const char* trap;
    std::string keys;
    int signal;
  } cases[] = {
      {"HUP", "", SIGHUP},
      {"INT", "\x03", 0},
      {"TERM", "", SIGTERM},
  };
  const std::string& log = PassLog();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("SIG") + c.trap + " ignored" +
                 (c.keys.empty() ? "" : ", Ctrl-C typed"));
    auto b = BigConverterBoard(log);
    PtyRun run = BoardRun(b->dir.path(), UPTALLY_BIN, kConverterArguments);
    run.prefix = {"bash", "-c", std::string("trap '' ") + c.trap + "; exec \"$0\" \"$@\""};
    // Mid-pass: stopped after its 100th write to a file, given the stop,
    // and let go on.
    StopAtCue(run, "write:100");
    run.steps = {{"", 0, c.keys, c.signal, false, nullptr, StoppedAtItsCue}, {"", 0, "", SIGCONT}};
    PtyResult r = RunOnPty(run);
    ASSERT_FALSE(r.timed_out) << r.Describe();
    ASSERT_EQ(r.steps_done, 2) << r.Describe();
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(r.raw.substr(0, r.step_offsets[0]).find("Finished"), std::string::npos)
        << "the signal came after the end";
    ExpectSameScreen(r.screen, CleanConverterScreen());
    EXPECT_TRUE(ConverterFiles(*b) == clean.files) << "the files differ from a clean run's";
    ExpectModesRestored(r);
  }
}

// What a test can see of a run that Ctrl-S holds: stopped by the cue of
// its preloaded helper (StoppedByItsCue), and whether the keys typed have
// reached it.
bool KeysWaiting(int slave) {
  int waiting = 0;
  return ioctl(slave, FIONREAD, &waiting) == 0 && waiting > 0;
}

TEST(Signals, CtrlSHoldsTheRunAtItsNextScreenUpdate) {
  // The run is stopped at a known point (in the start-up wait, or just after
  // a write in the pass), Ctrl-S is typed and reaches the terminal's queue,
  // and the run goes on: at its next screen update it takes the key and
  // holds, its files as they were, until Ctrl-Q or a stop.
  const CleanBatchRun& clean = CleanConverterFiles();
  const PtyRun::Step ctrl_s = {"", 0, "\x13", 0, false, nullptr, StoppedAtItsCue};
  const PtyRun::Step go_on = {
      "", 0, "", SIGCONT, false, nullptr, [](pid_t, int slave) { return KeysWaiting(slave); }};
  // The key has gone from the queue: the run took it, and holds.
  const auto held = [](pid_t, int slave) { return !KeysWaiting(slave); };
  struct Case {
    const char* what;
    const char* cue;
    PtyRun::Step then;
    int exit_code;
  } cases[] = {
      {"SIGTERM, held in the start-up wait",
       "sleep",
       {"", 0, "", SIGTERM, false, nullptr, held},
       255},
      {"SIGTERM, held mid-pass", "write:100", {"", 0, "", SIGTERM, false, nullptr, held}, 255},
      {"Ctrl-C, held mid-pass", "write:100", {"", 0, "\x03", 0, false, nullptr, held}, 255},
      {"Ctrl-Q, held mid-pass", "write:100", {"", 0, "\x11", 0, false, nullptr, held}, 0},
      // A hang-up takes the screen away and the run goes on.
      {"SIGHUP, held mid-pass", "write:100", {"", 0, "", SIGHUP, false, nullptr, held}, 0},
      {"line dropped, held mid-pass", "write:100", {"", 0, "", 0, true, nullptr, held}, 0},
  };
  const std::string& log = PassLog();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto b = BigConverterBoard(log);
    const auto before = Snapshot(b->dir.path());
    PtyRun run = BoardRun(b->dir.path(), UPTALLY_BIN, kConverterArguments);
    StopAtCue(run, c.cue);
    run.steps = {ctrl_s, go_on, c.then};
    PtyResult r = RunOnPty(run);
    ASSERT_FALSE(r.timed_out) << r.Describe();
    ASSERT_EQ(r.steps_done, 3) << r.Describe();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.Describe();
    if (!c.then.hang_up) ExpectModesRestored(r);
    const std::string held_output = r.raw.substr(0, r.step_offsets[2]);
    EXPECT_EQ(held_output.find("Finished"), std::string::npos) << "the run was not held";
    if (c.exit_code == 0) {
      EXPECT_TRUE(ConverterFiles(*b) == clean.files) << "the files differ from a clean run's";
      if (!c.then.hang_up && c.then.signal == 0) ExpectSameScreen(r.screen, CleanConverterScreen());
    } else if (std::string(c.cue) == "sleep") {
      EXPECT_EQ(Snapshot(b->dir.path()), before) << "the run went past its start-up";
      EXPECT_EQ(r.raw.find("UPTALLY"), std::string::npos) << "the banner was drawn";
    } else {
      const std::string listing = ReadFileBytes(b->Path(kListing));
      EXPECT_LT(listing.size(), clean.files.raw_listing.size()) << "the pass was not held";
      ExpectWholeLinesOf(listing, clean.files.raw_listing, kListing);
    }
  }
}

TEST(Signals, CtrlZGivesTheTerminalBackAndFgRedrawsTheScreen) {
  // A job-control shell: the program stops on Ctrl-Z, the shell records
  // the terminal's modes, then continues it with `fg`.
  const CleanBatchRun& clean = CleanConverterFiles();
  auto b = BigConverterBoard(PassLog());
  const std::string modes_file = b->Path("stty.txt");
  PtyRun run = BoardRun(b->dir.path(), UPTALLY_BIN, kConverterArguments);
  run.stdout_to_pty = true;
  run.prefix = {"bash", "-c", "set -m; \"$0\" \"$@\"; stty -a >" + modes_file + "; fg >/dev/null"};
  run.steps = {{"Working", 0, "\x1a"}};
  PtyResult r = RunOnPty(run);
  ASSERT_EQ(r.steps_done, 1) << r.Describe();
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  ASSERT_NE(r.raw.find("Stopped"), std::string::npos) << "the program did not stop\n"
                                                      << r.Describe();
  EXPECT_LT(r.raw.find("Stopped"), r.raw.find("Finished")) << "stopped after the pass";
  // While stopped the shell had the modes it gave the program.
  std::set<std::string> modes;
  std::istringstream words(ReadFileBytes(modes_file));
  for (std::string word; words >> word;) modes.insert(word);
  for (const char* flag : {"echo", "echoctl", "-noflsh"})
    EXPECT_EQ(modes.count(flag), 1u) << flag << " while stopped: " << ReadFileBytes(modes_file);
  ExpectSameScreen(r.screen, CleanConverterScreen());
  EXPECT_TRUE(ConverterFiles(*b) == clean.files) << "the files differ from a clean run's";
  ExpectModesRestored(r);
}

}  // namespace
