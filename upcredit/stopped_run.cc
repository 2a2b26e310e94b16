#include "upcredit/stopped_run.h"

#include <set>
#include <vector>

#include "upcredit/updater_run.h"
#include "upcredit/user_credit.h"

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

}  // namespace

bool LeftByAStoppedRun(const MarkedCredits& credits) {
  for (size_t at = 0; at < credits.Count(); ++at) {
    const CreditMark mark = credits.MarkAt(at);
    if (mark != kFreshMark && StateOf(mark) != MarkState::kApplied) return true;
  }
  return false;
}

void SettleStoppedRun(UpdaterRun& run, uint64_t from) {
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
  // A user that cannot be read holds none of these credits; the run stops
  // on it later, when its credits come to be applied.
  LockAndReadUsers(run.UsersFile, users, run.lock_wait);
  const UserRecords found = users;

  std::vector<bool> settled(credits.size());
  std::set<int16_t> settled_users;
  for (size_t at = 0; at < credits.size(); ++at) {
    if (settled[at]) continue;
    const CreditMark mark = credits[at].Reserved;
    const MarkState state = StateOf(mark);
    if (state == MarkState::kApplied) continue;
    if (state == MarkState::kFresh) {
      if (mark != kFreshMark) window.SetMark(at, kFreshMark);
      continue;
    }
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
      std::optional<UserTotals> totals =
          carried.size() == pending.remaining
              ? TotalsOnceWritten(write, user->second.Totals(), !settled_users.count(number))
              : std::nullopt;
      if (totals) user->second.SetTotals(*totals);
      made = totals.has_value();
    }
    if (user != users.end()) settled_users.insert(number);
    for (size_t c : carried) {
      settled[c] = true;
      window.SetMark(c, made ? kAppliedMark : kFreshMark);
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
}
