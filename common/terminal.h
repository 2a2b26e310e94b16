// Shows the screen model on the controlling terminal (/dev/tty) with
// ECMA-48 sequences and UTF-8, keeps typed keys from echoing over it, and
// turns Ctrl-C and SIGTERM into the Ctrl-Break of a PC program.  A hang-up
// only takes the screen away; Ctrl-Z gives the terminal back until `fg`.
// Where the terminal's modes give Ctrl-S its meaning (IXON), Ctrl-S holds
// the run at its next screen update until Ctrl-Q.  Without a terminal (or
// with TERM=dumb) the run is the same and nothing is painted; at exit the
// report (the text of the areas the program names, its summary lines, and
// after a Ctrl-Break how far the run got) goes to stderr for the log.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_end.h"
#include "common/screen.h"
#include "common/screen_bytes.h"

class Terminal : public ScreenObserver, public AtRunEnd {
 public:
  // Console set-up: opens /dev/tty, saves and sets its modes, installs the
  // signal handlers, and observes `screen`.  `report` is what a run without
  // a terminal writes to stderr at exit, each area row by row.
  explicit Terminal(Screen& screen, std::vector<ScreenArea> report = {});
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // The last line of the report after a Ctrl-Break: how far the run got,
  // asked of the program when the run ends.
  void SetStopLine(std::function<std::string()> stop_line) { stop_line_ = std::move(stop_line); }
  // Lines the report adds after the screen's, in front of the stop line:
  // what the run did, asked of the program when the run ends.
  void SetSummary(std::function<std::vector<std::string>()> summary) {
    summary_ = std::move(summary);
  }

  // ScreenObserver
  void BeforeOutput(Screen& screen) override;
  void Changed(Screen& screen) override;
  void Bell(Screen& screen) override;
  void Wait(Screen& screen, int milliseconds) override;
  bool BreakPending() const override;
  bool Shown() const override { return fd_ >= 0; }

  // AtRunEnd: final picture, modes restored, or the report.
  void BeforeExit() override;

 private:
  // Brings the terminal up to date with the model.
  void Flush();
  void Send(std::string_view bytes);
  bool WaitUntilWritable(const sigset_t& unblocked);
  void ReadFlowKeys();
  void HoldIfStopped();
  void Release();
  void LoseTerminal();
  void Restore();
  void Report();

  Screen& screen_;
  const std::vector<ScreenArea> report_;
  std::function<std::string()> stop_line_;
  std::function<std::vector<std::string>()> summary_;
  int fd_ = -1;
  // No terminal, or it hung up or failed mid-run: the report goes to stderr.
  bool report_at_exit_ = true;
  bool breaking_ = false;
  bool finished_ = false;
  // A write gave up for a stop: from now on only what fits goes out.
  bool stalled_ = false;
  // The stop key was typed and the start key not yet.
  bool held_ = false;

  ShownScreen shown_;
  uint64_t shown_generation_ = 0;
  long long last_flush_ns_ = 0;
};
