// Applying credits to Spitfire's user file, each exactly once.
//
// SFUSERS.DAT, 315-byte records; record n is user number n:
//   offset   0  1 + length  UserName       length byte, then the characters
//   offset 116  int32 LE    FilesUploaded  files uploaded in all
//   offset 124  int32 LE    KbUploaded     kilobytes uploaded in all
// Every other byte is Spitfire's and is written back as it was read.
// The marks that keep a credit from counting twice: credit_marks.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

// Applies records 0 to CreditCount - 1; halts on a negative user number.
void CreditAllUsers(UpdaterRun& run);

// Adds CurrentCredit to CurrentUser, writes the user back and shows it.
void CreditUserRecord(UpdaterRun& run);
