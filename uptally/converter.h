// The converter's main line: start-up, arguments, opening CALLERS.TMP, the
// Bimodem log and the listing, one pass over every record, closing, the
// caller lookup and credit, the closing screen.
#pragma once

#include <string>

#include "uptally/converter_run.h"

// Arguments and flags; fewer than four arguments end the run with the
// usage screen.
void ReadConverterArguments(ConverterRun& run);

// Every whole record of the log, in order, through WriteUploadEntry.
void RunRecordPass(ConverterRun& run);

// The last line of the report of a run stopped by Ctrl-Break: how far it
// got, which tells the operator what is left to mend.
std::string ConverterStopLine(const ConverterRun& run);

// The whole run, start-up to exit code.
[[noreturn]] void RunConverter(ConverterRun& run);
