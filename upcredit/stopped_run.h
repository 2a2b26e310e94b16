// Finishing what a stopped run left in the credit file.  A run stopped by
// a kill, an error or a power cut can leave pending marks whose record
// writes may or may not have reached the disk.  The first group that
// meets one settles every pending mark from there to the end of the file
// before this run writes a mark of its own: each record write a pending
// mark announces is found made (whole, or torn and then completed) or
// never started; the completed records are synced; then the marks become
// applied or fresh zeros, and are synced too.  A write that fits neither
// reading (the board changed the record after the stop) halts the run
// before anything is written, naming the user and the credits.  Marks that
// read fresh but are not zeros (torn, or another tool's) are left as they
// are: the group that applies their credits writes over them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "upcredit/credit_marks.h"

struct UpdaterRun;

// Whether any of these credits carries a pending mark.
bool LeftByAStoppedRun(const MarkedCredits& credits);

// Settles the marks of credits `from` to CreditCount - 1.  Nothing, or a
// user whose record another run holds whole: then nothing is settled and
// the run gives way (user_credit.h).
std::optional<int16_t> SettleStoppedRun(UpdaterRun& run, uint64_t from);

// The halting message when a rerun cannot tell whether the credits at
// `records` (record numbers in the credit file) of `user` are applied.
std::string UnsettledMessage(int16_t user, const std::vector<uint64_t>& records);
