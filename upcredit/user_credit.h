// Applying credits to Spitfire's user file, each exactly once, also
// through a power cut.
//
// SFUSERS.DAT, 315-byte records; record n is user number n:
//   offset   0  1 + length  UserName       length byte, then the characters
//   offset 116  int32 LE    FilesUploaded  files uploaded in all
//   offset 124  int32 LE    KbUploaded     kilobytes uploaded in all
// Every other byte is Spitfire's and is written back as it was read.
//
// Credits are committed in groups, so that the syncs do not grow with the
// credits: the group's pending marks are written and UPTALLY.DAT synced,
// then the group's user records (one write a user) and SFUSERS.DAT
// synced, then the group's applied marks, which ride with the next
// group's pending marks.  The marks: credit_marks.h; what a rerun makes
// of a record write a cut left half done: record_write.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "common/credit_record.h"
#include "common/lock_wait.h"
#include "common/record_file.h"
#include "upcredit/record_write.h"

struct UpdaterRun;

constexpr size_t kUserRecordSize = 315;
constexpr size_t kFilesUploadedOffset = 116;
constexpr size_t kKbUploadedOffset = 124;

struct UserRecord {
  std::array<uint8_t, kUserRecordSize> bytes{};

  std::string_view UserName() const {
    return {reinterpret_cast<const char*>(bytes.data() + 1), bytes[0]};
  }
  int32_t FilesUploaded() const;
  int32_t KbUploaded() const;
  void SetFilesUploaded(int32_t value);
  void SetKbUploaded(int32_t value);
  UserTotals Totals() const;
  void SetTotals(UserTotals totals);
};

// The most credits one group commits.
constexpr uint64_t kMaxGroupCredits = 1024;

// How many credits the next group takes once `committed` are in: a
// quarter of those, at least one and at most kMaxGroupCredits, so the
// syncs grow with the logarithm of the credits and the first credits,
// and every group's locks, are held no longer than the work before them.
uint64_t GroupCredits(uint64_t committed);

// Applies records 0 to CreditCount - 1; halts on a negative user number.
void CreditAllUsers(UpdaterRun& run);

// The user records one group works on, by user number.
using UserRecords = std::map<int16_t, UserRecord>;

// A user record that could not be read, and the DOS error of the read.
struct UserReadFailure {
  int16_t user = 0;
  int dos_error = 0;
};

// What LockAndReadUsers met, when it could not lock and read them all.
struct UsersLocked {
  // The first record that could not be read; those after it are not locked.
  std::optional<UserReadFailure> unreadable;
  // A user whose record another run holds with its whole file, and may
  // be waiting for `credit_file` (file_lock.h): nothing is locked, and the
  // run lets go of the credit file and starts again (GiveWay).
  std::optional<int16_t> give_way;
};

// Locks and reads the record of each user in `users` (all of them not
// negative), in ascending order, the one order every run locks in, while
// the run holds all of `credit_file`; stops at the first that cannot be
// read or must not be waited for.
UsersLocked LockAndReadUsers(RecordFile& users_file, UserRecords& users,
                             const RecordFile& credit_file, LockWait& wait);
// Lets go of the credit file for another run that holds SFUSERS.DAT whole,
// waits for `user`'s record alone, takes the credit file again and goes on
// where its marks show: after the credits already gone through, or, when
// the file no longer holds them (another run emptied it), from its start.
void GiveWay(UpdaterRun& run, int16_t user);
// Writes the records of `order` back, and those of `users` are unlocked
// once SFUSERS.DAT is synced.
void WriteUsersAndSync(RecordFile& users_file, const UserRecords& users,
                       const std::vector<int16_t>& order);
void UnlockUsers(RecordFile& users_file, const UserRecords& users);

// What `credit` adds to a user's totals: signed 16-bit values, widened.
UserTotals AddedBy(const CreditRecord& credit);

// What a run applied, for its report: the credits, what they add, and the
// users they went to.
struct AppliedWork {
  uint64_t credits = 0;
  int64_t files = 0;
  int64_t kb = 0;
  std::set<int16_t> users;

  void Add(const CreditRecord& credit);
};
