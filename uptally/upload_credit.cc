#include "uptally/upload_credit.h"

#include <algorithm>
#include <cstdlib>

#include "common/coding.h"
#include "common/dos_error.h"
#include "common/file_names.h"
#include "common/frame.h"
#include "common/halt_messages.h"
#include "common/sf_path.h"
#include "uptally/converter_run.h"
#include "uptally/open_or_create.h"

namespace {

constexpr int64_t kFieldLimit = 32767;

// The next piece of `remaining` that fits a 16-bit field.
int16_t TakePiece(int64_t& remaining) {
  int64_t piece = std::clamp(remaining, -kFieldLimit, kFieldLimit);
  remaining -= piece;
  return static_cast<int16_t>(piece);
}

std::string NamedWhosOnFile() { return NamedBoardFile("UPTALLY_WHOSON"); }

}  // namespace

bool CallerFromSnapshot() { return !NamedWhosOnFile().empty(); }

void ReadCallerUserNumber(ConverterRun& run) {
  std::string named = NamedWhosOnFile();
  RecordFile whos_on(kWhosOnRecordSize, StopSite::kWhosOnFile);
  if (!whos_on.Open(named.empty() ? LocateBoardFile(kSfWhosOnDat).path : named)) {
    run.screen.GoTo(1, kMessageRow);
    HaltWithMessage(run.screen, kHaltNoWhosOnFile);
  }
  // A snapshot shorter than one record is a copy cut short (a full disk
  // when the session ended): it names nobody, and nothing is written.
  if (!named.empty() && whos_on.RecordCount() == 0) {
    run.screen.GoTo(1, kMessageRow);
    HaltWithMessage(run.screen, "SFWHOSON.DAT is incomplete!");
  }
  uint8_t bytes[kWhosOnRecordSize];
  whos_on.Seek(0);
  whos_on.Read(bytes);
  WhosOnRecord record{static_cast<int16_t>(DecodeFixed16(bytes))};
  run.UserNumber = record.UserNumber;
  run.UserNumberRead = true;
  whos_on.Close();
}

std::vector<CreditRecord> CreditRecordsFor(int16_t user_number, int64_t total_kb,
                                           int64_t file_count) {
  std::vector<CreditRecord> records;
  do {
    CreditRecord record;
    record.UserNumber = user_number;
    record.UploadKb = TakePiece(total_kb);
    record.UploadFiles = TakePiece(file_count);
    records.push_back(record);
  } while (total_kb != 0 || file_count != 0);
  return records;
}

bool OpenCreditFile(RecordFile& credits) {
  // Only a missing credit file is created: one that exists but would not
  // open holds other callers' credits and must not be emptied.
  return OpenOrCreateNew(credits, LocateBoardFile(kUptallyDat).path, &RecordFile::Open) !=
         Opened::kNeither;
}

void AppendCreditRecord(ConverterRun& run) {
  // A run with a progress record holds the file, locked, from its start.
  RecordFile own(kCreditRecordSize, StopSite::kCreditFile);
  RecordFile& credits = run.CreditFile.IsOpen() ? run.CreditFile : own;
  if (!credits.IsOpen()) {
    // The stop a credit file that is not open meets at its length.
    if (!OpenCreditFile(credits))
      RuntimeErrorStop(kDosFileNotOpen, StopSite::kCreditFile, StopOperation::kSize);
    // Locked before the size decides where the record goes, until it is in.
    credits.LockWhole(run.lock_wait);
  }
  uint64_t count = credits.RecordCount();
  // A trailing fragment is overwritten by the first new record.
  // Large totals take many records: they go to the file in one write
  // at record `count`, and none stays when it fails (a full disk), so a
  // credit is never applied in part.
  std::vector<CreditRecord> records = CreditRecordsFor(run.UserNumber, run.TotalKb, run.FileCount);
  std::vector<uint8_t> bytes(records.size() * kCreditRecordSize);
  for (size_t i = 0; i < records.size(); ++i)
    EncodeCreditRecord(records[i], bytes.data() + i * kCreditRecordSize);
  // On the disk before exit code 0, after which the board deletes the log
  // the credit was made from.
  credits.WriteWholeAt(run.CreditPlace != UINT64_MAX ? run.CreditPlace : count * kCreditRecordSize,
                       bytes.data(), bytes.size());
  credits.Close();
}
