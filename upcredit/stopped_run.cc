#include "upcredit/stopped_run.h"

#include <set>
#include <vector>

#include "common/frame.h"
#include "upcredit/record_write.h"
#include "upcredit/updater_run.h"
#include "upcredit/user_record.h"

namespace {

// The credits one record write of a stopped run carried: `at` and, as its
// pending mark says, the credits of the same user after it.
std::vector<size_t> CreditsOfTheWrite(const std::vector<CreditRecord>& credits,
                                      const std::vector<bool>& settled, size_t at,
                                      uint8_t remaining) {
  std::vector<size_t> carried = {at};
  for (size_t next = at + 1; next < credits.size() && carried.size() < remaining; ++next)
    if (!settled[next] && credits[next].UserNumber == credits[at].UserNumber)
      carried.push_back(next);
  return carried;
}

// What each of `user`'s credits in front of `at` adds, nearest first,
// while their marks read fresh and they are not settled: the credits a
// write may have carried whose marks were torn on its way.
std::vector<UserTotals> FreshInFront(const std::vector<CreditRecord>& credits,
                                     const std::vector<bool>& settled, size_t at) {
  std::vector<UserTotals> in_front;
  for (size_t p = at; p-- > 0;) {
    if (credits[p].UserNumber != credits[at].UserNumber) continue;
    if (settled[p] || StateOf(credits[p].Reserved) != MarkState::kFresh) break;
    in_front.push_back(AddedBy(credits[p]));
  }
  return in_front;
}

}  // namespace

bool LeftByAStoppedRun(const MarkedCredits& credits) {
  for (size_t at = 0; at < credits.Count(); ++at) {
    const MarkState state = StateOf(credits.MarkAt(at));
    if (state == MarkState::kPending || state == MarkState::kLegacyPending) return true;
  }
  return false;
}

std::string UnsettledMessage(int16_t user, const std::vector<uint64_t>& records) {
  const std::string head = "Cannot tell if credit", tail = " of user " + std::to_string(user);
  std::string list;
  for (uint64_t record : records) list += (list.empty() ? "" : ",") + std::to_string(record);
  const bool one = records.size() == 1;
  std::string message =
      head + (one ? " " : "s ") + list + tail + (one ? " is applied" : " are applied");
  // The message row holds 80 columns: a long list gives its ends and count.
  if (message.size() > static_cast<size_t>(kScreenColumns))
    message = head + "s " + std::to_string(records.front()) + ".." +
              std::to_string(records.back()) + " (" + std::to_string(records.size()) + ")" + tail +
              " are applied";
  return message;
}

std::optional<int16_t> SettleStoppedRun(UpdaterRun& run, uint64_t from) {
  MarkedCredits window = ReadCredits(run.CreditFile, from, run.CreditCount - from);
  std::vector<CreditRecord> credits;
  UserRecords users;
  for (size_t at = 0; at < window.Count(); ++at) {
    credits.push_back(DecodeCreditRecord(&window.bytes[at * kCreditRecordSize]));
    const MarkState state = StateOf(credits.back().Reserved);
    if ((state == MarkState::kPending || state == MarkState::kLegacyPending) &&
        credits.back().UserNumber >= 0)
      users[credits.back().UserNumber];
  }
  UsersLocked locked = LockAndReadUsers(run.UsersFile, users, run.CreditFile, run.lock_wait);
  if (locked.give_way) return locked.give_way;
  // The stopped run read this user's record; that it cannot be read now
  // stops the run before anything is written.
  if (locked.unreadable) run.UsersFile.StopReading(locked.unreadable->dos_error);
  run.Tally.Count(window, window.Count());
  const UserRecords found = users;

  std::vector<bool> settled(credits.size());
  std::set<int16_t> settled_users;
  for (size_t at = 0; at < credits.size(); ++at) {
    if (settled[at]) continue;
    const CreditMark mark = credits[at].Reserved;
    const MarkState state = StateOf(mark);
    if (state == MarkState::kApplied || state == MarkState::kFresh) continue;
    const int16_t number = credits[at].UserNumber;
    auto user = users.find(number);
    std::vector<size_t> carried = {at};
    bool made = false;
    if (user != users.end() && state == MarkState::kLegacyPending) {
      const UserRecord& record = user->second;
      made = mark == LegacyPendingMark(number, record.KbUploaded(), record.FilesUploaded());
    } else if (user != users.end()) {
      const PendingMark pending = DecodePendingMark(mark);
      carried = CreditsOfTheWrite(credits, settled, at, pending.remaining);
      AnnouncedWrite write{number, {}, pending.salt, pending.check};
      for (size_t c : carried) write.added = write.added + AddedBy(credits[c]);
      // Only the first write of a user that this settling meets can be
      // torn: a later one was never started while an earlier one's
      // applied marks were missing.
      // A mark that names more credits than the file holds after it is
      // no mark of a write of ours: its credit applies again, as a fresh one.
      WriteReading reading{WriteReading::kNeverStarted, {}};
      if (carried.size() == pending.remaining)
        reading = ReadAnnouncedWrite(write, user->second.Totals(), !settled_users.count(number),
                                     FreshInFront(credits, settled, at));
      if (reading.kind == WriteReading::kUnknown) {
        // The record as found fits no reading of the write: whether its
        // credits are in it is for the sysop to tell, not for a guess.
        std::vector<uint64_t> records;
        for (size_t c : carried) records.push_back(from + c);
        run.screen.SetForeground(kWhite);
        run.screen.SetBackground(kBlack);
        run.screen.GoTo(1, kMessageRow);
        HaltWithMessage(run.screen, UnsettledMessage(number, records));
      }
      if (reading.kind == WriteReading::kSettled) user->second.SetTotals(reading.totals);
      made = reading.kind == WriteReading::kSettled;
    }
    if (user != users.end()) settled_users.insert(number);
    for (size_t c : carried) {
      settled[c] = true;
      window.SetMark(c, made ? kAppliedMark : kFreshMark);
      if (made) run.Applied.Add(credits[c]);
    }
  }

  // Completed records on the disk before any mark says their credits are
  // applied; and what was read is on the disk before the next group
  // writes over it.
  std::vector<int16_t> completed;
  for (const auto& [number, record] : users)
    if (record.Totals() != found.at(number).Totals()) completed.push_back(number);
  WriteUsersAndSync(run.UsersFile, users, completed);
  UnlockUsers(run.UsersFile, users);
  run.Marks.Write(window);
  run.CreditFile.Sync();
  return std::nullopt;
}
