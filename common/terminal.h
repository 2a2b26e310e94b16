// Shows the screen model on the controlling terminal (/dev/tty) with
// ECMA-48 sequences and UTF-8, keeps typed keys from echoing over it, and
// turns Ctrl-C and SIGTERM into the Ctrl-Break of a PC program.  A hang-up
// only takes the screen away; Ctrl-Z gives the terminal back until `fg`.
// Without a terminal (or with TERM=dumb) the run is the same and nothing
// is painted; at exit the message rows go to stderr for the batch log.
#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "common/run_end.h"
#include "common/screen.h"

// The SGR sequence that selects a PC attribute: PC colours are BGR, ANSI
// colours RGB, so bits 0 and 2 swap; bright foregrounds use 90-97.
std::string SgrForAttribute(uint8_t attribute);

class Terminal : public ScreenObserver, public AtRunEnd {
 public:
  // Console set-up: opens /dev/tty, saves and sets its modes, installs the
  // signal handlers, and observes `screen`.
  explicit Terminal(Screen& screen);
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool HasTerminal() const { return fd_ >= 0; }

  // Brings the terminal up to date with the model.
  void Flush();

  // ScreenObserver
  void BeforeOutput(Screen& screen) override;
  void Changed(Screen& screen) override;
  void Bell(Screen& screen) override;
  void Wait(Screen& screen, int milliseconds) override;
  bool BreakPending() const override;

  // AtRunEnd: final picture, modes restored, or the batch report.
  void BeforeExit() override;

 private:
  void Send(std::string_view bytes);
  bool WaitUntilWritable(const sigset_t& unblocked);
  void ForgetWhatIsShown();
  void Release();
  void LoseTerminal();
  void Restore();
  void ReportWithoutTerminal();
  bool GapCanBeRedrawn(int row, int from_column, int to_column, int attribute) const;

  Screen& screen_;
  int fd_ = -1;
  bool had_terminal_ = false;
  bool breaking_ = false;
  bool finished_ = false;
  // A write gave up for a stop: from now on only what fits goes out.
  bool stalled_ = false;
  // The terminal hung up or failed mid-run; the exit report goes to stderr.
  bool lost_ = false;

  // What the terminal shows, as far as we drew it.
  Cell shown_[kScreenRows][kScreenColumns]{};
  uint64_t shown_generation_ = 0;
  uint64_t shown_clears_ = 0;
  timespec last_flush_{};
};
