/*
 * Encodes and reads the four-byte marks in the Reserved field of credit records, and writes them
 * back to the credit file. StateOf sorts a mark by where its bytes came from, so that one torn
 * between two writes still gets a state. MarkedCredits holds a run of records in memory and
 * remembers which of them got new marks; CreditMarks writes the stretch from the first to the last
 * of these, joined with marks still owed when the two touch.
 */
#include "upcredit/credit_marks.h"

#include <algorithm>

#include "common/coding.h"

namespace {

// The two top bits of a pending mark's first byte. Below them lie two bits of salt and four of
// `remaining`.
constexpr uint8_t kPendingTagBits = 0xC0;
constexpr uint8_t kTopBit = 0x80;

uint64_t ReservedOffset(uint64_t index) {
  return index * kCreditRecordSize + kCreditReservedOffset;
}

// Which mark byte `i` of a mark came from.
enum ByteOrigin { kZero = 1, kPendingByte = 2, kAppliedByte = 4, kOther = 8 };

// Each origin is a bit of its own, so StateOf can join those of four bytes with OR and see which
// kinds occur.
int OriginOf(const CreditMark& mark, size_t i) {
  if (mark[i] == 0) return kZero;
  if (mark[i] & kTopBit) return kPendingByte;
  return mark[i] == kAppliedMark[i] ? kAppliedByte : kOther;
}

// Where the new marks of `credits` begin and end in the file, and the
// bytes at a file offset inside them.
uint64_t MarksBegin(const MarkedCredits& credits) {
  return ReservedOffset(credits.first + credits.marked.front());
}
// With `first` 10 and marks at 2 and 5, the stretch runs from Reserved of record 12 to the end of
// record 15. `marked` must not be empty.
uint64_t MarksEnd(const MarkedCredits& credits) {
  return (credits.first + credits.marked.back() + 1) * kCreditRecordSize;
}
const uint8_t* BytesAt(const MarkedCredits& credits, uint64_t offset) {
  return credits.bytes.data() + (offset - credits.first * kCreditRecordSize);
}

}  // namespace

MarkState StateOf(const CreditMark& mark) {
  if (mark[0] == kLegacyPendingTag) return MarkState::kLegacyPending;
  int origins = 0;
  for (size_t i = 0; i < mark.size(); ++i) origins |= OriginOf(mark, i);
  if (origins == kPendingByte)
    return (mark[0] & kPendingTagBits) == kPendingTagBits ? MarkState::kPending : MarkState::kFresh;
  // An applied mark, whole or written over a pending one and torn: every
  // credit gets its applied mark only once its user record is on the disk.
  if ((origins & ~kPendingByte) == kAppliedByte) return MarkState::kApplied;
  // Zeros, a pending mark torn on its way over zeros (no record write
  // followed it), or bytes that are none of the updater's.
  return MarkState::kFresh;
}

// Accepts whole marks only. A torn applied mark is kApplied to StateOf but false here, so
// MarkTally counts it both as passed over and as foreign.
bool IsWrittenMark(const CreditMark& mark) {
  if (mark == kFreshMark || mark == kAppliedMark || mark[0] == kLegacyPendingTag) return true;
  if (StateOf(mark) != MarkState::kPending) return false;
  const auto remaining = DecodePendingMark(mark).remaining;
  return remaining >= 1 && remaining <= kMaxCreditsInOneWrite;
}

void MarkTally::Count(const MarkedCredits& credits, size_t end) {
  // `counted_to` is an index in the file, so overlapping runs count a record once: at 5, a run
  // with `first` 3 and `end` 4 adds only records 5 and 6.
  for (uint64_t index = std::max(counted_to, credits.first); index < credits.first + end; ++index) {
    const CreditMark mark = credits.MarkAt(static_cast<size_t>(index - credits.first));
    passed_over += StateOf(mark) == MarkState::kApplied;
    foreign += !IsWrittenMark(mark);
    counted_to = index + 1;
  }
}

// Salt 2 and remaining 5 give 0xE5 as first byte. Neither is masked, so salt must stay within 3
// and remaining within 15, or they spill into their neighbours' bits. The 21 bits of the check go
// seven to a byte, lowest first.
CreditMark EncodePendingMark(const PendingMark& pending) {
  return {static_cast<uint8_t>(kPendingTagBits | (pending.salt << 4) | pending.remaining),
          static_cast<uint8_t>(kTopBit | (pending.check & 0x7F)),
          static_cast<uint8_t>(kTopBit | ((pending.check >> 7) & 0x7F)),
          static_cast<uint8_t>(kTopBit | ((pending.check >> 14) & 0x7F))};
}

PendingMark DecodePendingMark(const CreditMark& mark) {
  PendingMark pending;
  pending.salt = (mark[0] >> 4) & 0x3;
  pending.remaining = mark[0] & 0xF;
  pending.check = (mark[1] & 0x7Fu) | (mark[2] & 0x7Fu) << 7 | (mark[3] & 0x7Fu) << 14;
  return pending;
}

uint32_t TotalsCheck(uint8_t salt, int16_t user_number, uint32_t files_uploaded,
                     uint32_t kb_uploaded) {
  uint8_t key[11];
  key[0] = salt;
  EncodeFixed16(key + 1, static_cast<uint16_t>(user_number));
  EncodeFixed32(key + 3, files_uploaded);
  EncodeFixed32(key + 7, kb_uploaded);
  uint32_t hash = Fnv1a(key, sizeof key);
  // Folds the top 11 bits of the hash onto the low ones, leaving the 21 bits a pending mark has
  // room for.
  return (hash ^ (hash >> 21)) & 0x1FFFFF;
}

CreditMark LegacyPendingMark(int16_t user_number, int32_t kb_uploaded, int32_t files_uploaded) {
  uint8_t key[10];
  EncodeFixed16(key, static_cast<uint16_t>(user_number));
  // Kb comes before files here, the reverse of TotalsCheck. Another order would give another hash,
  // and marks already in a file would no longer match.
  EncodeFixed32(key + 2, static_cast<uint32_t>(kb_uploaded));
  EncodeFixed32(key + 6, static_cast<uint32_t>(files_uploaded));
  uint32_t hash = Fnv1a(key, sizeof key);
  return {kLegacyPendingTag, static_cast<uint8_t>(hash), static_cast<uint8_t>(hash >> 8),
          static_cast<uint8_t>(hash >> 16)};
}

CreditMark MarkedCredits::MarkAt(size_t at) const {
  CreditMark mark;
  std::copy_n(bytes.begin() + static_cast<long>(at * kCreditRecordSize + kCreditReservedOffset),
              mark.size(), mark.begin());
  return mark;
}

void MarkedCredits::SetMark(size_t at, const CreditMark& mark) {
  std::copy(mark.begin(), mark.end(),
            bytes.begin() + static_cast<long>(at * kCreditRecordSize + kCreditReservedOffset));
  // Keeps `marked` sorted and without duplicates, as MarksBegin and MarksEnd take its front and
  // back for the outermost marks.
  auto place = std::lower_bound(marked.begin(), marked.end(), at);
  if (place == marked.end() || *place != at) marked.insert(place, at);
}

MarkedCredits ReadCredits(RecordFile& credit_file, uint64_t first, uint64_t count) {
  MarkedCredits credits;
  credits.first = first;
  credits.bytes.resize(count * kCreditRecordSize);
  credit_file.ReadRecordsAt(first, count, credits.bytes.data());
  return credits;
}

void CreditMarks::Write(const MarkedCredits& credits) {
  if (credits.marked.empty()) return;
  std::vector<uint8_t> bytes;
  uint64_t at = MarksBegin(credits), from = at;
  if (OwesMarks() && MarksEnd(owed_) + kCreditReservedOffset == at) {
    // The owed marks end with the record just before: Reserved is a
    // record's last field, so they and these are one run of bytes.
    at = MarksBegin(owed_);
    // Goes back to the start of the record, so that the fields between the owed marks and the
    // first new mark are written too and the run has no gap.
    from -= kCreditReservedOffset;
    bytes.assign(BytesAt(owed_, at), BytesAt(owed_, MarksEnd(owed_)));
    // Cleared only after its bytes are copied, and before WriteOwed, which then has nothing left
    // to write. When the runs do not touch, WriteOwed writes the owed marks first, on their own.
    owed_ = {};
  }
  WriteOwed(OnWriteFailure::kStop);
  bytes.insert(bytes.end(), BytesAt(credits, from), BytesAt(credits, MarksEnd(credits)));
  credit_file_.WriteBytesAt(at, bytes.data(), bytes.size());
}

void CreditMarks::WriteOwed(OnWriteFailure on_failure) {
  if (!OwesMarks()) return;
  // Taken out of `owed_` before the write, so that a call made while that write fails finds
  // nothing owed and does not repeat it.
  MarkedCredits owed = std::move(owed_);
  owed_ = {};
  const uint64_t from = MarksBegin(owed), size = MarksEnd(owed) - from;
  if (on_failure == OnWriteFailure::kStop)
    credit_file_.WriteBytesAt(from, BytesAt(owed, from), size);
  else
    credit_file_.TryWriteBytesAt(from, BytesAt(owed, from), size);
}

void CreditMarks::BeforeExit() { WriteOwed(OnWriteFailure::kPassOver); }
