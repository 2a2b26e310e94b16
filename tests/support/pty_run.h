// Runs a program on a fresh pseudo-terminal (or with no terminal at all),
// drives it with keystrokes and signals, and captures what it painted.
#pragma once

#include <termios.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/vterm_screen.h"

namespace test_support {

struct PtyRun {
  std::vector<std::string> argv;  // argv[0]: program path, or a name looked up in PATH
  std::vector<std::string>
      env;  // "K=V" set on top of PATH, HOME, TERM=xterm-256color, LANG=C.UTF-8
  std::vector<std::string> unset_env;  // names removed from that environment
  std::string cwd;                     // working directory ("" = the caller's)
  int rows = 25, cols = 80;            // window size given to the pty
  bool stdout_to_pty = false;          // false: stdout and stderr are pipes captured apart
  bool no_tty = false;                 // no controlling terminal at all; stdin is /dev/null
  std::vector<std::string>
      prefix;              // wrapper put in front, e.g. {"faketime", "2026-05-17 09:05:03"}
  int timeout_ms = 30000;  // then the process group is killed and timed_out set
  // Nobody reads the terminal until the child has exited: its output stays
  // queued in the pty (steps can then only wait for time, not for text).
  bool unread_until_exit = false;

  // A step fires once `wait_for` has appeared in the terminal output (after
  // the previous step's match; with no_tty, in stderr or stdout) AND at least
  // `after_ms` have passed since the previous step fired (or the start).
  // It then writes `send` to the pty master and/or sends `signal` to the
  // child (SIGSTOP: and waits until the child has stopped); `hang_up`
  // closes the master, as a modem dropping the line would; `action` runs in
  // the harness's thread, to change the child's world at that moment
  // (release a lock it waits for, say).  `until`, when given, must also
  // hold: it is asked about the child (its pid, and the terminal's slave
  // side, which the harness keeps open) at each look.
  struct Step {
    std::string wait_for;
    int after_ms = 0;
    std::string send;
    int signal = 0;
    bool hang_up = false;
    std::function<void()> action = nullptr;
    std::function<bool(pid_t pid, int slave)> until = nullptr;
  };
  std::vector<Step> steps;
};

struct PtyResult {
  int exit_code = -1;   // WEXITSTATUS, or -1 when killed by a signal
  int term_signal = 0;  // signal that ended it, 0 if it exited
  bool timed_out = false;
  std::string error;          // harness failure (pty, fork, exec); empty when the run went as asked
  std::string raw;            // every byte written to the terminal, in order
  std::string out, err;       // stdout and stderr (empty when stdout_to_pty)
  termios before{}, after{};  // pty termios just before exec and after the child exited
                              // (after: zero when a step hung up)
  int steps_done = 0;         // steps that fired before the child ended
  std::vector<size_t> step_offsets;  // raw.size() when each fired step fired
  std::vector<long> step_ms;         // ms from the start when each fired step fired
  long last_step_to_exit_ms = -1;    // from the last fired step to the child's exit
  VtScreen screen;                   // what a terminal shows after `raw`

  // The screen as it stood when step `i` fired (before its keystrokes took effect).
  VtScreen ScreenAtStep(size_t i) const;
  // One line for failure messages: how it ended, plus stderr and the screen.
  std::string Describe() const;
};

PtyResult RunOnPty(const PtyRun& run);

}  // namespace test_support
