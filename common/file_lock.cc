#include "common/file_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <ctime>
#include <utility>

namespace {

std::function<void()>& WaitHook() {
  static std::function<void()> hook;
  return hook;
}

// F_OFD_SETLK, tried again on EINTR; false while another holds the range.
bool TryLock(int fd, short type, uint64_t start, uint64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required for open-file-description locks
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EINTR) continue;
    // Held by another: wait.  Anything else (no locks on this file
    // system, a descriptor that is not open): go on unlocked, as before.
    return errno != EAGAIN && errno != EACCES;
  }
}

}  // namespace

void SetLockWaitHook(std::function<void()> hook) { WaitHook() = std::move(hook); }

void LockBytes(int fd, uint64_t start, uint64_t length) {
  // Polled rather than F_OFD_SETLKW: a blocked fcntl is restarted after a
  // signal, and Ctrl-Break must end the wait.
  while (!TryLock(fd, F_WRLCK, start, length)) {
    if (WaitHook()) {
      WaitHook()();
    } else {
      timespec pause{0, kLockRetryMilliseconds * 1'000'000L};
      nanosleep(&pause, nullptr);
    }
  }
}

void UnlockBytes(int fd, uint64_t start, uint64_t length) { TryLock(fd, F_UNLCK, start, length); }
