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

// Locks and reads the record of each user in `users` (all of them not
// negative), in ascending order, the one order every run locks in; stops
// at the first that cannot be read, whose number and error come back.
std::optional<UserReadFailure> LockAndReadUsers(RecordFile& users_file, UserRecords& users,
                                                LockWait& wait);
// Writes the records of `order` back, and those of `users` are unlocked
// once SFUSERS.DAT is synced.
void WriteUsersAndSync(RecordFile& users_file, const UserRecords& users,
                       const std::vector<int16_t>& order);
void UnlockUsers(RecordFile& users_file, const UserRecords& users);

// What `credit` adds to a user's totals: signed 16-bit values, widened.
UserTotals AddedBy(const CreditRecord& credit);
