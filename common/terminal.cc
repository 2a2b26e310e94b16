#include "common/terminal.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "common/cp437.h"
#include "common/io.h"

namespace {

volatile sig_atomic_t break_pending = 0;

void OnBreakSignal(int) { break_pending = 1; }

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
  struct sigaction action {};
  action.sa_handler = OnBreakSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // Started in the background, drawing and setting modes must not stop us.
  signal(SIGTTOU, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);

  fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ >= 0 && !isatty(fd_)) {
    close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0 && tcgetpgrp(fd_) == getpgrp() && tcgetattr(fd_, &saved_modes_) == 0) {
    termios modes = saved_modes_;
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOCTL);
    // Ctrl-C must still signal, and must not throw away pending output.
    modes.c_lflag |= ISIG | NOFLSH;
    modes_saved_ = tcsetattr(fd_, TCSADRAIN, &modes) == 0;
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

void Terminal::Send(const std::string& bytes) {
  if (fd_ < 0) return;
  // Short: the terminal went away (hang-up); keep running without it.
  if (WriteAll(fd_, bytes.data(), bytes.size()).done < bytes.size()) {
    close(fd_);
    fd_ = -1;
  }
}

void Terminal::Flush() {
  clock_gettime(CLOCK_MONOTONIC, &last_flush_);
  if (fd_ < 0 || screen_.Generation() == shown_generation_) return;
  std::string out;
  int attribute = -1;       // SGR in force on the terminal, -1 unknown
  int at_column = 0, at_row = 0;  // terminal cursor, 0 unknown
  if (screen_.ClearCount() != shown_clears_) {
    shown_clears_ = screen_.ClearCount();
    attribute = screen_.ClearAttribute();
    out += SgrForAttribute(screen_.ClearAttribute()) + "\x1b[2J";
    for (auto& row : shown_) for (Cell& cell : row) cell = Cell{' ', screen_.ClearAttribute(), true};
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
  if (!break_pending || breaking_) return;
  breaking_ = true;
  // Ctrl-Break: keys typed ahead are discarded, ^C is shown, the run ends.
  if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
  screen.WriteText("^C");
  screen.LineBreak();
  EndRun(255);
}

void Terminal::Changed(Screen&) {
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
    clock_gettime(CLOCK_MONOTONIC, &now);
    long left = ElapsedNs(now, until);
    if (left <= 0) break;
    timespec pause{left / 1'000'000'000L, left % 1'000'000'000L};
    nanosleep(&pause, nullptr);
  }
}

void Terminal::Restore() {
  if (fd_ < 0) return;
  Send("\x1b[0m");
  if (modes_saved_) tcsetattr(fd_, TCSADRAIN, &saved_modes_);
  modes_saved_ = false;
  close(fd_);
  fd_ = -1;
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
  if (fd_ >= 0) {
    Flush();
    Restore();
  } else {
    ReportWithoutTerminal();
  }
}
