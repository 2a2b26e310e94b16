// Locks that keep runs on several nodes (and the board's own programs,
// whose DOS region locks an emulator maps to these) from writing one file
// at the same time.  They are open-file-description locks: held by the
// open file, released when it closes, whatever other descriptors do.
//
// No run waits for a whole-file lock while it holds another: a run that
// needs several at once (uptally's CALLERS.TMP and listing) tries each
// without waiting and, when one is taken, lets go of those it holds,
// waits for that one alone and starts again.  Every run tries them in one
// order (by device and inode), so two runs that want the same files meet
// at the first and one of them gets all.  The only locks a run waits for
// while holding others are user records of SFUSERS.DAT (upcredit, holding
// UPTALLY.DAT whole and the records of its group taken so far), taken in
// ascending record order.  A record that another run holds as part of a
// whole-file lock (an updater whose arguments name the files the other way
// round, say) is waited for only when that file sorts after the one the
// waiting run holds; otherwise the waiting run lets go and starts again.
// Every chain of runs waiting on runs then climbs that one order, so no
// two runs can wait on each other, whatever the roles of their files.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

// How a run spends a wait for a lock another holds.  This one sleeps
// between tries; a run's own (lock_wait.h) also says what it waits for
// and lets Ctrl-Break end the wait.
class LockWait {
 public:
  virtual ~LockWait() = default;
  // One pause between tries while another holds `name` (the file as the
  // run was given it); it may end the run.
  virtual void Pause(std::string_view name);
  // The lock waited for is taken.
  virtual void Over() {}
};

// How long a waiting run pauses between tries.
constexpr int kLockRetryMilliseconds = 10;

// An exclusive lock on `length` bytes of `fd` from `start` (length 0: to
// the end of the file, however it grows), waiting while another holds it.
// A file system that has no locks is used without them.
void LockBytes(int fd, uint64_t start, uint64_t length, std::string_view name, LockWait& wait);
void UnlockBytes(int fd, uint64_t start, uint64_t length);

// What LockBytesBeside met.
enum class RangeLock {
  kTaken,
  // Held by another as part of its lock on the whole file, and that file
  // sorts before `held`: the holder may be waiting for `held`.  Nothing
  // is taken; the caller lets go of `held` and starts again.
  kGiveWay,
};

// The same lock, for a run that holds all of file `held`: it waits while
// the bytes are held by a lock of a part of the file (a board node's
// record, another updater's), or by a whole-file lock when this file sorts
// after `held`.
RangeLock LockBytesBeside(int fd, uint64_t start, uint64_t length, std::string_view name, int held,
                          LockWait& wait);

struct FileToLock {
  int fd;
  std::string_view name;
};

// Every file of `files` locked whole, in the way above.  One file open on
// two descriptors is locked once, on the first.
void LockWholeFiles(std::vector<FileToLock> files, LockWait& wait);
