#include "upcredit/user_credit.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "common/credit_record.h"
#include "common/frame.h"
#include "common/halt_messages.h"
#include "upcredit/credit_marks.h"
#include "upcredit/record_write.h"
#include "upcredit/stopped_run.h"
#include "upcredit/updater_run.h"
#include "upcredit/user_record.h"

namespace {

// A credit of a group, and the user's totals once it is added.
struct GroupCredit {
  size_t at = 0;  // position in the group's records
  CreditRecord credit;
  UserTotals after;
};

// The credits one group commits: a run of records from the credit file,
// the credits among them to apply, and their users.
struct Group {
  MarkedCredits records;
  // A user whose record another run holds whole: the group is not built.
  std::optional<int16_t> give_way;
  std::vector<GroupCredit> credits;
  size_t end = 0;  // the records before it are done with
  UserRecords users;
  std::map<int16_t, UserTotals> before;
  std::vector<int16_t> write_order;                   // users as their first credit comes
  std::map<int16_t, std::vector<size_t>> credits_of;  // in `credits`
};

void ShowCredit(UpdaterRun& run) {
  Screen& screen = run.screen;
  screen.SetForeground(kWhite);
  screen.SetBackground(kRed);
  WriteField(screen, kCreditKbField, run.CurrentCredit.UploadKb);
  WriteField(screen, kCreditFilesField, run.CurrentCredit.UploadFiles);
  WriteField(screen, kUserNameField, run.CurrentUser.UserName());
  WriteField(screen, kUserKbField, run.CurrentUser.KbUploaded());
  WriteField(screen, kUserFilesField, run.CurrentUser.FilesUploaded());
  screen.SetBackground(kBlack);
}

[[noreturn]] void HaltOnInvalidCredit(Screen& screen) {
  screen.SetForeground(kWhite);
  screen.SetBackground(kBlack);
  HaltWithMessage(screen, kHaltInvalidCreditFile, HaltStyle::kOnMessageRow);
}

// The group that starts with `records`: its credits up to the first that
// cannot be applied yet (a bad user number, a user record that cannot be
// read, a user's sixteenth credit), that one left for the next group.  A
// group that would be empty stops the run as that credit's failure does.
Group BuildGroup(UpdaterRun& run, MarkedCredits records) {
  Group group;
  group.records = std::move(records);
  std::map<int16_t, uint8_t> per_user;
  for (group.end = 0; group.end < group.records.Count(); ++group.end) {
    const size_t at = group.end;
    CreditRecord credit = DecodeCreditRecord(&group.records.bytes[at * kCreditRecordSize]);
    if (StateOf(credit.Reserved) == MarkState::kApplied) continue;
    if (credit.UserNumber < 0) {
      if (group.credits.empty()) HaltOnInvalidCredit(run.screen);
      break;
    }
    if (++per_user[credit.UserNumber] > kMaxCreditsInOneWrite) break;
    group.users[credit.UserNumber];
    group.credits.push_back({at, credit, {}});
  }
  UsersLocked locked = LockAndReadUsers(run.UsersFile, group.users, run.CreditFile, run.lock_wait);
  if (locked.give_way) {
    group.give_way = locked.give_way;
    return group;
  }
  if (std::optional<UserReadFailure> failed = locked.unreadable) {
    // The credits from the first that needs this user, or one after it
    // (not read), go to the next group, which stops on it.
    auto cut = std::find_if(group.credits.begin(), group.credits.end(), [&](const GroupCredit& c) {
      return c.credit.UserNumber >= failed->user;
    });
    if (cut == group.credits.begin()) run.UsersFile.StopReading(failed->dos_error);
    group.end = cut->at;
    group.credits.erase(cut, group.credits.end());
  }
  run.Tally.Count(group.records, group.end);
  for (const auto& [number, user] : group.users) group.before[number] = user.Totals();
  for (size_t i = 0; i < group.credits.size(); ++i) {
    GroupCredit& c = group.credits[i];
    UserRecord& user = group.users.at(c.credit.UserNumber);
    std::vector<size_t>& mine = group.credits_of[c.credit.UserNumber];
    if (mine.empty()) group.write_order.push_back(c.credit.UserNumber);
    mine.push_back(i);
    c.after = user.Totals() + AddedBy(c.credit);
    user.SetTotals(c.after);
  }
  return group;
}

// Gives each credit of the group its pending mark: the write of its
// user's record carries it and the user's credits after it in the group.
void MarkPending(Group& group) {
  for (const auto& [number, mine] : group.credits_of) {
    std::vector<UserTotals> added;
    for (size_t i : mine) added.push_back(AddedBy(group.credits[i].credit));
    const UserTotals before = group.before.at(number);
    const UserTotals after = group.users.at(number).Totals();
    PendingMark pending;
    pending.salt = ChooseSalt(number, before, added);
    pending.check = TotalsCheck(pending.salt, number, after.files, after.kb);
    for (size_t j = 0; j < mine.size(); ++j) {
      pending.remaining = static_cast<uint8_t>(mine.size() - j);
      group.records.SetMark(group.credits[mine[j]].at, EncodePendingMark(pending));
    }
  }
}

// Pending marks on the disk, then the user records, then the applied
// marks owed (written with the next group's pending marks, or at the end).
void Commit(UpdaterRun& run, Group& group) {
  MarkPending(group);
  run.Marks.Write(group.records);
  run.CreditFile.Sync();
  WriteUsersAndSync(run.UsersFile, group.users, group.write_order);
  UnlockUsers(run.UsersFile, group.users);
  for (const GroupCredit& c : group.credits) {
    group.records.SetMark(c.at, kAppliedMark);
    run.Applied.Add(c.credit);
  }
  run.Marks.Owe(std::move(group.records));
}

void ShowGroup(UpdaterRun& run, const Group& group) {
  for (const GroupCredit& c : group.credits) {
    run.CurrentCredit = c.credit;
    run.CurrentUser = group.users.at(c.credit.UserNumber);
    run.CurrentUser.SetTotals(c.after);
    ShowCredit(run);
  }
}

// Lets go of the credit file for another run that holds SFUSERS.DAT whole,
// waits for `user`'s record alone, takes the credit file again and goes on
// where its marks show: after the credits already gone through, or, when
// the file no longer holds them (another run emptied it), from its start.
void GiveWay(UpdaterRun& run, int16_t user) {
  // What this run owes the credit file goes out first: whoever takes it
  // next finds every credit this run applied marked so.
  run.Marks.WriteOwed(OnWriteFailure::kStop);
  run.CreditFile.UnlockWhole();
  run.UsersFile.LockRecord(static_cast<uint64_t>(user), run.lock_wait);
  run.UsersFile.UnlockRecord(static_cast<uint64_t>(user));
  run.CreditFile.LockWhole(run.lock_wait);
  run.CreditCount = run.CreditFile.RecordCount();
  bool ours = run.CreditIndex <= run.CreditCount;
  if (ours && run.CreditIndex > 0) {
    const MarkedCredits gone_through = ReadCredits(run.CreditFile, 0, run.CreditIndex);
    for (size_t at = 0; ours && at < gone_through.Count(); ++at)
      ours = StateOf(gone_through.MarkAt(at)) == MarkState::kApplied;
  }
  if (!ours) {
    // Emptied and written afresh meanwhile: these are other credits.
    run.CreditIndex = 0;
    run.Tally.counted_to = 0;
  }
  run.AppliedCount = run.CreditIndex;
}

}  // namespace

uint64_t GroupCredits(uint64_t committed) { return std::min(kMaxGroupCredits, 1 + committed / 4); }

void CreditAllUsers(UpdaterRun& run) {
  ShowWorkingLine(run.screen);
  // What each record write starts from is on the disk first, so a torn
  // write can only be half this run's and half what was read.
  bool users_synced = false;
  uint64_t committed = 0;
  while (run.CreditIndex < run.CreditCount) {
    const uint64_t count = std::min(GroupCredits(committed), run.CreditCount - run.CreditIndex);
    MarkedCredits records = ReadCredits(run.CreditFile, run.CreditIndex, count);
    if (LeftByAStoppedRun(records)) {
      if (!users_synced) run.UsersFile.Sync();
      users_synced = true;
      if (std::optional<int16_t> held = SettleStoppedRun(run, run.CreditIndex)) GiveWay(run, *held);
      continue;
    }
    Group group = BuildGroup(run, std::move(records));
    if (group.give_way) {
      GiveWay(run, *group.give_way);
      continue;
    }
    if (group.credits.empty()) {
      run.CreditIndex += group.end;  // every one of them applied before
      run.AppliedCount = run.CreditIndex;
      continue;
    }
    if (!users_synced) run.UsersFile.Sync();
    users_synced = true;
    Commit(run, group);
    // Every credit up to the group's end is in SFUSERS.DAT now, by this
    // run or an earlier one: how far the report of a run stopped while the
    // group is shown says it got.
    run.AppliedCount = run.CreditIndex + group.end;
    ShowGroup(run, group);
    committed += group.credits.size();
    run.CreditIndex += group.end;
  }
  run.Marks.WriteOwed(OnWriteFailure::kStop);
}
