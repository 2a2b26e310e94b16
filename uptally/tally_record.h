// The progress record of a run (UPTALLY_PROGRESS, layout in
// common/tally_progress.h) as the run holds it.  What needs the whole run,
// the start and the going on from a stopped run, is in tally_resume.h;
// these operations are defined beside it, in tally_resume.cc.
#pragma once

#include <string>

#include "common/io.h"
#include "common/tally_progress.h"

// Whether the run keeps a progress record.
bool KeepsProgress();

// The progress record of a run, open from StartOrResume on.
struct TallyRecord {
  // Before anything is opened: the record read, and whether it says the
  // log is done.
  bool SaysDone();
  // Before CALLERS.TMP is opened (logflag Y): whether it is the call log
  // of the stopped run this one would go on from (it begins with the bytes
  // that run found there), or there is no such run.  A finish after the
  // session finds the next call's log there, or none.
  bool CallersFileIsTheStoppedRuns() const;
  // The step reached, written (not synced); nothing without a record.
  void Note(TallyStep step);
  // Whether the credit is still to be written (false: the stopped run's
  // is in UPTALLY.DAT).
  bool CreditToWrite() const { return credit_to_write; }

  std::string name;
  // The record as SaysDone read it.
  TallyProgress read;
  // Open from StartOrResume on; for a record this run created, it owes
  // the sync of its name with the start.
  FileHandle file;
  bool done = false;
  bool credit_to_write = true;
};
