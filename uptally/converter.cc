#include "uptally/converter.h"

#include <optional>
#include <vector>

#include "common/arguments.h"
#include "common/file_names.h"
#include "common/frame.h"
#include "common/sf_path.h"
#include "common/start_up.h"
#include "common/text_value.h"
#include "uptally/open_or_create.h"
#include "uptally/tally_resume.h"
#include "uptally/upload_credit.h"
#include "uptally/upload_entry.h"

namespace {

constexpr const char* kNotesLeftOut =
    "Upload notes left out: CALLERS.TMP is not the stopped run's call log";

// A flag is "Y" when its first character is y or Y, else "N".
std::string NormaliseFlag(const std::string& argument) {
  return UpperCase(CutText(argument, kMaxFlag)) == "Y" ? "Y" : "N";
}

void OpenCallersFile(ConverterRun& run) {
  SfLocation location = LocateBoardFile(kCallersTmp);
  // CALLERS.TMP belongs to the board and is never created here.
  if (!run.CallersFile.OpenForReading(location.path))
    HaltWithMessage(run.screen, "LOG File not found!");
  run.CallersFile.Close();
  if (!run.CallersFile.OpenForAppend(location.path))
    HaltWithMessage(run.screen, "Could not Write to LOG File!");
}

void OpenLogFile(ConverterRun& run) {
  run.LogPathArg = UpperCase(run.LogPathArg);
  if (!run.LogFile.Open(run.LogPathArg))
    HaltWithMessage(run.screen, CutText("Could not find " + run.LogPathArg, kMaxText));
  run.RecordCount = run.LogFile.RecordCount();
  // A text file is no log either: the listing given as the log would
  // list nothing and end in 0, and the batch would delete the real log.
  bool text = false;
  if (run.RecordCount != 0) {
    run.LogFile.Seek(0);
    run.LogFile.Read(run.CurrentLogRecord.bytes.data());
    text = ReadsAsText(run.CurrentLogRecord);
  }
  if (run.RecordCount == 0 || text)
    HaltWithMessage(run.screen, CutText("Invalid Datafile " + run.LogPathArg, kMaxText),
                    HaltStyle::kNoBell);
}

// Whether the listing named on the command line is CALLERS.TMP or one of
// the board's record files, which appending lines to would damage: by
// name, and also before any of them exists, so that none is made as the
// listing.  CALLERS.TMP counts whatever the log flag says, and SFUSERS.DAT
// though this run never opens it; so do the session's snapshot and the
// progress record when they are set.
bool ListingIsAnotherBoardFile(const ConverterRun& run) {
  const std::string others[] = {
      LocateBoardFile(kCallersTmp).path,  run.LogPathArg,
      LocateBoardFile(kSfWhosOnDat).path, LocateBoardFile(kUptallyDat).path,
      LocateBoardFile(kSfUsersDat).path,  NamedBoardFile("UPTALLY_WHOSON"),
      NamedBoardFile("UPTALLY_PROGRESS"),
  };
  for (const std::string& other : others)
    if (!other.empty() && SameHostFile(run.ListingPathArg, other)) return true;
  return false;
}

std::string CouldNotCreate(const ConverterRun& run) {
  return CutText("Could not create " + run.ListingPathArg, kMaxText);
}

void OpenListingFile(ConverterRun& run) {
  run.ListingPathArg = UpperCase(run.ListingPathArg);
  if (ListingIsAnotherBoardFile(run)) HaltWithMessage(run.screen, CouldNotCreate(run));
  // Only a missing listing is created: one that exists but would not open
  // for appending keeps its lines.
  const Opened opened =
      OpenOrCreateNew(run.ListingFile, run.ListingPathArg, &TextFile::OpenForAppend);
  if (opened == Opened::kNeither) HaltWithMessage(run.screen, CouldNotCreate(run));
  const bool existed = opened == Opened::kExisting;
  // A transfer log given as the listing (the arguments swapped, another
  // node's log) is refused before its end-of-file mark could be cut.
  BimodemLogRecord first;
  if (existed && run.ListingFile.ReadStart(first.bytes.data(), first.bytes.size()) &&
      ReadsAsLogRecord(first))
    HaltWithMessage(run.screen, CouldNotCreate(run));
}

// CALLERS.TMP and the listing (and UPTALLY.DAT, held from the start by a
// run with a progress record), locked together (so that no two runs wait
// on each other), then each cut at its end-of-file mark.
void StartAppendingTextFiles(ConverterRun& run) {
  std::vector<FileToLock> more;
  if (std::optional<FileToLock> credits = run.CreditFile.ToLock()) more.push_back(*credits);
  if (TextFile* failed =
          StartAppending({&run.CallersFile, &run.ListingFile}, run.lock_wait, std::move(more)))
    HaltWithMessage(run.screen, failed == &run.CallersFile ? "Could not Write to LOG File!"
                                                           : CouldNotCreate(run));
}

}  // namespace

void ReadConverterArguments(ConverterRun& run) {
  if (run.arguments.size() < 4) {
    run.screen.GoTo(3, kMessageRow);
    run.screen.SetForeground(kYellow);
    run.screen.WriteText("Too few arguments Supplied!!");
    run.screen.LineBreak();
    ShowUsage(run.screen, kUptallyFrame);
  }
  run.LogPathArg = CutText(Argument(run.arguments, 1), kMaxPath);
  run.ListingPathArg = CutText(Argument(run.arguments, 2), kMaxPath);
  run.LogFlag = NormaliseFlag(Argument(run.arguments, 3));
  run.CreditFlag = NormaliseFlag(Argument(run.arguments, 4));
}

void RunRecordPass(ConverterRun& run) {
  run.RecordIndex = 0;
  ShowWorkingLine(run.screen);
  // The opening step made sure there is at least one record.
  do {
    run.LogFile.Seek(run.RecordIndex);
    run.LogFile.Read(run.CurrentLogRecord.bytes.data());
    WriteUploadEntry(run);
    ++run.RecordIndex;
  } while (run.RecordIndex < run.RecordCount);
}

std::string ConverterStopLine(const ConverterRun& run) {
  const std::string listed = std::to_string(run.ListedCount);
  switch (run.Stage) {
    case ConverterStage::kStarting:
      return "Stopped before the pass: no line and no credit written.";
    case ConverterStage::kInPass:
      return "Stopped in the pass at log record " + std::to_string(run.RecordIndex + 1) + " of " +
             std::to_string(run.RecordCount) + ": " + listed + " files listed, no credit written.";
    case ConverterStage::kAfterPass:
      return "Stopped after the pass: all " + listed + " files listed, no credit written.";
    case ConverterStage::kDone:
      return "Stopped at the end: all " + listed + " files listed" +
             (run.CreditFlag == "Y" ? " and the credit written." : ", no credit asked for.");
  }
  return {};
}

// "Finished Writing " and the closing block: exit code 0.
[[noreturn]] void ShowFinished(ConverterRun& run) {
  Screen& screen = run.screen;
  screen.RestoreNormalVideo();
  screen.GoTo(1, kMessageRow);
  screen.WriteText(CutText("Finished Writing " + run.ListingPathArg, kMaxText));
  screen.ClearToEndOfRow();
  screen.LineBreak();
  if (run.NotesLeftOut) screen.WriteText(kNotesLeftOut);
  screen.LineBreak();
  ShowClosingBlock(screen, kUptallyFrame);
}

void RunConverter(ConverterRun& run) {
  Screen& screen = run.screen;
  run.Version = CheckProgramAndPaintBanner(screen, kUptallyFrame);
  ReadConverterArguments(run);
  // A log whose run is done already: nothing more to write.
  const bool progress = KeepsProgress();
  if (progress && run.Progress.SaysDone()) {
    run.ListingPathArg = UpperCase(run.ListingPathArg);
    ShowFinished(run);
  }

  run.TotalKb = 0;
  run.FileCount = 0;
  screen.GoTo(1, kMessageRow);
  // The session's own caller, known before anything is written: a run
  // that cannot name them leaves every file as it was.
  if (CallerFromSnapshot()) ReadCallerUserNumber(run);
  if (run.LogFlag == "Y" && progress && !run.Progress.CallersFileIsTheStoppedRuns()) {
    run.NotesLeftOut = true;
    run.LogFlag = "N";
  }
  if (run.LogFlag == "Y") OpenCallersFile(run);
  OpenLogFile(run);
  OpenListingFile(run);
  // Held from the start with the text files.  One that will not open
  // stops the run at its first use, the start's record count, before any
  // line is written.
  if (progress && run.CreditFlag == "Y") OpenCreditFile(run.CreditFile);
  StartAppendingTextFiles(run);
  if (progress) StartOrResume(run);

  run.Stage = ConverterStage::kInPass;
  RunRecordPass(run);

  // Failures to close are passed over; a failed write of the last
  // buffered lines is not (see TextFile::Close).
  run.LogFile.Close();
  run.ListingFile.Close();
  if (run.LogFlag == "Y") run.CallersFile.Close();
  run.Stage = ConverterStage::kAfterPass;
  run.Progress.Note(TallyStep::kAfterPass);

  if (!run.UserNumberRead) ReadCallerUserNumber(run);
  if (run.CreditFlag == "Y" && run.Progress.CreditToWrite()) {
    run.Progress.Note(TallyStep::kCrediting);
    AppendCreditRecord(run);
  }
  run.Stage = ConverterStage::kDone;
  run.Progress.Note(TallyStep::kDone);
  ShowFinished(run);
}
