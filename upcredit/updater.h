// The updater's main line: start-up, arguments, opening UPTALLY.DAT and
// SFUSERS.DAT, the crediting loop or "Nothing To Do.....", emptying the
// credit file, the closing screen.
#pragma once

#include <string>

#include "upcredit/updater_run.h"

void ReadUpdaterArguments(UpdaterRun& run);

// The last line of the report of a run stopped by Ctrl-Break: how far it
// got.
std::string UpdaterStopLine(const UpdaterRun& run);

[[noreturn]] void RunUpdater(UpdaterRun& run);
