// Who the caller was, and the run's credit: the first record of
// SFWHOSON.DAT gives the caller's user number, and UPTALLY.DAT gains the
// run's kilobytes and files for the updater to apply later.
//
// SFWHOSON.DAT, 6-byte records; only record 0 is read:
//   offset 0  int16 LE  UserNumber   record number in SFUSERS.DAT
//   offset 2  4 bytes   (Spitfire's)
#pragma once

#include <cstdint>
#include <vector>

#include "common/credit_record.h"
#include "common/record_file.h"

struct ConverterRun;

constexpr size_t kWhosOnRecordSize = 6;

struct WhosOnRecord {
  int16_t UserNumber = 0;
};

// Whether UPTALLY_WHOSON names the who-is-on file to read: the snapshot
// the board took when the session ended, read before anything is written.
bool CallerFromSnapshot();

// Sets UserNumber from SFWHOSON.DAT (by the SFPATH rule, or the file
// UPTALLY_WHOSON names), or halts when it cannot be opened, or when a
// named one holds less than one record.
void ReadCallerUserNumber(ConverterRun& run);

// The credit records that carry `total_kb` and `file_count`: one record
// when both fit the 16-bit fields, else as many as it takes, each field
// within -32767..32767 and of the total's sign, so the sums are the totals.
std::vector<CreditRecord> CreditRecordsFor(int16_t user_number, int64_t total_kb,
                                           int64_t file_count);

// Opens UPTALLY.DAT (by the SFPATH rule) as `credits`, creating it when
// missing; not locked.  False when it is neither opened nor created.
bool OpenCreditFile(RecordFile& credits);

// Appends the run's credit to UPTALLY.DAT, creating the file when missing
// (or to the one the run holds already, locked).
void AppendCreditRecord(ConverterRun& run);
