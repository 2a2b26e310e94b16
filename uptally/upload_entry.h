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

struct ConverterRun;

// The size as the listing shows it: digits grouped by three with commas,
// a leading minus for a negative value.
std::string FormatSizeText(int32_t file_bytes);

// Handles CurrentLogRecord: nothing at all unless it is a received file.
void WriteUploadEntry(ConverterRun& run);
