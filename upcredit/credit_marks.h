// The marks that make each credit count exactly once, kept in a credit
// record's Reserved bytes (the converter writes zeros there):
//
//   00 00 00 00       fresh: not applied yet
//   "UCOK"            applied: passed over by every later run
//   pending           written, and synced, before the user record's write
//                     that carries the credit:
//     byte 0          11ssrrrr  s: the salt of the check (0-3); r: this
//                               credit and those after it of the same user
//                               that the one record write carries (1-15)
//     bytes 1-3       1ccccccc  a 21-bit check of the user number and the
//                               totals the write leaves, low 7 bits first
//   A5 h h h          pending, as older runs wrote it: h is a 24-bit hash
//                     of the user's totals once this one credit is added
//
// Every byte of a pending mark has its top bit set and no byte of "UCOK"
// or of zeros has, so a mark whose write a power cut tore at a sector
// boundary still tells which marks it was between.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/credit_record.h"
#include "common/record_file.h"
#include "common/run_end.h"

using CreditMark = std::array<uint8_t, kCreditReservedSize>;
constexpr CreditMark kAppliedMark = {'U', 'C', 'O', 'K'};
constexpr CreditMark kFreshMark = {0, 0, 0, 0};
constexpr uint8_t kLegacyPendingTag = 0xA5;
constexpr uint8_t kMarkSalts = 4;
constexpr uint8_t kMaxCreditsInOneWrite = 15;

// What a pending mark says about the record write that carries its credit.
struct PendingMark {
  uint8_t salt = 0;
  uint8_t remaining = 1;  // this credit and those of its user after it
  uint32_t check = 0;     // TotalsCheck of the totals the write leaves
};

enum class MarkState {
  kFresh,          // zeros, something unknown, or a pending mark's write torn
  kApplied,        // "UCOK", or its write over a pending mark torn
  kPending,        // a whole pending mark
  kLegacyPending,  // a pending mark of an older run
};
MarkState StateOf(const CreditMark& mark);

// Whether `mark` is one a run writes whole: zeros, "UCOK", a pending mark
// of this version or an older one.  Others are another tool's bytes, or a
// mark a power cut tore.
bool IsWrittenMark(const CreditMark& mark);

CreditMark EncodePendingMark(const PendingMark& pending);
PendingMark DecodePendingMark(const CreditMark& mark);

// The 21-bit check a pending mark holds: of the user and the totals the
// record write leaves it with, under `salt`.
uint32_t TotalsCheck(uint8_t salt, int16_t user_number, uint32_t files_uploaded,
                     uint32_t kb_uploaded);

// The mark older runs wrote for a credit that leaves `user_number` with
// these totals; a rerun still honours it.
CreditMark LegacyPendingMark(int16_t user_number, int32_t kb_uploaded, int32_t files_uploaded);

// Credit records [first, first + count) as read, and the marks a run
// gives some of them.
struct MarkedCredits {
  uint64_t first = 0;
  std::vector<uint8_t> bytes;  // the records, 10 bytes each
  std::vector<size_t> marked;  // ascending positions whose mark is new

  size_t Count() const { return bytes.size() / kCreditRecordSize; }
  CreditMark MarkAt(size_t at) const;
  void SetMark(size_t at, const CreditMark& mark);
};

// Credit records [first, first + count) as the file holds them; a read
// that fails stops the run.
MarkedCredits ReadCredits(RecordFile& credit_file, uint64_t first, uint64_t count);

// For a run's report: the credits it met marked applied, which it passed
// over, and those whose marks are of no kind a run writes, each counted
// the first time the run meets it.
struct MarkTally {
  uint64_t passed_over = 0;
  uint64_t foreign = 0;
  uint64_t counted_to = 0;  // the credits of the file before it are counted

  // Counts the first `end` credits of `credits` that are not yet counted.
  void Count(const MarkedCredits& credits, size_t end);
};

// The marks one run writes into the credit file.  Applied marks are owed
// until the next group's pending marks can carry them in the same write,
// or until the run ends; a run that ends early still writes them on the
// way out.
class CreditMarks : public AtRunEnd {
 public:
  explicit CreditMarks(RecordFile& credit_file) : credit_file_(credit_file) {
    RegisterAtRunEnd(this);
  }
  ~CreditMarks() { UnregisterAtRunEnd(this); }
  CreditMarks(const CreditMarks&) = delete;
  CreditMarks& operator=(const CreditMarks&) = delete;

  // Writes the new marks of `credits` in one write from the first to the
  // last; the owed marks ride in it when they end just where these begin,
  // and are written first, on their own, when they do not.
  void Write(const MarkedCredits& credits);

  // These marks are owed from now on, in place of any owed before (which
  // must have been written).
  void Owe(MarkedCredits credits) { owed_ = std::move(credits); }
  bool OwesMarks() const { return !owed_.marked.empty(); }

  // Writes the marks still owed, if any.
  void WriteOwed(OnWriteFailure on_failure);

  // A run that ends early still writes the applied marks it owes.
  void BeforeExit() override;

 private:
  RecordFile& credit_file_;
  MarkedCredits owed_;
};
