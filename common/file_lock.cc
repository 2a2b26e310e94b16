#include "common/file_lock.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <optional>

#include "common/dos_path.h"
#include "common/io.h"

namespace {

// F_OFD_SETLK, tried again on EINTR; false while another holds the range.
bool TryLock(int fd, short type, uint64_t start, uint64_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;  // required for open-file-description locks
  if (Uninterrupted([&] { return fcntl(fd, F_OFD_SETLK, &lock); }) == 0) return true;
  // Held by another: wait.  Anything else (no locks on this file system,
  // a descriptor that is not open): go on unlocked, as before.
  return errno != EAGAIN && errno != EACCES;
}

bool TryLockWhole(int fd) { return TryLock(fd, F_WRLCK, 0, 0); }

// Whether a lock another holds on these bytes, as F_OFD_GETLK finds it,
// covers the whole file; false when none does any more.
bool HeldWhole(int fd, uint64_t start, uint64_t length) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(start);
  lock.l_len = static_cast<off_t>(length);
  lock.l_pid = 0;
  if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK && lock.l_start == 0 && lock.l_len == 0;
}

}  // namespace

void LockWait::Pause(std::string_view) {
  timespec pause{0, kLockRetryMilliseconds * 1'000'000L};
  nanosleep(&pause, nullptr);
}

void LockBytes(int fd, uint64_t start, uint64_t length, std::string_view name, LockWait& wait) {
  // Polled rather than F_OFD_SETLKW: a blocked fcntl is restarted after a
  // signal, and Ctrl-Break must end the wait.
  if (TryLock(fd, F_WRLCK, start, length)) return;
  do {
    wait.Pause(name);
  } while (!TryLock(fd, F_WRLCK, start, length));
  wait.Over();
}

void UnlockBytes(int fd, uint64_t start, uint64_t length) { TryLock(fd, F_UNLCK, start, length); }

RangeLock LockBytesBeside(int fd, uint64_t start, uint64_t length, std::string_view name, int held,
                          LockWait& wait) {
  // The order every run takes files in is their identities' (device, then
  // inode); a file whose identity is unknown sorts first.
  const bool may_wait_for_whole = HostFileIdOf(held) < HostFileIdOf(fd);
  bool waited = false;
  while (!TryLock(fd, F_WRLCK, start, length)) {
    if (!may_wait_for_whole && HeldWhole(fd, start, length)) {
      if (waited) wait.Over();
      return RangeLock::kGiveWay;
    }
    wait.Pause(name);
    waited = true;
  }
  if (waited) wait.Over();
  return RangeLock::kTaken;
}

void LockWholeFiles(std::vector<FileToLock> files, LockWait& wait) {
  struct Ordered {
    FileToLock file;
    std::optional<HostFileId> id;
  };
  std::vector<Ordered> order;
  for (const FileToLock& file : files) order.push_back({file, HostFileIdOf(file.fd)});
  // In the one order LockBytesBeside knows too.
  std::stable_sort(order.begin(), order.end(),
                   [](const Ordered& a, const Ordered& b) { return a.id < b.id; });
  // A second descriptor of one file would wait for the first for ever.
  order.erase(std::unique(order.begin(), order.end(),
                          [](const Ordered& a, const Ordered& b) { return a.id && a.id == b.id; }),
              order.end());

  std::optional<size_t> waited;  // the one held after waiting for it alone
  for (;;) {
    if (waited) LockBytes(order[*waited].file.fd, 0, 0, order[*waited].file.name, wait);
    std::optional<size_t> taken;
    for (size_t i = 0; i < order.size() && !taken; ++i)
      if (i != waited && !TryLockWhole(order[i].file.fd)) taken = i;
    if (!taken) return;
    for (const Ordered& o : order) UnlockBytes(o.file.fd, 0, 0);
    waited = taken;
  }
}
