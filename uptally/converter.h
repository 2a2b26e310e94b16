// The converter's main line: start-up, arguments, opening CALLERS.TMP, the
// Bimodem log and the listing, one pass over every record, closing, the
// caller lookup and credit, the closing screen.
#pragma once

#include "uptally/converter_run.h"

// Arguments and flags; fewer than four arguments end the run with the
// usage screen.
void ReadConverterArguments(ConverterRun& run);

// Every whole record of the log, in order, through WriteUploadEntry.
void RunRecordPass(ConverterRun& run);

// The whole run, start-up to exit code.
[[noreturn]] void RunConverter(ConverterRun& run);
