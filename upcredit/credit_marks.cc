#include "upcredit/credit_marks.h"

#include <algorithm>

#include "common/coding.h"

namespace {

uint64_t CreditOffset(uint64_t index) { return index * kCreditRecordSize; }

}  // namespace

CreditMark PendingMark(int16_t user_number, int32_t kb_uploaded, int32_t files_uploaded) {
  uint8_t key[10];
  EncodeFixed16(key, static_cast<uint16_t>(user_number));
  EncodeFixed32(key + 2, static_cast<uint32_t>(kb_uploaded));
  EncodeFixed32(key + 6, static_cast<uint32_t>(files_uploaded));
  uint32_t hash = 2166136261u;  // FNV-1a
  for (uint8_t byte : key) hash = (hash ^ byte) * 16777619u;
  return {kPendingMarkTag, static_cast<uint8_t>(hash), static_cast<uint8_t>(hash >> 8),
          static_cast<uint8_t>(hash >> 16)};
}

bool IsPendingMark(const CreditMark& mark) { return mark[0] == kPendingMarkTag; }

void CreditMarks::WriteMark(uint64_t index, const CreditRecord& credit, const CreditMark& mark) {
  if (owed_applied_mark_ && *owed_applied_mark_ + 1 == index) {
    // The owed mark is the previous record's last field, so it and this
    // record are one run of bytes (see credit_record.h).
    uint8_t bytes[kCreditReservedSize + kCreditRecordSize];
    std::copy(kAppliedMark.begin(), kAppliedMark.end(), bytes);
    CreditRecord marked = credit;
    marked.Reserved = mark;
    EncodeCreditRecord(marked, bytes + kCreditReservedSize);
    credit_file_.WriteBytesAt(CreditOffset(index) - kCreditReservedSize, bytes, sizeof bytes);
    owed_applied_mark_.reset();
    return;
  }
  WriteOwedAppliedMark(OnWriteFailure::kStop);
  credit_file_.WriteBytesAt(CreditOffset(index) + kCreditReservedOffset, mark.data(), mark.size());
}

void CreditMarks::WriteOwedAppliedMark(OnWriteFailure on_failure) {
  if (!owed_applied_mark_) return;
  uint64_t offset = CreditOffset(*owed_applied_mark_) + kCreditReservedOffset;
  owed_applied_mark_.reset();
  if (on_failure == OnWriteFailure::kStop)
    credit_file_.WriteBytesAt(offset, kAppliedMark.data(), kAppliedMark.size());
  else
    credit_file_.TryWriteBytesAt(offset, kAppliedMark.data(), kAppliedMark.size());
}

void CreditMarks::BeforeExit() { WriteOwedAppliedMark(OnWriteFailure::kPassOver); }
