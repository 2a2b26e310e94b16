// What one received file becomes: the counters on the banner, a line in
// the file-area listing and a two-line note in CALLERS.TMP.
//
// Listing line (FilesListingEntry):  name, SizeText right-aligned in
//   w = 22 - (LastZero - LastBackslash) columns, 2 blanks, MM-DD-YY,
//   2 blanks, the 45 description bytes, CR LF.
// Call-log note (CallersLogEntry):  8 blanks "Uploaded " name " at "
//   HH:MM:SS CR LF, then 10 blanks, the 45 description bytes, CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "uptally/log_record.h"

struct ConverterRun;

// The size as the listing shows it: digits grouped by three with commas,
// a leading minus for a negative value.
std::string FormatSizeText(int32_t file_bytes);

// The CallersLogEntry of one file, appended to `out`: the note's two lines.
void AppendCallersLogEntry(std::string& out, std::string_view name, std::string_view description,
                           const ClockTime& time);

// The FilesListingEntry of one file, appended to `out`: one listing line,
// the size right-aligned in w = 22 - (LastZero - LastBackslash) columns.
void AppendFilesListingEntry(std::string& out, std::string_view name, const BareNameBounds& bounds,
                             int32_t file_bytes, const ClockDate& today,
                             std::string_view description);

// Handles CurrentLogRecord: nothing at all unless it is a received file.
void WriteUploadEntry(ConverterRun& run);
