// The one way a run ends.  Halting messages, the run-time error stop,
// Ctrl-Break and the closing block all come here, so that the terminal is
// restored and buffered text reaches its file on every path.
#pragma once

#include <string_view>

// Something that must happen before the process exits: a text file's
// buffer written out, the terminal restored.  Handlers run newest first.
class AtRunEnd {
 public:
  virtual void BeforeExit() = 0;

 protected:
  AtRunEnd() = default;
  ~AtRunEnd() = default;
};

void RegisterAtRunEnd(AtRunEnd* handler);
void UnregisterAtRunEnd(AtRunEnd* handler);

// Thrown instead of exiting when a test asks for it (see
// ThrowOnRunEndForTesting), so drivers can be exercised in-process.
struct RunEnded {
  int exit_code;
};
void ThrowOnRunEndForTesting(bool enable);

// Runs every handler, writes `stdout_line` (the run-time error stop's line,
// if any) to standard output, then exits with `exit_code` (0..255).
[[noreturn]] void EndRun(int exit_code, std::string_view stdout_line = {});
