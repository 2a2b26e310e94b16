// The updater's main line: start-up, arguments, opening UPTALLY.DAT and
// SFUSERS.DAT, the crediting loop or "Nothing To Do.....", emptying the
// credit file, the closing screen.
#pragma once

#include <string>
#include <vector>

#include "upcredit/updater_run.h"

void ReadUpdaterArguments(UpdaterRun& run);

// The last line of the report of a run stopped by Ctrl-Break: how far it
// got.
std::string UpdaterStopLine(const UpdaterRun& run);

// "Passed over 5 credits marked applied; 2 credits had foreign marks.":
// the marks met that the sysop may want to look into; empty when there
// were none.  A finished run shows it on the row below its last line.
std::string MarkTallyLine(const MarkTally& tally);

// "Applied 37 credits (112 files, 18,204 Kb) to 12 users.", or "Applied
// no credits.": the work of the run, for the log of a run without a
// terminal.
std::string AppliedLine(const AppliedWork& applied);

// What the report of a run without a terminal adds after the screen's
// rows: the mark tally where the screen could not show it, then the
// applied line; nothing before the credits were counted.
std::vector<std::string> UpdaterSummary(const UpdaterRun& run);

[[noreturn]] void RunUpdater(UpdaterRun& run);
