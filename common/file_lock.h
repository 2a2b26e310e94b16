// Locks that keep runs on several nodes (and the board's own programs,
// whose DOS region locks an emulator maps to these) from writing one file
// at the same time.  They are open-file-description locks: held by the
// open file, released when it closes, whatever other descriptors do.
//
// Every run takes them in one order, so that no two runs can wait on each
// other: CALLERS.TMP, then the listing, then UPTALLY.DAT, then a record of
// SFUSERS.DAT.  A run waits for one only while it holds none that comes
// later in this order.
#pragma once

#include <cstdint>
#include <functional>

// Called between tries while another run holds a lock; it may end the run
// (Ctrl-Break).  Unset, a try is repeated after a short sleep.
void SetLockWaitHook(std::function<void()> hook);

// How long a waiting run pauses between tries.
constexpr int kLockRetryMilliseconds = 10;

// An exclusive lock on `length` bytes of `fd` from `start` (length 0: to
// the end of the file, however it grows), waiting while another holds it.
// A file system that has no locks is used without them.
void LockBytes(int fd, uint64_t start, uint64_t length);
void UnlockBytes(int fd, uint64_t start, uint64_t length);
inline void LockWholeFile(int fd) { LockBytes(fd, 0, 0); }
