// Builders of the updater's files: SFUSERS.DAT records with a known
// pattern in every byte the updater must leave alone, credit files, and the
// totals one application of each credit should give.  The layout is written
// out here on its own, not borrowed from the code under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board_files/record_builders.h"

namespace board_files {

constexpr size_t kUserBytes = 315;
// The two totals of a record, int32 little-endian.
constexpr size_t kUserFilesOffset = 116;
constexpr size_t kUserKbOffset = 124;

struct TestUser {
  std::string name;
  int32_t files = 0;  // FilesUploaded, at kUserFilesOffset
  int32_t kb = 0;     // KbUploaded, at kUserKbOffset
};

struct Totals {
  int32_t files = 0;
  int32_t kb = 0;
  bool operator==(const Totals&) const = default;
};

struct Credit {
  int16_t user = 0;
  int16_t kb = 0;
  int16_t files = 0;
  uint32_t reserved = 0;
};

// One 315-byte record: the name after its length byte (the length byte
// may claim more than the name holds), the two totals, and every other
// byte a pattern drawn from `seed`.
std::string UserRecordBytes(const TestUser& user, uint8_t seed, int length_byte = -1);

// One 315-byte record as a freshly made board holds it: the name after its
// length byte, the two totals, every other byte zero.
std::string PlainUserRecordBytes(const TestUser& user);

// A user file with record i built from users[i] and seed i.
std::string UsersFileOf(const std::vector<TestUser>& users);
// `count` users named "User N" with totals N*10 Kb and N files.
std::vector<TestUser> NumberedUsers(int count);

std::string CreditFileOf(const std::vector<Credit>& credits, const std::string& tail = "");

Totals TotalsOf(const std::string& users_file, size_t record);
// `users` with each credit added once (32-bit wrap), as the file should
// hold them afterwards.
std::vector<Totals> CreditedTotals(const std::vector<TestUser>& users,
                                   const std::vector<Credit>& credits);
std::vector<Totals> TotalsOfAll(const std::string& users_file);

// `users_file` with the two totals of every record taken from `totals` and
// every other byte of `original`: what a correct run leaves behind.
std::string WithTotals(const std::string& original, const std::vector<Totals>& totals);

}  // namespace board_files
