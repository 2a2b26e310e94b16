// The credit file UPTALLY.DAT: a bare sequence of 10-byte records appended
// by converter runs (one a run, or several when a run's totals do not fit
// the 16-bit fields), applied and emptied by the updater.
//
//   offset 0  int16 LE  UserNumber   record number in SFUSERS.DAT
//   offset 2  int16 LE  UploadKb     kilobytes (1000 bytes) received
//   offset 4  int16 LE  UploadFiles  files received
//   offset 6  4 bytes   Reserved     zeros from the converter; the updater
//                                    keeps its applied/pending marks here
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t kCreditRecordSize = 10;
constexpr size_t kCreditReservedOffset = 6;
constexpr size_t kCreditReservedSize = 4;
// Reserved is the last field: the updater writes one record's mark and the
// next record in one go, and relies on them lying side by side.
static_assert(kCreditReservedOffset + kCreditReservedSize == kCreditRecordSize);

// The updater's mark of a credit applied, in Reserved: a credit file that
// still holds one was not emptied after the updater's run.
constexpr std::array<uint8_t, kCreditReservedSize> kAppliedCreditMark = {'U', 'C', 'O', 'K'};

struct CreditRecord {
  int16_t UserNumber = 0;
  int16_t UploadKb = 0;
  int16_t UploadFiles = 0;
  std::array<uint8_t, kCreditReservedSize> Reserved{};
};

void EncodeCreditRecord(const CreditRecord& record, uint8_t* dst);
CreditRecord DecodeCreditRecord(const uint8_t* src);
