#include "common/lock_wait.h"

#include <unistd.h>

#include "common/cp437.h"
#include "common/frame.h"
#include "common/io.h"

namespace {

// The notice starts where the run's own working line does, and ends
// where a "^C" still fits after it on the row.
constexpr int kNoticeColumn = 3;
constexpr size_t kNoticeWidth = kScreenColumns - kNoticeColumn - 2;

}  // namespace

std::string LockWaitLine(std::string_view name) {
  return "Waiting for " + std::string(name) + ", in use by another run";
}

void ScreenLockWait::Pause(std::string_view name) {
  const auto now = std::chrono::steady_clock::now();
  if (!since_) since_ = now;
  if (now - *since_ >= kQuietLockWait && name != named_) Say(name);
  screen_.Wait(kLockRetryMilliseconds);
  screen_.HonourBreak();
}

void ScreenLockWait::Say(std::string_view name) {
  const std::string line = LockWaitLine(name);
  if (!screen_.Shown()) {
    const std::string text = Cp437ToUtf8(line) + "\n";
    // Short: standard error is gone, and the wait goes on regardless.
    WriteAll(STDERR_FILENO, text.data(), text.size());
  }
  if (covered_)
    screen_.Restore(*covered_);
  else
    covered_ = screen_.Save();
  named_ = name;
  // The cursor stays after the notice, so a Ctrl-Break's "^C" follows it.
  screen_.GoTo(1, kMessageRow);
  screen_.SetForeground(kWhite);
  screen_.SetBackground(kBlack);
  screen_.ClearToEndOfRow();
  screen_.GoTo(kNoticeColumn, kMessageRow);
  screen_.WriteText(std::string_view(line).substr(0, kNoticeWidth));
}

void ScreenLockWait::Over() {
  if (covered_) screen_.Restore(*covered_);
  covered_.reset();
  since_.reset();
  named_.clear();
}
