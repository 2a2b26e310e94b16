// Applying credits to Spitfire's user file, each exactly once.
//
// SFUSERS.DAT, 315-byte records; record n is user number n:
//   offset   0  1 + length  UserName       length byte, then the characters
//   offset 116  int32 LE    FilesUploaded  files uploaded in all
//   offset 124  int32 LE    KbUploaded     kilobytes uploaded in all
// Every other byte is Spitfire's and is written back as it was read.
//
// Marks in a credit record's Reserved bytes (the converter writes zeros):
//   "UCOK"            applied: passed over by every later run
//   A5 h h h          pending: h is a 24-bit hash of the user's totals as
//                     they are once this credit is added; a run that finds
//                     the user already holding them was stopped after the
//                     user record's write, and only marks the credit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/credit_record.h"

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
};

using CreditMark = std::array<uint8_t, 4>;
constexpr CreditMark kAppliedMark = {'U', 'C', 'O', 'K'};
constexpr uint8_t kPendingMarkTag = 0xA5;

// The pending mark for a credit that leaves `user_number` with these totals.
CreditMark PendingMark(int16_t user_number, int32_t kb_uploaded, int32_t files_uploaded);
bool IsPendingMark(const CreditMark& mark);

// Applies records 0 to CreditCount - 1; halts on a negative user number.
void CreditAllUsers(UpdaterRun& run);

// Adds CurrentCredit to CurrentUser, writes the user back and shows it.
void CreditUserRecord(UpdaterRun& run);

// Writes the applied mark still owed to the last credited record, if any.
void WriteOwedAppliedMark(UpdaterRun& run, bool stop_on_failure);
