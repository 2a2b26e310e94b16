// How a run waits for a file another run holds: the screen stands and
// Ctrl-Break ends the wait, and after a second the run says what it waits
// for.  Shown on a terminal, that is a line on the message row, gone when
// the wait is over; without one it is also a line on standard error, for
// the batch's log.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/file_lock.h"
#include "common/screen.h"

// A wait this long goes unremarked.
constexpr std::chrono::milliseconds kQuietLockWait{1000};

// "Waiting for NAME, in use by another run".
std::string LockWaitLine(std::string_view name);

class ScreenLockWait : public LockWait {
 public:
  explicit ScreenLockWait(Screen& screen) : screen_(screen) {}

  void Pause(std::string_view name) override;
  void Over() override;

 private:
  void Say(std::string_view name);

  Screen& screen_;
  std::optional<std::chrono::steady_clock::time_point> since_;
  std::string named_;                       // the file the notice names
  std::optional<Screen::Picture> covered_;  // what the notice stands over
};
