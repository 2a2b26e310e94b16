// Applying credits to Spitfire's user file, each exactly once, also
// through a power cut.
//
// Credits are committed in groups, so that the syncs do not grow with the
// credits: the group's pending marks are written and UPTALLY.DAT synced,
// then the group's user records (one write a user) and SFUSERS.DAT
// synced, then the group's applied marks, which ride with the next
// group's pending marks.  The user record: user_record.h; the marks:
// credit_marks.h; what a rerun makes of what a stopped run left:
// stopped_run.h and record_write.h.
#pragma once

#include <cstdint>

struct UpdaterRun;

// The most credits one group commits.
constexpr uint64_t kMaxGroupCredits = 1024;

// How many credits the next group takes once `committed` are in: a
// quarter of those, at least one and at most kMaxGroupCredits, so the
// syncs grow with the logarithm of the credits and the first credits,
// and every group's locks, are held no longer than the work before them.
uint64_t GroupCredits(uint64_t committed);

// Applies records 0 to CreditCount - 1; halts on a negative user number.
// Where another run holds SFUSERS.DAT whole and may wait for the credit
// file, it gives way: lets go of the credit file, waits for that user's
// record alone, and goes on where its marks show.
void CreditAllUsers(UpdaterRun& run);
