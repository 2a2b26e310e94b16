// ConverterRun: the one state record of a converter run.  The driver
// (converter.h) fills it; the operations on each record and on the credit
// work on it, and tests and fuzz targets build one of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/credit_record.h"
#include "common/lock_wait.h"
#include "common/record_file.h"
#include "common/screen.h"
#include "common/text_file.h"
#include "uptally/banner_counters.h"
#include "uptally/log_record.h"
#include "uptally/tally_record.h"

// How far a run got, for the report of a run stopped by Ctrl-Break.
enum class ConverterStage {
  kStarting,   // nothing written yet
  kInPass,     // the log being read, entries being written
  kAfterPass,  // every entry written and the files closed; no credit yet
  kDone,       // the credit written, or none asked for
};

struct ConverterRun {
  ConverterRun(Screen& screen_in, Clock& clock_in, std::vector<std::string> arguments_in)
      : screen(screen_in), clock(clock_in), arguments(std::move(arguments_in)) {}

  Screen& screen;
  Clock& clock;
  std::vector<std::string> arguments;
  // How the run waits for a file another run holds.
  ScreenLockWait lock_wait{screen};

  RecordFile LogFile{kLogRecordSize, StopSite::kLogFile};
  BimodemLogRecord CurrentLogRecord;
  std::string ListingPathArg;
  std::string LogPathArg;
  std::string LogFlag;
  std::string CreditFlag;
  std::string Version;
  TextFile CallersFile{StopSite::kCallersFile};
  TextFile ListingFile{StopSite::kListingFile};
  int32_t TotalKb = 0;
  // Wider than the old 16 bits: logs past 32,767 records are read to the
  // end, and their files must all be counted.
  int32_t FileCount = 0;
  int16_t UserNumber = 0;
  // UserNumber is read once a run: before anything is written when it
  // comes from the snapshot or a rerun checks it, else after the pass.
  bool UserNumberRead = false;
  uint64_t RecordIndex = 0;
  uint64_t RecordCount = 0;
  ConverterStage Stage = ConverterStage::kStarting;
  // Lines handed to the listing so far.
  uint64_t ListedCount = 0;
  // The banner's counters of TotalKb and FileCount, drawn when the screen
  // model is next brought up to date.
  CounterFields Counters{TotalKb, FileCount};

  // With a progress record (UPTALLY_PROGRESS): the record, UPTALLY.DAT
  // held from the start so that the credit's place is known before the
  // pass, and the entries a stopped run of this log already wrote to each
  // file, which the pass counts but does not write again.
  TallyRecord Progress;
  RecordFile CreditFile{kCreditRecordSize, StopSite::kCreditFile};
  // Where the credit goes, in bytes: the file's end unless a stopped run's
  // torn record stands in its place.
  uint64_t CreditPlace = UINT64_MAX;
  bool PassingOver = false;
  uint64_t ListingDone = 0;
  uint64_t NotesDone = 0;
  // A rerun after the call is over: CALLERS.TMP is the next call's log (or
  // there is none), so the notes the stopped run had not written are left
  // out (LogFlag is then "N") and the report says so.
  bool NotesLeftOut = false;
};
