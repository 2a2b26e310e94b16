// The marks that make each credit count exactly once, kept in a credit
// record's Reserved bytes (the converter writes zeros there):
//
//   "UCOK"            applied: passed over by every later run
//   A5 h h h          pending: h is a 24-bit hash of the user's totals as
//                     they are once this credit is added; a run that finds
//                     the user already holding them was stopped after the
//                     user record's write, and only marks the credit.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/credit_record.h"
#include "common/record_file.h"
#include "common/run_end.h"

using CreditMark = std::array<uint8_t, kCreditReservedSize>;
constexpr CreditMark kAppliedMark = {'U', 'C', 'O', 'K'};
constexpr uint8_t kPendingMarkTag = 0xA5;

// The pending mark for a credit that leaves `user_number` with these totals.
CreditMark PendingMark(int16_t user_number, int32_t kb_uploaded, int32_t files_uploaded);
bool IsPendingMark(const CreditMark& mark);

// The marks one run writes into the credit file.  An applied mark is owed
// until the next credit's mark can carry it in the same write, or until
// the loop ends; a run that ends early still writes it on the way out.
class CreditMarks : public AtRunEnd {
 public:
  explicit CreditMarks(RecordFile& credit_file) : credit_file_(credit_file) {
    RegisterAtRunEnd(this);
  }
  ~CreditMarks() { UnregisterAtRunEnd(this); }
  CreditMarks(const CreditMarks&) = delete;
  CreditMarks& operator=(const CreditMarks&) = delete;

  // Writes `mark` into the Reserved bytes of credit `index`, whose bytes
  // are `credit`.  When the applied mark owed to the credit just before is
  // due too, one write carries both, so a credit costs one write.
  void WriteMark(uint64_t index, const CreditRecord& credit, const CreditMark& mark);

  // Credit `index` is applied; its applied mark is owed from now on.
  void OweAppliedMark(uint64_t index) { owed_applied_mark_ = index; }
  std::optional<uint64_t> OwedAppliedMark() const { return owed_applied_mark_; }

  // Writes the applied mark still owed, if any.
  void WriteOwedAppliedMark(OnWriteFailure on_failure);

  // A run that ends early still marks the credit it last applied.
  void BeforeExit() override;

 private:
  RecordFile& credit_file_;
  std::optional<uint64_t> owed_applied_mark_;
};
