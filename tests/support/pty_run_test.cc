// Checks the pty runner and the screen reader against small shell commands
// whose terminal output is known exactly.
#include "tests/support/pty_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

using namespace test_support;

namespace {

// Runs `script` through /bin/sh with a 10 s limit. Stdout and stderr stay on pipes unless the test
// says otherwise, so a script must write to /dev/tty to reach the screen.
PtyRun Shell(const std::string& script) {
  PtyRun run;
  run.argv = {"/bin/sh", "-c", script};
  run.timeout_ms = 10000;
  return run;
}

long ElapsedMs(std::chrono::steady_clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t)
          .count());
}

// True when the shell's `command -v` exits with 0. The name goes into the command unquoted, so
// pass one plain word.
bool OnPath(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(PtyRun, TextColoursGlyphsAndCursorLandWhereWritten) {
  // The escape sequences put the row first, but At and Text take the column first: `\033[11;3H` is
  // read back at (3, 11).
  PtyResult r =
      RunOnPty(Shell("printf '\\033[2J\\033[11;3H\\033[0;93;40mHello"
                     "\\033[1;1H\\033[0;97;41m╔═╗\\033[0;37;40;5mB"
                     "\\033[25;78H\\033[0;1;7mZ\\033[5;7H' >/dev/tty"));
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.exit_code, 0) << r.Describe();
  const VtScreen& s = r.screen;
  EXPECT_EQ(s.Text(3, 11, 5), "Hello") << s.Dump();
  // Bright codes start at 90 and map to palette index 8 and up, so 93 gives 93 - 90 + 8 = 11.
  EXPECT_EQ(s.At(3, 11).fg, 11);
  EXPECT_EQ(s.At(7, 11).bg, 0);
  // "Hello" fills columns 3 to 7, so column 8 was never written.
  EXPECT_EQ(s.At(8, 11).text, " ");
  EXPECT_EQ(s.Row(11), "  Hello");
  EXPECT_EQ(s.Text(1, 1, 3), "╔═╗");
  EXPECT_EQ(s.At(2, 1).text, "═");
  EXPECT_EQ(s.At(1, 1).fg, 15);
  EXPECT_EQ(s.At(1, 1).bg, 1);
  EXPECT_FALSE(s.At(1, 1).blink);
  const VtScreen::Cell b = s.At(4, 1);
  EXPECT_EQ(b.text, "B");
  EXPECT_EQ(b.fg, 7);
  EXPECT_EQ(b.bg, 0);
  EXPECT_TRUE(b.blink);
  const VtScreen::Cell z = s.At(78, 25);
  EXPECT_EQ(z.text, "Z");
  EXPECT_TRUE(z.bold);
  EXPECT_TRUE(z.reverse);
  EXPECT_EQ(z.fg, -1);  // SGR 0 returns to the terminal's default colours
  EXPECT_EQ(z.bg, -1);
  EXPECT_EQ(s.CursorCol(), 7);
  EXPECT_EQ(s.CursorRow(), 5);
  std::string bad;
  EXPECT_TRUE(HasOnlyExpectedControls(r.raw, &bad)) << bad;
}

TEST(PtyRun, TerminalStdoutAndStderrAreCapturedApart) {
  PtyResult r = RunOnPty(Shell(
      "printf '\\a on tty \\a' >/dev/tty; printf 'to stdout'; printf 'to stderr' >&2; exit 3"));
  EXPECT_EQ(r.exit_code, 3) << r.Describe();
  EXPECT_EQ(r.term_signal, 0);
  // The text holds no newline, so the terminal's output processing changes nothing and the bytes
  // can be compared exactly.
  EXPECT_EQ(r.raw, "\a on tty \a");
  EXPECT_EQ(CountBells(r.raw), 2);
  EXPECT_EQ(r.out, "to stdout");
  EXPECT_EQ(r.err, "to stderr");
}

TEST(PtyRun, StdoutToPtySendsBothStreamsToTheTerminal) {
  PtyRun run = Shell("printf 'A\\n'; printf 'B' >&2");
  run.stdout_to_pty = true;
  PtyResult r = RunOnPty(run);
  EXPECT_EQ(r.raw, "A\r\nB");  // the pty's ONLCR turns LF into CR LF
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(PtyRun, LargeOutputJustBeforeExitIsNotLost) {
  // Far more than a pty queues, so the child can finish only if the runner keeps reading, and END
  // may still be queued when the shell exits. Without newlines nothing is expanded, which makes
  // the total exactly 300000 + 3 bytes.
  PtyRun run = Shell("head -c 300000 /dev/zero | tr '\\0' x; printf END");
  run.stdout_to_pty = true;
  PtyResult r = RunOnPty(run);
  ASSERT_EQ(r.raw.size(), 300003u) << r.Describe();
  EXPECT_EQ(r.raw.substr(300000), "END");
}

TEST(PtyRun, EnvironmentCwdAndWindowSize) {
  // `${HOME-unset}` without a colon prints "unset" only when HOME is missing, not when it is
  // empty. `stty size` prints rows before columns. The closing `test -t 0 && tty` makes exit code
  // 0 depend on stdin being a terminal.
  PtyRun run = Shell(
      "printf '%s|%s|%s|%s|%s|' \"$FOO\" \"${HOME-unset}\" \"$TERM\" \"$LANG\" \"$(pwd)\"; "
      "stty size </dev/tty; test -t 0 && tty");
  run.env = {"FOO=bar", "LANG=C.UTF-8"};
  run.unset_env = {"HOME"};
  run.cwd = "/tmp";
  run.rows = 30;
  run.cols = 100;
  PtyResult r = RunOnPty(run);
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  // The pts number differs from run to run, so the comparison stops just before the device name.
  EXPECT_EQ(r.out.substr(0, r.out.find("/dev/pts/")),
            "bar|unset|xterm-256color|C.UTF-8|/tmp|30 100\n");
  EXPECT_NE(r.out.find("/dev/pts/"), std::string::npos) << r.out;
  EXPECT_EQ(r.screen.Rows(), 30);
  EXPECT_EQ(r.screen.Cols(), 100);
}

TEST(PtyRun, KilledBySignalReportsTheSignal) {
  // `$$` is the shell itself, the very process the runner waits for. It ends without an exit
  // status, so exit_code keeps its initial -1.
  PtyResult r = RunOnPty(Shell("kill -TERM $$"));
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.term_signal, SIGTERM);
  EXPECT_FALSE(r.timed_out);
}

// Ctrl-C typed on the pty must reach the child as SIGINT even when the test
// process itself ignores SIGINT (as it does when started in the background).
TEST(PtyRun, CtrlCInterruptsTheChildEvenIfTheCallerIgnoresSigint) {
  struct sigaction ign = {};
  struct sigaction old = {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ign, &old);
  PtyRun run;
  run.argv = {"sleep", "5"};
  // With no text to wait for, the step fires on time alone; 300 ms lets the child get past exec
  // first. Byte 0x03 is the VINTR character of the cooked terminal, which turns it into SIGINT.
  run.steps = {{"", 300, "\x03", 0}};
  const auto t0 = std::chrono::steady_clock::now();
  PtyResult r = RunOnPty(run);
  sigaction(SIGINT, &old, nullptr);
  EXPECT_EQ(r.term_signal, SIGINT) << r.Describe();
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(r.steps_done, 1);
  // An uninterrupted sleep would take 5 s, so a run under 3 s shows that the key ended it.
  EXPECT_LT(ElapsedMs(t0), 3000);
  EXPECT_EQ(r.raw, "^C");  // echoed by the cooked terminal (ECHOCTL)
}

TEST(PtyRun, StepsWaitForOutputThenTypeOrSignal) {
  // The signal goes to the shell alone, and a shell runs its trap only after the current
  // foreground command ends. The short sleeps keep that delay to about 0.05 s.
  PtyRun run = Shell(
      "trap 'printf caught; exit 7' TERM; printf '\\033[2Jname? '; read x; "
      "printf '\\033[2J\\033[Hgot %s ready' \"$x\"; while :; do sleep 0.05; done");
  run.stdout_to_pty = true;
  // The terminal's ICRNL turns the typed CR into the LF that completes the line for `read`. The
  // second search starts after the "name? " match.
  run.steps = {{"name? ", 0, "bob\r", 0}, {"ready", 50, "", SIGTERM}};
  PtyResult r = RunOnPty(run);
  EXPECT_EQ(r.exit_code, 7) << r.Describe();
  EXPECT_EQ(r.steps_done, 2);
  // The snapshot ends where step 0 fired, before "bob" was echoed. Row drops the trailing blank of
  // "name? ".
  EXPECT_EQ(r.ScreenAtStep(0).Row(1), "name?");
  // The second clear wiped the prompt and the echo; "caught" follows "ready" directly because the
  // trap prints no separator.
  EXPECT_EQ(r.screen.Row(1), "got bob readycaught");
}

TEST(PtyRun, TermiosBeforeIsCookedAndAfterShowsWhatTheChildLeft) {
  // stty changes the terminal on its stdin, which is the pty even though stdout is a pipe. ISIG is
  // left alone, so it must still be set afterwards.
  PtyResult r = RunOnPty(Shell("stty -echo -echoctl noflsh -icanon"));
  ASSERT_EQ(r.exit_code, 0) << r.Describe();
  for (tcflag_t flag : {ECHO, ICANON, ISIG, ECHOCTL}) EXPECT_TRUE(r.before.c_lflag & flag) << flag;
  EXPECT_FALSE(r.before.c_lflag & NOFLSH);
  EXPECT_EQ(r.before.c_cc[VINTR], 0x03);
  EXPECT_FALSE(r.after.c_lflag & ECHO);
  EXPECT_FALSE(r.after.c_lflag & ECHOCTL);
  EXPECT_FALSE(r.after.c_lflag & ICANON);
  EXPECT_TRUE(r.after.c_lflag & NOFLSH);
  EXPECT_TRUE(r.after.c_lflag & ISIG);
}

TEST(PtyRun, TimeoutKillsTheWholeProcessGroup) {
  // A non-interactive shell has no job control, so both sleeps stay in the shell's process group
  // and one kill of the group reaches all three.
  PtyRun run = Shell("sleep 20 & sleep 20; echo never");
  run.timeout_ms = 300;
  const auto t0 = std::chrono::steady_clock::now();
  PtyResult r = RunOnPty(run);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_EQ(r.exit_code, -1);
  // The background sleep held stdout open; had it survived, the run would
  // have waited for it.
  EXPECT_LT(ElapsedMs(t0), 3000);
  EXPECT_EQ(r.out, "");
}

TEST(PtyRun, NoTtyMeansNoControllingTerminal) {
  // The first cat fails because the session has no terminal to open. The second reads end of file
  // at once from /dev/null, which lets the script reach "done".
  PtyRun run = Shell("cat /dev/tty; test -t 0 || echo 'stdin is no tty'; cat; echo done");
  run.no_tty = true;
  PtyResult r = RunOnPty(run);
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_NE(r.err.find("No such device or address"), std::string::npos) << r.err;  // ENXIO
  EXPECT_EQ(r.out, "stdin is no tty\ndone\n");  // cat read an empty /dev/null
  EXPECT_EQ(r.raw, "");
  EXPECT_EQ(r.screen.Row(1), "");
}

TEST(PtyRun, PrefixWrapsTheCommand) {
  if (!OnPath("faketime")) GTEST_SKIP() << "faketime is not installed";
  PtyRun run;
  run.prefix = {"faketime", "2026-05-17 09:05:03"};
  // The format stops at minutes: starting from 09:05:03, the program has 57 seconds to start
  // before the output would change.
  run.argv = {"date", "+%F %H:%M"};
  PtyResult r = RunOnPty(run);
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_EQ(r.out, "2026-05-17 09:05\n");
}

TEST(PtyRun, ExecFailureIsReported) {
  PtyRun run;
  run.argv = {"/nonexistent/program"};
  PtyResult r = RunOnPty(run);
  // The path has a slash, so it skips the PATH lookup and execve itself fails. The child sends the
  // message through the report pipe and exits with 127.
  EXPECT_EQ(r.exit_code, 127);
  EXPECT_NE(r.error.find("execve"), std::string::npos) << r.error;
}

TEST(VtScreen, SgrColoursComeBackAsPaletteIndexes) {
  for (int i = 0; i < 8; ++i) {
    for (auto [code, bright] : {std::pair{30, false}, std::pair{90, true}}) {
      // For i = 3 the bright pair is 93 and 103, both expected as index 11; the normal pair 33 and
      // 43 gives 3.
      const std::string sgr =
          "\x1b[0;" + std::to_string(code + i) + ";" + std::to_string(code + 10 + i) + "mX";
      const VtScreen::Cell c = VtScreen::FromBytes(sgr).At(1, 1);
      const int want = i + (bright ? 8 : 0);
      EXPECT_EQ(c.fg, want) << Printable(sgr);
      EXPECT_EQ(c.bg, want) << Printable(sgr);
    }
  }
  // Bold does not brighten the stored index; 256-colour indexes pass through.
  EXPECT_EQ(VtScreen::FromBytes("\x1b[1;31mX").At(1, 1).fg, 1);
  EXPECT_EQ(VtScreen::FromBytes("\x1b[38;5;200mX").At(1, 1).fg, 200);
  EXPECT_EQ(VtScreen::FromBytes("X").At(1, 1).fg, -1);
}

TEST(VtScreen, TextClipsAndOffScreenCellsAreBlank) {
  // Three letters from column 78 end exactly at column 80, so a request for ten cells gets only
  // three back.
  const VtScreen s = VtScreen::FromBytes("\x1b[1;78Habc\x1b[?25l", 25, 80);
  EXPECT_EQ(s.Text(78, 1, 10), "abc");
  EXPECT_EQ(s.Text(1, 2, 3), "   ");
  EXPECT_EQ(s.At(81, 1).text, " ");
  EXPECT_EQ(s.At(1, 26).fg, -1);
  EXPECT_FALSE(s.CursorVisible());
  // A dumped row is its number padded to two places, then all 80 columns between bars: 77 blanks
  // and "abc".
  EXPECT_NE(s.Dump().find(" 1|" + std::string(77, ' ') + "abc|"), std::string::npos) << s.Dump();
}

TEST(Controls, OnlyTheScreenSequencesThePaintingUsesPass) {
  std::string bad;
  EXPECT_TRUE(HasOnlyExpectedControls(
      "\x1b[2J\x1b[H\x1b[1;1H\x1b[0;97;41m╔═╗║\x1b[K\x1b[0K\x1b[?25l\x1b[?25h\x1b[1;24r\x1b[r"
      "\r\n\a plain ⌂ text",
      &bad))
      << bad;
  // `shown` is the first refused sequence in printable form with its byte offset: "ok" fills bytes
  // 0 and 1, so the title sequence starts at byte 2. Some literals are split because a hex escape
  // swallows every hex digit after it, as "c" and "2" are. The last 0x9B cases cover the one-byte
  // form of ESC [ both raw and encoded as UTF-8.
  const struct {
    std::string raw, shown;
  } cases[] = {
      {"ok\x1b]0;title\a", "\\e]0;title\\x07 at byte 2"},
      {"\x1b"
       "c",
       "\\ec at byte 0"},
      {"\x1b[6n", "\\e[6n at byte 0"},
      {"\x1b[?1049h", "\\e[?1049h at byte 0"},
      {"\x1b[1;2;3H", "\\e[1;2;3H at byte 0"},
      {"\x1b[3J", "\\e[3J at byte 0"},
      {"\x1bP1$r\x1b\\", "\\eP1$r\\e\\\\ at byte 0"},
      {"a\tb", "\\x09 at byte 1"},
      {"\x08", "\\x08 at byte 0"},
      {"\x0e", "\\x0E at byte 0"},
      {"\x7f", "\\x7F at byte 0"},
      {"x\x9b"
       "2J",
       "\\x9B at byte 1"},
      {"\xc2\x9b"
       "2J",
       "\\xC2\\x9B at byte 0"},
      {"\x1b", "\\e at byte 0"},
  };
  for (const auto& c : cases) {
    std::string got;
    EXPECT_FALSE(HasOnlyExpectedControls(c.raw, &got)) << Printable(c.raw);
    EXPECT_EQ(got, c.shown) << Printable(c.raw);
  }
}

TEST(Controls, SplitsSequencesAndCountsOnlyRingingBells) {
  EXPECT_EQ(ControlSequences("A\x1b[1;2HB╚\r\n\x1b]2;t\x1b\\"),
            (std::vector<std::string>{"\x1b[1;2H", "\r", "\n", "\x1b]2;t\x1b\\"}));
  // The second of the three BEL bytes ends the title sequence and does not ring, which leaves two.
  EXPECT_EQ(CountBells("\a\x1b]0;x\a\a"), 2);
  EXPECT_EQ(Printable("═\x1b[0m\x01"), "═\\e[0m\\x01");
}

}  // namespace
