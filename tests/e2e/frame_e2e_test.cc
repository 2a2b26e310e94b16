// The screen frame seen through a real terminal emulator: both banners and
// usage screens cell by cell, the colours, the bell, Ctrl-C and its kin
// during the start-up wait, a run without a terminal, a damaged program
// file, a terminal taller than the screen and one in the background; and
// the renderer itself driven with every byte and with scrolling, compared
// cell by cell with the screen model.
//
// Colours are read back as libvterm palette indexes.  The renderer swaps
// PC's blue and red bits into ANSI order, so PC red 4 shows as index 1, PC
// light grey 7 as 7, PC yellow 14 (SGR 93, bright yellow) as 11 and PC
// white 15 (SGR 97) as 15.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/cp437.h"
#include "common/run_end.h"
#include "common/screen.h"
#include "common/terminal.h"
#include "tests/e2e/frame_texts.h"
#include "tests/support/board_runs.h"
#include "tests/support/pty_run.h"
#include "tests/support/test_util.h"

using namespace test_support;

namespace {

constexpr int kBannerFg = kVtWhite, kBannerBg = kVtRed;   // PC white on red
constexpr int kGrey = kVtLightGrey, kBlackBg = kVtBlack;  // PC light grey on black
constexpr int kYellowFg = kVtYellow;                      // PC yellow 14 -> SGR 93

// ---------------------------------------------------------------------------
// The renderer on its own: this test program runs itself on the pty with
// TERMINAL_SCENARIO set, paints a scenario through Terminal, and exits.

// Every byte value, each in its own colours, wrapping over rows 2 to 5.
void PaintAllBytes(Screen& screen) {
  screen.ClearScreen();
  screen.GoTo(1, 2);
  for (int byte = 0; byte < 256; ++byte) {
    screen.SetForeground(byte & 0x0F);
    screen.SetBackground((byte >> 4) & 0x07);
    screen.WriteText(std::string(1, static_cast<char>(byte)));
  }
}

// Scrolling, wrapping at the last cell, clear to end of row and fields that
// overflow, with waits in between so the terminal gets partial updates.
void PaintScrolling(Screen& screen) {
  screen.ClearScreen();
  for (int row = 1; row <= kScreenRows; ++row) {
    screen.GoTo(1, row);
    screen.SetForeground(row % 16);
    screen.SetBackground(row % 8);
    screen.WriteText("row " + std::to_string(row) + std::string(static_cast<size_t>(row), '#'));
  }
  screen.Wait(1);
  screen.SetForeground(kWhite);
  screen.SetBackground(kRed);
  screen.GoTo(75, 25);
  screen.WriteText("wrap and scroll");  // runs past the last cell
  screen.Wait(1);
  screen.LineBreak();
  screen.LineBreak();
  screen.RestoreNormalVideo();
  screen.GoTo(3, 10);
  screen.ClearToEndOfRow();
  screen.GoTo(54, 4);
  screen.WriteNumber(1234567, 6);
  screen.Wait(1);
  screen.GoTo(80, 25);
  screen.WriteText("\x1b");  // the last cell once more: one more scroll
  screen.GoTo(10, 25);
  screen.WriteText("end");
}

struct Scenario {
  const char* name;
  void (*paint)(Screen&);
};
constexpr Scenario kScenarios[] = {{"all_bytes", PaintAllBytes}, {"scrolling", PaintScrolling}};

// Runs before main when this program was started as a scenario child.
[[maybe_unused]] const bool kScenarioChild = [] {
  const char* wanted = std::getenv("TERMINAL_SCENARIO");
  if (!wanted) return false;
  for (const Scenario& s : kScenarios) {
    if (std::strcmp(s.name, wanted) != 0) continue;
    Screen screen;
    Terminal terminal(screen);
    s.paint(screen);
    EndRun(0);
  }
  std::_Exit(99);
}();

std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The palette index a PC colour shows as.
int AnsiIndex(int pc) { return (pc & 8) | (pc & 2) | ((pc & 1) << 2) | ((pc & 4) >> 2); }

// The emulator's screen must be the model's, cell for cell, in rows 1-25.
void ExpectTerminalShowsModel(const VtScreen& vt, const Screen& model) {
  int mismatches = 0;
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& want = model.At(column, row);
      const VtScreen::Cell have = vt.At(column, row);
      if (have.text == Cp437Glyph(want.ch) && have.fg == AnsiIndex(want.attr & 0x0F) &&
          have.bg == AnsiIndex((want.attr >> 4) & 0x07))
        continue;
      if (++mismatches <= 5)
        ADD_FAILURE() << "cell " << column << "," << row << ": terminal shows '" << have.text
                      << "' fg " << have.fg << " bg " << have.bg << ", model has byte "
                      << int(want.ch) << " attr " << int(want.attr);
    }
  }
  EXPECT_EQ(vt.CursorCol(), model.CursorColumn());
  EXPECT_EQ(vt.CursorRow(), model.CursorRow());
}

TEST(TerminalE2eTest, EveryByteShowsAsItsGlyphAndNeverAsAControl) {
  PtyRun run;
  run.argv = {SelfPath()};
  run.env = {"TERMINAL_SCENARIO=all_bytes"};
  PtyResult result = RunOnPty(run);
  ASSERT_EQ(result.exit_code, 0) << result.Describe();
  std::string offending;
  EXPECT_TRUE(HasOnlyExpectedControls(result.raw, &offending)) << offending;
  EXPECT_EQ(CountBells(result.raw), 0);  // byte 7 is a bullet, not the bell
  Screen model;
  PaintAllBytes(model);
  ExpectTerminalShowsModel(result.screen, model);
}

TEST(TerminalE2eTest, ScrollingAndWrappingMatchTheModelOnAnyHeight) {
  for (int rows : {25, 40}) {
    PtyRun run;
    run.argv = {SelfPath()};
    run.env = {"TERMINAL_SCENARIO=scrolling"};
    run.rows = rows;
    PtyResult result = RunOnPty(run);
    ASSERT_EQ(result.exit_code, 0) << result.Describe();
    std::string offending;
    EXPECT_TRUE(HasOnlyExpectedControls(result.raw, &offending)) << offending;
    Screen model;
    PaintScrolling(model);
    ExpectTerminalShowsModel(result.screen, model);
    for (int row = kScreenRows + 1; row <= rows; ++row)
      EXPECT_EQ(result.screen.Row(row), "") << "terminal of " << rows << " rows, row " << row;
  }
}

// ---------------------------------------------------------------------------
// The programs.

using namespace frame_texts;

class FrameE2eTest : public ::testing::Test {
 protected:
  PtyResult Run(std::vector<std::string> argv, PtyRun run = {}) {
    run.argv = std::move(argv);
    run.cwd = dir_;
    return RunOnPty(run);
  }

  TempDir scratch_;
  const std::string& dir_ = scratch_.path();
};

void ExpectRows(const VtScreen& screen, int first_row, const std::vector<std::string>& rows) {
  for (size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(screen.Row(first_row + static_cast<int>(i)), rows[i]) << "row " << first_row + i;
}

void ExpectColours(const VtScreen& screen, int from_col, int to_col, int from_row, int to_row,
                   int fg, int bg) {
  int mismatches = 0;
  for (int row = from_row; row <= to_row; ++row)
    for (int col = from_col; col <= to_col; ++col) {
      VtScreen::Cell cell = screen.At(col, row);
      if ((cell.fg != fg || cell.bg != bg) && ++mismatches <= 3)
        ADD_FAILURE() << "cell " << col << "," << row << " fg " << cell.fg << " bg " << cell.bg
                      << ", want " << fg << "/" << bg;
    }
}

void ExpectCleanStream(const PtyResult& result) {
  std::string offending;
  EXPECT_TRUE(HasOnlyExpectedControls(result.raw, &offending)) << offending;
  EXPECT_TRUE(result.out.empty()) << result.out;  // stdout carries only a run-time error line
}

TEST_F(FrameE2eTest, UptallyBannerAndUsageScreen) {
  PtyResult result = Run({UPTALLY_BIN, "LOG.DAT", "SFFILES.BBS", "Y"});
  ASSERT_EQ(result.exit_code, 1) << result.Describe();
  const VtScreen& screen = result.screen;
  ExpectRows(screen, 1, kUptallyBanner);
  ExpectColours(screen, 1, 61, 1, 9, kBannerFg, kBannerBg);
  ExpectColours(screen, 62, 80, 1, 9, kGrey, kBlackBg);  // the clear's colours stay right of it
  EXPECT_EQ(screen.Row(10), "");

  // Three arguments: the yellow line on row 11, then the usage screen.
  EXPECT_EQ(screen.Row(11), "  Too few arguments Supplied!!");
  ExpectColours(screen, 3, 30, 11, 11, kYellowFg, kBlackBg);
  ExpectRows(screen, 12, kUptallyUsage);
  for (int row = 12; row <= 23; ++row) {
    const std::string text = screen.Row(row);
    if (!text.empty()) {
      const int first = static_cast<int>(text.find_first_not_of(' ')) + 1;
      ExpectColours(screen, first, static_cast<int>(text.size()), row, row, kGrey, kBlackBg);
    }
  }
  // Ends on row 23 without scrolling: the banner is still on row 1.
  EXPECT_EQ(screen.Row(24), "");
  EXPECT_EQ(screen.Row(25), "");
  EXPECT_EQ(screen.CursorRow(), 24);
  EXPECT_EQ(screen.CursorCol(), 1);
  EXPECT_EQ(CountBells(result.raw), 1);
  // The bell follows the first usage line and comes before the second.
  const size_t bell = result.raw.find('\a');
  EXPECT_NE(result.raw.rfind("SFUSERS>", bell), std::string::npos);
  EXPECT_EQ(result.raw.find("Intercomunications"), result.raw.find("Intercomunications", bell));
  ExpectCleanStream(result);
}

TEST_F(FrameE2eTest, UpcreditBannerAndUsageScreen) {
  PtyResult result = Run({UPCREDIT_BIN, "?"});
  ASSERT_EQ(result.exit_code, 1) << result.Describe();
  const VtScreen& screen = result.screen;
  ExpectRows(screen, 1, kUpcreditBanner);
  ExpectColours(screen, 1, 77, 1, 9, kBannerFg, kBannerBg);
  ExpectColours(screen, 78, 80, 1, 9, kGrey, kBlackBg);
  EXPECT_EQ(screen.Row(10), "");
  EXPECT_EQ(screen.Row(11), "");
  ExpectRows(screen, 12, kUpcreditUsage);
  ExpectColours(screen, 3, 42, 12, 12, kGrey, kBlackBg);
  // Ends with a blank row 21; the cursor waits on row 22.
  for (int row = 21; row <= 25; ++row) EXPECT_EQ(screen.Row(row), "") << row;
  EXPECT_EQ(screen.CursorRow(), 22);
  EXPECT_EQ(screen.CursorCol(), 1);
  EXPECT_EQ(CountBells(result.raw), 1);
  ExpectCleanStream(result);
  // Neither file was looked for, let alone made.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(FrameE2eTest, TheScreenStaysInRows1To25OnATallerTerminal) {
  PtyRun tall;
  tall.rows = 40;
  PtyResult result = Run({UPTALLY_BIN}, tall);
  ASSERT_EQ(result.exit_code, 1) << result.Describe();
  ExpectRows(result.screen, 1, kUptallyBanner);
  EXPECT_EQ(result.screen.Row(11), "  Too few arguments Supplied!!");
  ExpectRows(result.screen, 12, kUptallyUsage);
  for (int row = 24; row <= 40; ++row) EXPECT_EQ(result.screen.Row(row), "") << row;
  EXPECT_EQ(result.screen.CursorRow(), 24);
  ExpectCleanStream(result);
}

TEST_F(FrameE2eTest, BreakSignalsDuringTheStartUpWaitEndWith255AndRestoreTheTerminal) {
  // With nothing drawn yet, ^C goes where the terminal's cursor stands.
  const std::string prompt_first = "printf 'line one\\r\\nC:\\\\SF> '; exec \"$0\" \"$@\"";
  // Keys typed ahead are thrown away: the shell reads nothing after the run.
  const std::string shell_reads_next =
      "trap : INT; \"$0\" \"$@\"; rc=$?; read -r -t 1 next; printf 'next:[%s]\\r\\n' \"$next\"; "
      "exit $rc";
  struct Case {
    const char* what;
    std::string keys;
    int signal;
    std::string shell;  // a script run in front of the program, if any
    std::vector<std::string> rows;
  } cases[] = {
      {"Ctrl-C typed", "\x03", 0, "", {"^C"}},
      {"keys, then Ctrl-C", "abc\x03", 0, "", {"^C"}},  // typed keys must not echo
      {"SIGINT", "", SIGINT, "", {"^C"}},
      {"SIGTERM", "", SIGTERM, "", {"^C"}},
      {"Ctrl-C after a prompt", "\x03", 0, prompt_first, {"line one", "C:\\SF> ^C"}},
      {"a line typed ahead, then Ctrl-C", "dir\r\x03", 0, shell_reads_next, {"^C", "next:[]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtyRun run;
    // Inside the 500 ms wait, after the console set-up.
    run.steps = {{"", 0, c.keys, c.signal}};
    run.steps[0].until = InItsStartUpWait;
    if (!c.shell.empty()) {
      run.prefix = {"bash", "-c", c.shell};
      run.stdout_to_pty = true;
    }
    PtyResult result = Run({UPTALLY_BIN, "LOG.DAT", "SFFILES.BBS", "N", "N"}, run);
    EXPECT_EQ(result.exit_code, 255) << result.Describe();
    EXPECT_EQ(result.steps_done, 1);
    // Stopped before the banner, with ^C and a line end, and no cursor move
    // before it.
    EXPECT_EQ(result.raw.find("UPTALLY"), std::string::npos);
    EXPECT_EQ(result.raw.find("abc"), std::string::npos);
    EXPECT_EQ(result.raw.substr(0, result.raw.find("^C")).find('\x1b'), std::string::npos)
        << Printable(result.raw);
    ExpectRows(result.screen, 1, c.rows);
    EXPECT_EQ(result.screen.Row(static_cast<int>(c.rows.size()) + 1), "") << result.screen.Dump();
    EXPECT_EQ(result.screen.CursorRow(), static_cast<int>(c.rows.size()) + 1);
    EXPECT_EQ(result.screen.CursorCol(), 1);
    EXPECT_EQ(result.after.c_lflag, result.before.c_lflag);
    EXPECT_EQ(result.after.c_iflag, result.before.c_iflag);
    EXPECT_EQ(result.after.c_oflag, result.before.c_oflag);
    ExpectCleanStream(result);
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
  }
}

TEST_F(FrameE2eTest, TerminalModesAreRestoredAfterANormalEnd) {
  PtyResult result = Run({UPCREDIT_BIN, "?"});
  ASSERT_EQ(result.exit_code, 1) << result.Describe();
  EXPECT_EQ(result.after.c_lflag, result.before.c_lflag);
  EXPECT_NE(result.after.c_lflag & ECHO, 0u);
  // The stream ends with the colours reset, so the shell prompt is plain.
  EXPECT_EQ(result.raw.substr(result.raw.size() - 4), "\x1b[0m");
}

TEST_F(FrameE2eTest, WithoutAUsableTerminalTheMessageRowsGoToStderr) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> lines;
  } cases[] = {
      {{UPTALLY_BIN, "LOG.DAT"}, {}},
      {{UPCREDIT_BIN, "?"}, {}},
  };
  cases[0].lines = {"  Too few arguments Supplied!!"};
  cases[1].lines = {};
  for (const std::string& line : kUptallyUsage)
    if (!line.empty()) cases[0].lines.push_back(line);
  for (const std::string& line : kUpcreditUsage)
    if (!line.empty()) cases[1].lines.push_back(line);
  // No terminal at all, or one that cannot take escape sequences.
  struct Setting {
    const char* what;
    bool no_tty;
    std::vector<std::string> env, unset_env;
  } settings[] = {
      {"no terminal", true, {}, {}},
      {"TERM=dumb", false, {"TERM=dumb"}, {}},
      {"TERM empty", false, {"TERM="}, {}},
      {"TERM unset", false, {}, {"TERM"}},
  };
  for (const Setting& setting : settings) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(setting.what) + ", " + c.argv[0]);
      PtyRun run;
      run.no_tty = setting.no_tty;
      run.env = setting.env;
      run.unset_env = setting.unset_env;
      PtyResult result = Run(c.argv, run);
      ASSERT_EQ(result.exit_code, 1) << result.Describe();
      std::string expected;
      for (const std::string& line : c.lines) expected += line + "\n";
      EXPECT_EQ(result.err, expected);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.raw, "") << "the terminal was drawn on";
      if (!setting.no_tty) {
        EXPECT_EQ(result.after.c_lflag, result.before.c_lflag);
      }
    }
  }
}

// A loaded byte that the run does not use before it checks itself: the
// first letter of the usage screen's first line, in the program's data.
std::streamoff UsageTextOffset(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t at = bytes.find("Too few arguments Supplied!!");
  EXPECT_NE(at, std::string::npos);
  return static_cast<std::streamoff>(at);
}

TEST_F(FrameE2eTest, ADamagedProgramFileIsRefused) {
  const std::string original = UPTALLY_BIN;
  const std::streamoff at = UsageTextOffset(original);
  struct Case {
    bool damaged;
  } cases[] = {{false}, {true}};
  for (const Case& c : cases) {
    const std::string copy = dir_ + "/uptally-copy";
    std::filesystem::copy_file(original, copy, std::filesystem::copy_options::overwrite_existing);
    if (c.damaged) {
      std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
      file.seekg(at);
      char byte;
      file.get(byte);
      file.seekp(at);
      file.put(static_cast<char>(byte ^ 0x01));
    }
    PtyResult result = Run({copy, "LOG.DAT", "SFFILES.BBS", "N"});
    ASSERT_EQ(result.exit_code, 1) << result.Describe();
    if (c.damaged) {
      // Halted from row 11 before the start-up wait and the banner.
      EXPECT_EQ(result.screen.Row(1), "");
      EXPECT_EQ(result.screen.Row(11), "");
      EXPECT_EQ(result.screen.Row(12), "Program file damaged or altered!");
      EXPECT_EQ(result.screen.Row(13), "Halting!!!");
      ExpectColours(result.screen, 1, 32, 12, 12, kBannerFg, kBlackBg);
      EXPECT_EQ(result.screen.CursorRow(), 14);
      EXPECT_EQ(CountBells(result.raw), 1);
    } else {
      // An intact copy runs from anywhere.
      ExpectRows(result.screen, 1, kUptallyBanner);
      EXPECT_EQ(result.screen.Row(11), "  Too few arguments Supplied!!");
    }
    ExpectCleanStream(result);
    std::filesystem::remove(copy);
  }
}

TEST_F(FrameE2eTest, AProgramStartedInTheBackgroundIsNotStopped) {
  // A job-control shell runs the program as a background job, with tostop
  // set so that a background write to the terminal raises SIGTTOU.  The
  // shell only does job control when its stderr is the terminal.
  PtyRun run;
  run.stdout_to_pty = true;
  run.prefix = {"bash", "-c", "set -m; stty tostop; \"$0\" \"$@\" & wait $!"};
  run.timeout_ms = 10000;
  PtyResult result = Run({UPCREDIT_BIN, "?"}, run);
  ASSERT_FALSE(result.timed_out) << result.Describe();
  EXPECT_EQ(result.exit_code, 1) << result.Describe();
  ExpectRows(result.screen, 1, kUpcreditBanner);
  ExpectRows(result.screen, 12, kUpcreditUsage);
}

}  // namespace
