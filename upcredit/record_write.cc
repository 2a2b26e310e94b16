#include "upcredit/record_write.h"

#include <algorithm>

#include "upcredit/credit_marks.h"
#include "upcredit/user_record.h"

namespace {

// One 32-bit total at `offset` in the record, torn at `split`: its low
// bytes (those in front of the split) from one write, the rest from the
// other.
uint32_t TornField(uint32_t before, uint32_t after, size_t offset, size_t split, bool new_front) {
  const uint64_t front_bytes = split <= offset ? 0 : std::min<uint64_t>(split - offset, 4);
  const uint64_t low_mask = (uint64_t{1} << (8 * front_bytes)) - 1;
  const uint32_t front = static_cast<uint32_t>(new_front ? after : before);
  const uint32_t back = static_cast<uint32_t>(new_front ? before : after);
  return static_cast<uint32_t>((front & low_mask) | (back & ~low_mask));
}

// Given a total found torn at `split` and what the write added, the total
// the write left.
uint32_t WrittenField(uint32_t found, uint32_t added, size_t offset, size_t split, bool new_front) {
  const uint64_t front_bytes = split <= offset ? 0 : std::min<uint64_t>(split - offset, 4);
  const uint64_t modulus = uint64_t{1} << (8 * front_bytes);
  const uint64_t high = found - found % modulus, low = found % modulus;
  if (new_front) {
    // Low bytes new, high bytes old: the old low bytes are the new less
    // what was added, and the old total plus it is the new.
    const uint64_t old_low = (low + modulus - added % modulus) % modulus;
    return static_cast<uint32_t>(high + old_low + added);
  }
  // Low bytes old, high bytes new: the new low bytes follow from the old.
  return static_cast<uint32_t>(high + (low + added) % modulus);
}

uint32_t Check(const AnnouncedWrite& write, UserTotals totals) {
  return TotalsCheck(write.salt, write.user, totals.files, totals.kb);
}

}  // namespace

size_t SectorSplit(uint64_t user) {
  const uint64_t start = user * kUserRecordSize;
  const uint64_t next_boundary = (start / kSectorSize + 1) * kSectorSize;
  return next_boundary < start + kUserRecordSize ? next_boundary - start : 0;
}

UserTotals TornTotals(UserTotals before, UserTotals after, size_t split, bool new_front) {
  return {TornField(before.files, after.files, kFilesUploadedOffset, split, new_front),
          TornField(before.kb, after.kb, kKbUploadedOffset, split, new_front)};
}

std::optional<UserTotals> TotalsOnceWritten(const AnnouncedWrite& write, UserTotals found,
                                            bool may_be_torn) {
  // The readings of the record, most likely first: the write whole on the
  // disk, torn one way or the other, or not there at all.
  if (Check(write, found) == write.check) return found;
  const size_t split = SectorSplit(static_cast<uint64_t>(write.user));
  if (may_be_torn && split != 0) {
    for (bool new_front : {true, false}) {
      UserTotals written = {
          WrittenField(found.files, write.added.files, kFilesUploadedOffset, split, new_front),
          WrittenField(found.kb, write.added.kb, kKbUploadedOffset, split, new_front)};
      if (Check(write, written) == write.check) return written;
    }
  }
  UserTotals written = found + write.added;
  if (Check(write, written) == write.check) return written;
  return std::nullopt;
}

WriteReading ReadAnnouncedWrite(const AnnouncedWrite& write, UserTotals found, bool may_be_torn,
                                const std::vector<UserTotals>& in_front) {
  if (std::optional<UserTotals> totals = TotalsOnceWritten(write, found, may_be_torn))
    return {WriteReading::kSettled, *totals};
  // The write carried the credits in front too, and still lies ahead.
  UserTotals after = found + write.added;
  for (size_t i = 0; i < in_front.size() && i + 1 < kMaxCreditsInOneWrite; ++i) {
    after = after + in_front[i];
    if (Check(write, after) == write.check) return {WriteReading::kNeverStarted, found};
  }
  return {WriteReading::kUnknown, found};
}

uint8_t ChooseSalt(int16_t user, UserTotals before, const std::vector<UserTotals>& credits) {
  UserTotals after = before;
  for (UserTotals credit : credits) after = after + credit;
  const size_t split = SectorSplit(static_cast<uint64_t>(user));
  // How a rerun ends when the first of the write's pending marks it finds
  // whole is credit j's and the record holds `found`: the credits before
  // j are then fresh and added after it settles the write.
  auto rerun_ends_with = [&](const AnnouncedWrite& base, size_t j,
                             UserTotals found) -> std::optional<UserTotals> {
    AnnouncedWrite write = base;
    UserTotals earlier;
    std::vector<UserTotals> in_front;
    for (size_t i = 0; i < credits.size(); ++i) {
      if (i < j) {
        earlier = earlier + credits[i];
        in_front.insert(in_front.begin(), credits[i]);
      } else {
        write.added = write.added + credits[i];
      }
    }
    const WriteReading reading = ReadAnnouncedWrite(write, found, true, in_front);
    if (reading.kind == WriteReading::kUnknown) return std::nullopt;
    if (reading.kind == WriteReading::kNeverStarted) return found + write.added + earlier;
    return reading.totals + earlier;
  };
  for (uint8_t salt = 0; salt < kMarkSalts; ++salt) {
    AnnouncedWrite write{user, {}, salt, TotalsCheck(salt, user, after.files, after.kb)};
    // All marks whole: the record old, new, or torn either way.
    std::vector<UserTotals> found = {before, after};
    if (split != 0)
      for (bool new_front : {true, false})
        found.push_back(TornTotals(before, after, split, new_front));
    bool sound = true;
    for (UserTotals state : found) sound = sound && rerun_ends_with(write, 0, state) == after;
    // A mark in front torn on its way: the record write never started.
    for (size_t j = 1; j < credits.size(); ++j)
      sound = sound && rerun_ends_with(write, j, before) == after;
    if (sound) return salt;
  }
  return kMarkSalts - 1;
}
