#include "common/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cp437.h"
#include "common/io.h"

namespace {

// Set by the signal handlers, acted on by the renderer at its next output.
volatile sig_atomic_t break_pending = 0;
volatile sig_atomic_t hangup_pending = 0;
volatile sig_atomic_t redraw_pending = 0;

// The terminal's modes, shared with the Ctrl-Z and continue handlers, which
// give the saved modes back while the program is stopped and set ours again
// when it is continued in the foreground.  Only touched with those signals
// blocked, or from the handlers.
volatile sig_atomic_t tty_fd = -1;
volatile sig_atomic_t run_modes_in_force = 0;
termios saved_modes{};

void OnBreakSignal(int) { break_pending = 1; }
void OnHangUp(int) { hangup_pending = 1; }

// Echo off (typed keys must not draw on the painted screen); Ctrl-C must
// still signal, and must not throw away pending output.
void SetRunModes() {
  termios modes = saved_modes;
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOCTL);
  modes.c_lflag |= ISIG | NOFLSH;
  // TCSANOW: waiting for output to drain could hang on a stopped terminal.
  if (tcsetattr(tty_fd, TCSANOW, &modes) == 0) run_modes_in_force = 1;
}

void RestoreSavedModes() {
  if (!run_modes_in_force) return;
  tcsetattr(tty_fd, TCSANOW, &saved_modes);
  run_modes_in_force = 0;
}

bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

void Catch(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, nullptr);
}

// A signal ignored when the program started (nohup, a background job of a
// script) stays ignored.
void CatchUnlessIgnored(int signal_number, void (*handler)(int)) {
  struct sigaction old {};
  if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
  Catch(signal_number, handler);
}

// Back in the foreground after a stop: our modes again (the user may have
// changed the terminal's meanwhile), and the whole screen redrawn.
void TakeTerminalBack() {
  if (tty_fd >= 0 && !run_modes_in_force && InForeground(tty_fd) &&
      tcgetattr(tty_fd, &saved_modes) == 0)
    SetRunModes();
  redraw_pending = 1;
}

void OnContinue(int) {
  const int saved_errno = errno;
  TakeTerminalBack();
  errno = saved_errno;
}

// Ctrl-Z: the shell gets its terminal back as it was, with the cursor at
// the bottom of the screen for its messages, then we stop.
void OnStop(int) {
  const int saved_errno = errno;
  if (tty_fd >= 0 && run_modes_in_force) {
    static constexpr char kPlainAtTheBottom[] = "\x1b[0m\x1b[25;1H";
    // Short or failed: the terminal is the shell's again either way.
    WriteAll(tty_fd, kPlainAtTheBottom, sizeof kPlainAtTheBottom - 1);
    RestoreSavedModes();
  }
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stopped here until continued
  Catch(SIGTSTP, OnStop);
  // An orphaned process group is not stopped at all: take the terminal back.
  TakeTerminalBack();
  errno = saved_errno;
}

// Holds back the signals whose handlers touch the terminal while a piece
// of output or a change of modes is under way.
class TerminalSignalsHeld {
 public:
  TerminalSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT}) sigaddset(&held, s);
    sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~TerminalSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  const sigset_t& Previous() const { return previous_; }

 private:
  sigset_t previous_;
};

// A terminal that cannot show our escape sequences is treated as none.
bool TermCanShowScreen() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::strcmp(term, "dumb") != 0;
}

// Unchanged cells between two changes are drawn again, rather than jumped
// over with a cursor move, when there are at most this many.
constexpr int kMaxRedrawnGap = 4;

// Output reaches the terminal at least this often while counters change.
constexpr long kFlushIntervalNs = 40'000'000;

int AnsiColour(int pc) { return (pc & 2) | ((pc & 1) << 2) | ((pc & 4) >> 2); }

long ElapsedNs(const timespec& from, const timespec& to) {
  return (to.tv_sec - from.tv_sec) * 1'000'000'000L + (to.tv_nsec - from.tv_nsec);
}

void AppendCursorPosition(std::string& out, int column, int row) {
  out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

std::string SgrForAttribute(uint8_t attribute) {
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  std::string sgr = "\x1b[0;";
  sgr += std::to_string((foreground & 8 ? 90 : 30) + AnsiColour(foreground & 7));
  sgr += ";" + std::to_string(40 + AnsiColour(background));
  if (attribute & kBlinkBit) sgr += ";5";
  return sgr + "m";
}

Terminal::Terminal(Screen& screen) : screen_(screen) {
  CatchUnlessIgnored(SIGINT, OnBreakSignal);
  CatchUnlessIgnored(SIGTERM, OnBreakSignal);
  CatchUnlessIgnored(SIGHUP, OnHangUp);
  // Started in the background, drawing and setting modes must not stop us.
  signal(SIGTTOU, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);

  // Non-blocking, so that a write the terminal does not take (output
  // stopped with Ctrl-S, nobody reading) can still give way to a stop.
  if (TermCanShowScreen()) fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ >= 0 && !isatty(fd_)) {
    close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) {
    had_terminal_ = true;
    TerminalSignalsHeld held;
    tty_fd = fd_;
    if (InForeground(fd_) && tcgetattr(fd_, &saved_modes) == 0) SetRunModes();
    CatchUnlessIgnored(SIGTSTP, OnStop);
    Catch(SIGCONT, OnContinue);
  }
  clock_gettime(CLOCK_MONOTONIC, &last_flush_);
  screen_.SetObserver(this);
  RegisterAtRunEnd(this);
}

Terminal::~Terminal() {
  UnregisterAtRunEnd(this);
  screen_.SetObserver(nullptr);
  BeforeExit();
}

void Terminal::Send(std::string_view bytes) {
  if (fd_ >= 0 && hangup_pending) LoseTerminal();
  if (fd_ < 0) return;
  TerminalSignalsHeld held;
  size_t done = 0;
  while (done < bytes.size()) {
    IoResult sent = WriteAll(fd_, bytes.data() + done, bytes.size() - done);
    done += sent.done;
    if (done == bytes.size()) return;
    if (sent.error != EAGAIN) {
      // The terminal went away (hang-up): keep running without it.
      LoseTerminal();
      return;
    }
    if (stalled_ || !WaitUntilWritable(held.Previous())) return;
  }
}

// Waits for room in the terminal's output with the held signals let
// through; false when a stop or a hang-up came first.
bool Terminal::WaitUntilWritable(const sigset_t& unblocked) {
  for (;;) {
    if (break_pending) {
      // The stop goes ahead; its ^C and restore must not wait again.
      stalled_ = true;
      return false;
    }
    if (hangup_pending) {
      LoseTerminal();
      return false;
    }
    pollfd room{fd_, POLLOUT, 0};
    int ready = ppoll(&room, 1, nullptr, &unblocked);
    if (ready > 0) return true;  // writable, or an error the write will see
    if (ready < 0 && errno != EINTR) {
      LoseTerminal();
      return false;
    }
  }
}

void Terminal::ForgetWhatIsShown() {
  if (screen_.ClearCount() > 0) {
    shown_clears_ = screen_.ClearCount() - 1;  // the next Flush clears and draws all
  } else {
    // Nothing cleared yet: draw again every cell the program wrote.
    for (auto& row : shown_)
      for (Cell& cell : row) cell.known = false;
  }
}

void Terminal::Flush() {
  clock_gettime(CLOCK_MONOTONIC, &last_flush_);
  if (fd_ >= 0 && hangup_pending) LoseTerminal();
  if (fd_ < 0) return;
  screen_.BringUpToDate();
  const bool redraw = redraw_pending != 0;
  if (redraw) {
    redraw_pending = 0;
    ForgetWhatIsShown();
  }
  if (!redraw && screen_.Generation() == shown_generation_) return;
  std::string out;
  int attribute = -1;             // SGR in force on the terminal, -1 unknown
  int at_column = 0, at_row = 0;  // terminal cursor, 0 unknown
  if (screen_.ClearCount() != shown_clears_) {
    shown_clears_ = screen_.ClearCount();
    attribute = screen_.ClearAttribute();
    out += SgrForAttribute(screen_.ClearAttribute()) + "\x1b[2J";
    for (auto& row : shown_)
      for (Cell& cell : row) cell = Cell{' ', screen_.ClearAttribute(), true};
  }
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& want = screen_.At(column, row);
      Cell& have = shown_[row - 1][column - 1];
      if (!want.known || (have.known && have.ch == want.ch && have.attr == want.attr)) continue;
      if (at_row == row && at_column > 0 && at_column < column &&
          GapCanBeRedrawn(row, at_column, column, attribute)) {
        // A short unchanged gap costs less drawn again than jumped over.
        for (int c = at_column; c < column; ++c) out += Cp437Glyph(screen_.At(c, row).ch);
      } else if (at_row != row || at_column != column) {
        AppendCursorPosition(out, column, row);
      }
      if (attribute != want.attr) {
        attribute = want.attr;
        out += SgrForAttribute(want.attr);
      }
      out += Cp437Glyph(want.ch);
      have = want;
      // After column 80 the terminal's cursor waits to wrap: position anew.
      at_column = column < kScreenColumns ? column + 1 : 0;
      at_row = row;
    }
  }
  if (screen_.CursorKnown() &&
      (at_row != screen_.CursorRow() || at_column != screen_.CursorColumn()))
    AppendCursorPosition(out, screen_.CursorColumn(), screen_.CursorRow());
  shown_generation_ = screen_.Generation();
  Send(out);
}

bool Terminal::GapCanBeRedrawn(int row, int from_column, int to_column, int attribute) const {
  if (to_column - from_column > kMaxRedrawnGap) return false;
  for (int c = from_column; c < to_column; ++c) {
    const Cell& cell = screen_.At(c, row);
    const Cell& have = shown_[row - 1][c - 1];
    if (!cell.known || !have.known || cell.attr != attribute || have.ch != cell.ch ||
        have.attr != cell.attr)
      return false;
  }
  return true;
}

void Terminal::BeforeOutput(Screen& screen) {
  // Also the break point of waits that draw nothing: continued after
  // Ctrl-Z there, the screen comes back at once.
  if (redraw_pending) Flush();
  if (!break_pending || breaking_) return;
  breaking_ = true;
  // Ctrl-Break: keys typed ahead are discarded, ^C is shown, the run ends.
  if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
  if (!screen.CursorKnown()) {
    // Nothing drawn yet: ^C goes where the terminal's cursor stands, as a
    // shell would show it, and the screen model stays untouched.
    Send("^C\r\n");
  } else {
    screen.WriteText("^C");
    screen.LineBreak();
  }
  EndRun(255);
}

bool Terminal::BreakPending() const { return break_pending && !breaking_; }

void Terminal::Changed(Screen&) {
  if (redraw_pending) {
    Flush();
    return;
  }
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  if (ElapsedNs(last_flush_, now) >= kFlushIntervalNs) Flush();
}

void Terminal::Bell(Screen&) {
  Flush();
  Send("\a");
}

void Terminal::Wait(Screen&, int milliseconds) {
  Flush();
  timespec now, until;
  clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += (milliseconds % 1000) * 1'000'000L;
  if (until.tv_nsec >= 1'000'000'000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1'000'000'000L;
  }
  // A Ctrl-Break cuts the wait short; the next screen write honours it.
  while (!break_pending) {
    if (redraw_pending) Flush();  // continued after Ctrl-Z while waiting
    clock_gettime(CLOCK_MONOTONIC, &now);
    long left = ElapsedNs(now, until);
    if (left <= 0) break;
    timespec pause{left / 1'000'000'000L, left % 1'000'000'000L};
    nanosleep(&pause, nullptr);
  }
}

// Gives the terminal its modes back, if it still takes them, and lets go.
void Terminal::Release() {
  {
    TerminalSignalsHeld held;
    RestoreSavedModes();
    tty_fd = -1;
  }
  close(fd_);
  fd_ = -1;
}

// Hang-up: the run carries on as one without a terminal.
void Terminal::LoseTerminal() {
  if (fd_ < 0) return;
  Release();
  lost_ = true;
}

void Terminal::Restore() {
  if (fd_ < 0) return;
  Send("\x1b[0m");
  if (fd_ >= 0) Release();
}

void Terminal::ReportWithoutTerminal() {
  std::string report;
  for (int row = 10; row <= kScreenRows; ++row) {
    std::string text = Cp437ToUtf8(screen_.RowText(row));
    size_t end = text.find_last_not_of(' ');
    if (end == std::string::npos) continue;
    report += text.substr(0, end + 1) + "\n";
  }
  // Short: standard error is gone, and nothing more can be done.
  if (!report.empty()) WriteAll(STDERR_FILENO, report.data(), report.size());
}

void Terminal::BeforeExit() {
  if (finished_) return;
  finished_ = true;
  // The model as the run left it, whatever was put off.
  screen_.BringUpToDate();
  if (fd_ >= 0) {
    Flush();
    Restore();
  }
  if (lost_ || !had_terminal_) ReportWithoutTerminal();
}
