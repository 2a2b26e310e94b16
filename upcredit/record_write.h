// How a rerun reads a user record that one write of a stopped run may have
// left half done.  The write changes only the two totals.  A power cut
// can keep it whole, lose it, or tear it at the one 512-byte sector
// boundary that can fall inside a 315-byte record, the bytes on each side
// then old or new.  The write's pending marks hold a check of the totals
// it leaves; from the record as it is found and the credits the write
// carries, a rerun works out those totals in every one of these states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "upcredit/user_record.h"

constexpr size_t kSectorSize = 512;

// The offset inside user record `user` at which a sector boundary falls,
// or 0 when the record lies in one sector.
size_t SectorSplit(uint64_t user);

// The totals a write from `before` to `after` leaves when torn at `split`:
// the bytes in front of it new and the rest old (`new_front`), or the
// other way round.
UserTotals TornTotals(UserTotals before, UserTotals after, size_t split, bool new_front);

// The record write a pending mark announces.
struct AnnouncedWrite {
  int16_t user = 0;
  UserTotals added;  // by the credits the write carries from this mark on
  uint8_t salt = 0;
  uint32_t check = 0;  // of the totals the write leaves
};

// The totals the record holds once the announced write is done, when the
// record as found (`found`) shows that the write was made, whole, torn or
// not yet on the disk at all; nothing when no reading of it fits the
// check.  `may_be_torn` is false when the record was already settled in
// this run, so only a whole write or none is possible.
std::optional<UserTotals> TotalsOnceWritten(const AnnouncedWrite& write, UserTotals found,
                                            bool may_be_torn);

// How a rerun reads a record that an announced write was to change.
struct WriteReading {
  enum Kind {
    // Made, whole or torn, or not yet on the disk: `totals` completes it.
    kSettled,
    // Never started: the write's marks in front of the one found were torn
    // on their way (what `in_front` adds fits), so no record write
    // followed; its credits and those in front are to apply again.
    kNeverStarted,
    // No reading fits: the record changed since the stop, or a sector of
    // it was spoilt.  The rerun cannot tell whether the credits are in.
    kUnknown,
  };
  Kind kind = kUnknown;
  UserTotals totals;
};

// The reading of the record as found, tried in the order of
// TotalsOnceWritten, then as never started.  `in_front`: what each of the
// same user's credits just in front of the write's first mark found adds,
// nearest first, for those whose marks read fresh.
WriteReading ReadAnnouncedWrite(const AnnouncedWrite& write, UserTotals found, bool may_be_torn,
                                const std::vector<UserTotals>& in_front);

// The salt for the write that takes `user` from `before` by `credits` (in
// file order): the first under which a rerun, meeting any state a power
// cut can leave the record and those credits' marks in, ends with each
// credit counted once.  Should every salt fail that (a chance of about one
// in 10^20), the last one is used.
uint8_t ChooseSalt(int16_t user, UserTotals before, const std::vector<UserTotals>& credits);
