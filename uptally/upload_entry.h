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

#include "common/screen.h"

struct ConverterRun;

// The size as the listing shows it: digits grouped by three with commas,
// a leading minus for a negative value.
std::string FormatSizeText(int32_t file_bytes);

// The banner's two counters, drawn from the run's totals whenever the
// screen model is brought up to date: they change with every file.
class CounterFields final : public LateDrawing {
 public:
  CounterFields(const int32_t& total_kb, const int32_t& file_count)
      : total_kb_(total_kb), file_count_(file_count) {}
  void Draw(Screen& screen) override;

 private:
  const int32_t& total_kb_;
  const int32_t& file_count_;
};

// Handles CurrentLogRecord: nothing at all unless it is a received file.
void WriteUploadEntry(ConverterRun& run);
