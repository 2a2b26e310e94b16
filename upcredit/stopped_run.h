// Finishing what a stopped run left in the credit file.  A run stopped by
// a kill, an error or a power cut can leave pending marks whose record
// writes may or may not have reached the disk, and marks that a power cut
// tore.  The first group that meets one settles every mark from there to
// the end of the file before this run writes a mark of its own: each
// record write a pending mark announces is found made (whole, or torn and
// then completed) or not made; the completed records are synced; then
// the marks become applied or fresh zeros, and are synced too.
#pragma once

#include <cstdint>

#include "upcredit/credit_marks.h"

struct UpdaterRun;

// Whether any of these credits carries a mark other than zeros or applied.
bool LeftByAStoppedRun(const MarkedCredits& credits);

// Settles the marks of credits `from` to CreditCount - 1.
void SettleStoppedRun(UpdaterRun& run, uint64_t from);
