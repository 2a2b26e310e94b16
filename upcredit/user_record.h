// Spitfire's user file, SFUSERS.DAT: its record, and the locking, reading,
// writing and syncing of the records the updater credits.
//
// SFUSERS.DAT, 315-byte records; record n is user number n:
//   offset   0  1 + length  UserName       length byte, then the characters
//   offset 116  int32 LE    FilesUploaded  files uploaded in all
//   offset 124  int32 LE    KbUploaded     kilobytes uploaded in all
// Every other byte is Spitfire's and is written back as it was read.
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

constexpr size_t kUserRecordSize = 315;
constexpr size_t kFilesUploadedOffset = 116;
constexpr size_t kKbUploadedOffset = 124;

// A user's two totals, or what credits add to them (both wrap at 32 bits).
struct UserTotals {
  uint32_t files = 0;
  uint32_t kb = 0;

  friend bool operator==(const UserTotals&, const UserTotals&) = default;
};
UserTotals operator+(UserTotals a, UserTotals b);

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

// What `credit` adds to a user's totals: signed 16-bit values, widened.
UserTotals AddedBy(const CreditRecord& credit);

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
  // run lets go of the credit file and starts again (user_credit.h).
  std::optional<int16_t> give_way;
};

// Locks and reads the record of each user in `users` (all of them not
// negative), in ascending order, the one order every run locks in, while
// the run holds all of `credit_file`; stops at the first that cannot be
// read or must not be waited for.
UsersLocked LockAndReadUsers(RecordFile& users_file, UserRecords& users,
                             const RecordFile& credit_file, LockWait& wait);
// Writes the records of `order` back, and those of `users` are unlocked
// once SFUSERS.DAT is synced.
void WriteUsersAndSync(RecordFile& users_file, const UserRecords& users,
                       const std::vector<int16_t>& order);
void UnlockUsers(RecordFile& users_file, const UserRecords& users);
