// A converter run that keeps a progress record (UPTALLY_PROGRESS, layout
// in common/tally_progress.h) and a later run of the same log that goes on
// where it stopped: the stopped run's lines are found after where it began
// (compared without their date and time), the rest written, and the credit
// written unless it is there already.  Where the files no longer tell what
// the stopped run wrote, the run halts before writing anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "uptally/tally_record.h"

struct ConverterRun;

// A run's output to one text file as it would be written afresh: the
// bytes, those that differ from run to run (date, time), and where each
// unit ends (the line end that comes first in a file found ending inside a
// line, then one unit per entry).
struct ExpectedText {
  std::string bytes;
  std::vector<bool> varies;
  std::vector<size_t> ends;
  // The first bytes, which the stopped run's cut at the end-of-file mark
  // took away: a power cut that lost the cut and the writes over them
  // shows them again.
  size_t cut = 0;
};

// What a stopped run left in one text file, from where it began.
struct StoppedOutput {
  enum Kind {
    kGoOnAt,      // its units, then at most a torn one of its own: new text at `at`
    kGoOnAtEnd,   // its units, then another run's lines: new text at the end
    kCannotTell,  // a torn unit of its own, then another run's, or else unknown
  } kind;
  size_t units = 0;  // its whole units found in place
  size_t at = 0;     // kGoOnAt: where, from where it began
};
// `found` is the file from where the stopped run began.  Its writes ended
// at unit ends; a power cut may have left some of them zeros.
StoppedOutput FindStoppedOutput(std::string_view found, const ExpectedText& expected);

// With the text files (and UPTALLY.DAT) locked and started: a new
// record's start written and synced, or a stopped run's output found and
// the files and the pass set to go on from it; halts where it cannot.
void StartOrResume(ConverterRun& run);
