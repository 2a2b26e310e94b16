#include "common/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/cp437.h"
#include "common/io.h"

namespace {

// Set by the signal handlers, acted on by the renderer at its next output.
volatile sig_atomic_t break_pending = 0;
volatile sig_atomic_t hangup_pending = 0;
volatile sig_atomic_t redraw_pending = 0;
// Keys came in (SIGIO): looked at for Ctrl-S and Ctrl-Q at the next screen
// update.
volatile sig_atomic_t input_pending = 0;
// A Ctrl-Z stopped the run: like every signal key, it also ends a hold.
volatile sig_atomic_t job_stopped = 0;

// The terminal's modes, shared with the Ctrl-Z and continue handlers, which
// give the saved modes back while the program is stopped and set ours again
// when it is continued in the foreground.  Only touched with those signals
// blocked, or from the handlers.
volatile sig_atomic_t tty_fd = -1;
volatile sig_atomic_t run_modes_in_force = 0;
termios saved_modes{};
// The terminal's Ctrl-S and Ctrl-Q are ours while the run's modes are in
// force: they reach the program as keys, and the run holds at its next
// screen update, as a DOS program did at its next write.  Left to the
// terminal, a stop would only hold the run once the terminal's queue
// filled, long after the pass had gone on.
volatile sig_atomic_t flow_keys_ours = 0;

void OnBreakSignal(int) { break_pending = 1; }
void OnHangUp(int) { hangup_pending = 1; }
void OnInput(int) { input_pending = 1; }

// Echo off (typed keys must not draw on the painted screen); Ctrl-C must
// still signal, and must not throw away pending output.
void SetRunModes() {
  termios modes = saved_modes;
  modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOCTL);
  modes.c_lflag |= ISIG | NOFLSH;
  if (flow_keys_ours && (saved_modes.c_iflag & IXON)) {
    // Keys one at a time, so that a Ctrl-S can be read as it comes.
    modes.c_iflag &= ~static_cast<tcflag_t>(IXON);
    modes.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
  }
  // TCSANOW: waiting for output to drain could hang on a stopped terminal.
  if (tcsetattr(tty_fd, TCSANOW, &modes) == 0) run_modes_in_force = 1;
}

void RestoreSavedModes() {
  if (!run_modes_in_force) return;
  tcsetattr(tty_fd, TCSANOW, &saved_modes);
  run_modes_in_force = 0;
}

bool InForeground(int fd) { return tcgetpgrp(fd) == getpgrp(); }

// `handler` is a function, SIG_IGN or SIG_DFL.  Calls cut short by a
// handled signal go on, except the waits, which are meant to be cut short.
void SetSignalAction(int signal_number, void (*handler)(int)) {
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
  SetSignalAction(signal_number, handler);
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
  job_stopped = 1;
  if (tty_fd >= 0 && run_modes_in_force) {
    static constexpr char kPlainAtTheBottom[] = "\x1b[0m\x1b[25;1H";
    // Short: the shell's prompt comes out wherever the cursor is.
    WriteAll(tty_fd, kPlainAtTheBottom, sizeof kPlainAtTheBottom - 1);
    RestoreSavedModes();
  }
  SetSignalAction(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // stopped here until continued
  SetSignalAction(SIGTSTP, OnStop);
  // An orphaned process group is not stopped at all: take the terminal back.
  TakeTerminalBack();
  errno = saved_errno;
}

// Holds back the signals whose handlers touch the terminal or end a wait,
// while a piece of output, a change of modes or a check before a wait is
// under way.  A wait lets them through with ppoll and Previous(), so one
// that came after the check still ends it.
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

// Output reaches the terminal at least this often while counters change.
constexpr long long kFlushIntervalNs = 40'000'000;

long long NowNs(clockid_t clock) {
  timespec now;
  clock_gettime(clock, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

// The output's pacing: cheap to read on every change, and fine enough for
// an interval of 40 ms.
long long PacingNowNs() { return NowNs(CLOCK_MONOTONIC_COARSE); }

}  // namespace

Terminal::Terminal(Screen& screen, std::vector<ScreenArea> report)
    : screen_(screen), report_(std::move(report)) {
  CatchUnlessIgnored(SIGINT, OnBreakSignal);
  CatchUnlessIgnored(SIGTERM, OnBreakSignal);
  CatchUnlessIgnored(SIGHUP, OnHangUp);
  // Started in the background, drawing and setting modes must not stop us.
  SetSignalAction(SIGTTOU, SIG_IGN);
  SetSignalAction(SIGPIPE, SIG_IGN);

  // Non-blocking, so that a write the terminal does not take (nobody
  // reading, or output stopped where the terminal keeps Ctrl-S itself) can
  // still give way to a stop.
  if (TermCanShowScreen()) fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ >= 0 && !isatty(fd_)) {
    close(fd_);
    fd_ = -1;
  }
  if (fd_ >= 0) {
    report_at_exit_ = false;
    TerminalSignalsHeld held;
    tty_fd = fd_;
    if (InForeground(fd_) && tcgetattr(fd_, &saved_modes) == 0) {
      if (saved_modes.c_iflag & IXON) {
        // Told of each key by SIGIO: the updates then cost no system call.
        SetSignalAction(SIGIO, OnInput);
        if (fcntl(fd_, F_SETOWN, getpid()) == 0 &&
            fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_ASYNC) == 0)
          flow_keys_ours = 1;
      }
      SetRunModes();
    }
    CatchUnlessIgnored(SIGTSTP, OnStop);
    SetSignalAction(SIGCONT, OnContinue);
  }
  last_flush_ns_ = PacingNowNs();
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

// Reads the keys typed so far (the run's modes hand them over one by one):
// the terminal's stop key holds the run, its start key (any key, where the
// terminal's modes say so) lets it go on.  Other keys are passed over.
void Terminal::ReadFlowKeys() {
  input_pending = 0;
  if (fd_ < 0 || !flow_keys_ours || !run_modes_in_force || !(saved_modes.c_iflag & IXON)) return;
  const cc_t stop = saved_modes.c_cc[VSTOP], start = saved_modes.c_cc[VSTART];
  const bool any_key_starts = (saved_modes.c_iflag & IXANY) != 0;
  char keys[64];
  for (;;) {
    const ssize_t n = Uninterrupted([&] { return read(fd_, keys, sizeof keys); });
    if (n <= 0) return;  // none left (the descriptor does not block), or gone
    for (ssize_t i = 0; i < n; ++i) {
      const cc_t key = static_cast<cc_t>(keys[i]);
      if (key == _POSIX_VDISABLE) continue;
      if (key == stop)
        held_ = true;
      else if (key == start || any_key_starts)
        held_ = false;
    }
  }
}

// At a screen update after keys came: once the stop key was typed, the run
// waits here, its output not brought up to date, until the start key.  A
// Ctrl-Break, a hang-up or a Ctrl-Z ends the hold.
void Terminal::HoldIfStopped() {
  job_stopped = 0;
  ReadFlowKeys();
  while (held_) {
    TerminalSignalsHeld held;
    if (break_pending || job_stopped || hangup_pending || fd_ < 0) break;
    if (input_pending) {
      ReadFlowKeys();
      continue;
    }
    pollfd keys{fd_, POLLIN, 0};
    const int ready = ppoll(&keys, 1, nullptr, &held.Previous());
    if (ready > 0 && (keys.revents & (POLLHUP | POLLERR | POLLNVAL))) {
      LoseTerminal();
      break;
    }
    if (ready > 0) input_pending = 1;
    if (ready < 0 && errno != EINTR) {
      LoseTerminal();
      break;
    }
  }
  held_ = false;
  if (fd_ >= 0 && hangup_pending) LoseTerminal();
}

void Terminal::Flush() {
  last_flush_ns_ = PacingNowNs();
  if (fd_ >= 0 && hangup_pending) LoseTerminal();
  // Asked for after Ctrl-Z (and by a hang-up, which also continues us):
  // with no terminal left there is nothing to redraw.
  const bool redraw = redraw_pending != 0;
  redraw_pending = 0;
  if (fd_ < 0) return;
  screen_.BringUpToDate();
  if (redraw) shown_.Forget(screen_);
  if (!redraw && screen_.Generation() == shown_generation_) return;
  shown_generation_ = screen_.Generation();
  Send(BytesForChanges(screen_, shown_));
}

void Terminal::BeforeOutput(Screen& screen) {
  if (input_pending) HoldIfStopped();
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
  if (input_pending) HoldIfStopped();
  if (redraw_pending || PacingNowNs() - last_flush_ns_ >= kFlushIntervalNs) Flush();
}

void Terminal::Bell(Screen&) {
  Flush();
  Send("\a");
}

void Terminal::Wait(Screen&, int milliseconds) {
  Flush();
  const long long until = NowNs(CLOCK_MONOTONIC) + milliseconds * 1'000'000LL;
  // A Ctrl-Break cuts the wait short; the next screen write honours it.
  for (;;) {
    if (redraw_pending) Flush();  // continued after Ctrl-Z while waiting
    TerminalSignalsHeld held;
    if (break_pending) return;
    if (redraw_pending) continue;  // came just now: drawn first
    const long long left = until - NowNs(CLOCK_MONOTONIC);
    if (left <= 0) return;
    const timespec pause{static_cast<time_t>(left / 1'000'000'000LL),
                         static_cast<long>(left % 1'000'000'000LL)};
    ppoll(nullptr, 0, &pause, &held.Previous());
  }
}

// Gives the terminal its modes back, if it still takes them, and lets go.
void Terminal::Release() {
  {
    TerminalSignalsHeld held;
    RestoreSavedModes();
    tty_fd = -1;
  }
  if (flow_keys_ours) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_ASYNC);
  flow_keys_ours = 0;
  close(fd_);
  fd_ = -1;
}

// Hang-up: the run carries on as one without a terminal.
void Terminal::LoseTerminal() {
  if (fd_ < 0) return;
  Release();
  report_at_exit_ = true;
}

void Terminal::Restore() {
  Send("\x1b[0m");
  // Sending may have found the terminal gone.
  if (fd_ >= 0) Release();
}

void Terminal::Report() {
  std::string report;
  for (const ScreenArea& area : report_) {
    for (int row = area.first_row; row <= area.last_row; ++row) {
      std::string bytes;
      for (int column = area.first_column; column <= area.last_column; ++column)
        bytes += static_cast<char>(screen_.At(column, row).ch);
      std::string text = Cp437ToUtf8(bytes);
      size_t end = text.find_last_not_of(' ');
      if (end == std::string::npos) continue;
      report += text.substr(0, end + 1) + "\n";
    }
  }
  if (summary_)
    for (const std::string& line : summary_()) report += line + "\n";
  if (breaking_ && stop_line_) report += stop_line_() + "\n";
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
  if (report_at_exit_) Report();
}
