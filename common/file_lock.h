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
// at the first and one of them gets all.  The only lock a run waits for
// while holding one is a user record in SFUSERS.DAT (upcredit, holding
// UPTALLY.DAT), and the holder of a record waits for nothing; so no two
// runs can wait on each other, whatever the roles of their files.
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

struct FileToLock {
  int fd;
  std::string_view name;
};

// Every file of `files` locked whole, in the way above.  One file open on
// two descriptors is locked once, on the first.
void LockWholeFiles(std::vector<FileToLock> files, LockWait& wait);
