#include "upcredit/updater.h"

#include "common/arguments.h"
#include "common/file_names.h"
#include "common/frame.h"
#include "common/halt_messages.h"
#include "common/start_up.h"
#include "common/text_value.h"
#include "upcredit/user_credit.h"

namespace {

// The name a file is bound to: the argument, or the SFPATH rule.
std::string BindFile(const std::string& argument, const BoardFile& file) {
  if (!argument.empty()) return argument;
  return LocateBoardFile(file).path;
}

// "1 credit", "2 credits", "no credit".
std::string Counted(uint64_t count, const std::string& one, const std::string& many) {
  if (count == 0) return "no " + one;
  return Grouped(static_cast<int64_t>(count)) + " " + (count == 1 ? one : many);
}

}  // namespace

std::string MarkTallyLine(const MarkTally& tally) {
  if (tally.passed_over == 0 && tally.foreign == 0) return "";
  return "Passed over " + Counted(tally.passed_over, "credit", "credits") + " marked applied; " +
         Counted(tally.foreign, "credit", "credits") +
         (tally.foreign <= 1 ? " had a foreign mark." : " had foreign marks.");
}

std::string AppliedLine(const AppliedWork& applied) {
  if (applied.credits == 0) return "Applied no credits.";
  return "Applied " + Counted(applied.credits, "credit", "credits") + " (" +
         Grouped(applied.files) + (applied.files == 1 ? " file, " : " files, ") +
         Grouped(applied.kb) + " Kb) to " + Counted(applied.users.size(), "user", "users") + ".";
}

std::vector<std::string> UpdaterSummary(const UpdaterRun& run) {
  if (run.Stage == UpdaterStage::kStarting) return {};
  std::vector<std::string> lines;
  if (!run.TallyShown)
    if (std::string tally = MarkTallyLine(run.Tally); !tally.empty()) lines.push_back(tally);
  lines.push_back(AppliedLine(run.Applied));
  return lines;
}

void ReadUpdaterArguments(UpdaterRun& run) {
  run.CreditPathArg = CutText(Argument(run.arguments, 1), kMaxPath);
  run.UsersPathArg = CutText(Argument(run.arguments, 2), kMaxPath);
  if (run.CreditPathArg == "?") ShowUsage(run.screen, kUpcreditFrame);
  run.CreditPathArg = UpperCase(run.CreditPathArg);
  run.UsersPathArg = UpperCase(run.UsersPathArg);
  run.CreditFileName = CutText(BindFile(run.CreditPathArg, kUptallyDat), kMaxPath);
  run.UsersFileName = CutText(BindFile(run.UsersPathArg, kSfUsersDat), kMaxPath);
}

std::string UpdaterStopLine(const UpdaterRun& run) {
  const std::string count = std::to_string(run.CreditCount);
  if (run.Stage != UpdaterStage::kStarting && run.CreditCount == 0)
    return "Stopped with no credit to apply.";
  switch (run.Stage) {
    case UpdaterStage::kStarting:
      return "Stopped before any credit was applied.";
    case UpdaterStage::kCrediting:
      return "Stopped after " + std::to_string(run.AppliedCount) + " of " + count +
             " credits applied; the next run applies the rest.";
    case UpdaterStage::kApplied:
      return "Stopped after all " + count +
             " credits were applied; the next run empties UPTALLY.DAT.";
    case UpdaterStage::kEmptied:
      return "Stopped at the end: all " + count + " credits applied and UPTALLY.DAT emptied.";
  }
  return {};
}

void RunUpdater(UpdaterRun& run) {
  Screen& screen = run.screen;
  run.Version = CheckProgramAndPaintBanner(screen, kUpcreditFrame);
  ReadUpdaterArguments(run);

  screen.GoTo(1, kMessageRow);
  if (!run.CreditFile.Open(run.CreditFileName)) HaltWithMessage(screen, kHaltNoCreditFile);
  // Held until the file is emptied: no credit can be added between the
  // count and the emptying, and a second updater waits, then finds none.
  run.CreditFile.LockWhole(run.lock_wait);
  if (!run.UsersFile.Open(run.UsersFileName)) HaltWithMessage(screen, kHaltNoUsersFile);
  // One file named twice would have its credits written over by users.
  if (run.CreditFile.Identity() == run.UsersFile.Identity())
    HaltWithMessage(screen, kHaltInvalidCreditFile, HaltStyle::kOnMessageRow);
  run.CreditCount = run.CreditFile.RecordCount();
  run.CreditIndex = 0;
  run.AppliedCount = 0;

  run.Stage = UpdaterStage::kCrediting;
  if (run.CreditCount != 0) {
    CreditAllUsers(run);
    run.UsersFile.Close();
  } else {
    screen.SetForeground(kWhite);
    screen.SetBackground(kRed);
    WriteField(screen, kNothingToDoField, "Nothing To Do.....");
  }
  run.Stage = UpdaterStage::kApplied;

  // Every credit is applied and marked; now the file starts afresh, and
  // is synced so, before exit code 0: a later run never meets these
  // credits again.  Should that fail, the marks keep the next run from
  // applying anything twice.  Emptied in place, under the lock: a
  // converter waiting for it then appends to this same file.
  if (!run.CreditFile.TruncateToZeroAndSync()) {
    screen.SetForeground(kWhite);
    screen.SetBackground(kBlack);
    screen.GoTo(1, kMessageRow);
    HaltWithMessage(screen, "Could not empty UPTALLY.DAT");
  }
  run.CreditFile.Close();
  run.Stage = UpdaterStage::kEmptied;

  screen.RestoreNormalVideo();
  screen.GoTo(1, kMessageRow);
  if (run.CreditCount != 0) {
    screen.WriteText("Finished Updating SFUSERS.DAT");
    screen.LineBreak();
    // Credits passed over, or foreign marks, are worth a look: said on the
    // row the closing block leaves empty.
    if (std::string tally = MarkTallyLine(run.Tally); !tally.empty()) {
      screen.WriteText(tally.substr(0, kScreenColumns));
      run.TallyShown = true;
    }
    screen.LineBreak();
  }
  ShowClosingBlock(screen, kUpcreditFrame);
}
