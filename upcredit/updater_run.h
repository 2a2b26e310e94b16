// UpdaterRun: the one state record of an updater run.  The driver
// (updater.h) fills it and the crediting loop works on it.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "common/credit_record.h"
#include "common/lock_wait.h"
#include "common/record_file.h"
#include "common/screen.h"
#include "upcredit/credit_marks.h"
#include "upcredit/user_record.h"

// What a run applied, for its report: the credits, what they add, and the
// users they went to.
struct AppliedWork {
  uint64_t credits = 0;
  int64_t files = 0;
  int64_t kb = 0;
  std::set<int16_t> users;

  void Add(const CreditRecord& credit) {
    ++credits;
    files += credit.UploadFiles;
    kb += credit.UploadKb;
    users.insert(credit.UserNumber);
  }
};

// How far a run got, for the report of a run stopped by Ctrl-Break.
enum class UpdaterStage {
  kStarting,   // no credit applied yet
  kCrediting,  // the credits being applied
  kApplied,    // every credit applied; the credit file not yet emptied
  kEmptied,    // the credit file emptied
};

struct UpdaterRun {
  UpdaterRun(Screen& screen_in, std::vector<std::string> arguments_in)
      : screen(screen_in), arguments(std::move(arguments_in)) {}

  Screen& screen;
  std::vector<std::string> arguments;
  // How the run waits for a file another run holds.
  ScreenLockWait lock_wait{screen};

  RecordFile CreditFile{kCreditRecordSize, StopSite::kCreditFile};
  CreditRecord CurrentCredit;
  RecordFile UsersFile{kUserRecordSize, StopSite::kUsersFile};
  UserRecord CurrentUser;
  // Not limited to 16 bits: every record of a larger file is applied.
  uint64_t CreditCount = 0;
  uint64_t CreditIndex = 0;
  // Credits of the file that are in SFUSERS.DAT: applied by this run or,
  // as their marks show, by an earlier one.
  uint64_t AppliedCount = 0;
  // For the report: what this run applied (or finished for a stopped
  // run), and the marks it met.
  AppliedWork Applied;
  MarkTally Tally;
  bool TallyShown = false;  // on the screen of a finished run
  UpdaterStage Stage = UpdaterStage::kStarting;
  std::string CreditPathArg;
  std::string UsersPathArg;
  std::string Version;

  // The names the two files are bound to.
  std::string CreditFileName;
  std::string UsersFileName;
  // The marks written into CreditFile, the applied mark still owed among them.
  CreditMarks Marks{CreditFile};
};
