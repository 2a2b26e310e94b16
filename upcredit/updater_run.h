// UpdaterRun: the one state record of an updater run.  The driver
// (updater.h) fills it; the crediting loop works on it, and a run that
// ends early still writes the applied mark it owes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/credit_record.h"
#include "common/record_file.h"
#include "common/run_end.h"
#include "common/screen.h"
#include "upcredit/user_credit.h"

struct UpdaterRun : public AtRunEnd {
  UpdaterRun(Screen& screen_in, std::vector<std::string> arguments_in);
  ~UpdaterRun();

  Screen& screen;
  std::vector<std::string> arguments;

  RecordFile CreditFile{kCreditRecordSize, StopSite::kCreditFile};
  CreditRecord CurrentCredit;
  RecordFile UsersFile{kUserRecordSize, StopSite::kUsersFile};
  UserRecord CurrentUser;
  // Not limited to 16 bits: every record of a larger file is applied.
  uint64_t CreditCount = 0;
  uint64_t CreditIndex = 0;
  std::string PathText;
  std::string CreditPathArg;
  std::string UsersPathArg;
  std::string Version;

  // The names the two files are bound to.
  std::string CreditFileName;
  std::string UsersFileName;
  // The credit whose applied mark is still to be written (see user_credit.h).
  std::optional<uint64_t> OwedAppliedMark;

  // A run that ends early still marks the credit it last applied.
  void BeforeExit() override;
};
