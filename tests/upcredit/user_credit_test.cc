// The crediting loop in-process, on real files in a temporary directory and
// the screen model: the arithmetic, the fields it shows, the bytes it must
// keep, the marks that make each credit count once, and its stops.
#include "upcredit/user_credit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <map>

#include "board_files/user_records.h"
#include "common/frame.h"
#include "common/run_end.h"
#include "tests/support/test_util.h"
#include "upcredit/credit_marks.h"
#include "upcredit/record_write.h"
#include "upcredit/updater_run.h"

using namespace test_support;

namespace {

const std::string kApplied = "UCOK";

struct LoopResult {
  int exit_code = 0;  // 0 when CreditAllUsers returned
  Screen screen;
  std::string users;
  std::string credits;
  std::string stdout_text;
};

// Paints the banner, opens both files and runs the loop as the driver would.
LoopResult RunLoop(const std::string& users, const std::string& credits) {
  TempDir dir;
  const std::string users_path = dir.File("SFUSERS.DAT");
  const std::string credit_path = dir.File("UPTALLY.DAT");
  WriteFileBytes(users_path, users);
  WriteFileBytes(credit_path, credits);

  LoopResult result;
  ThrowOnRunEndForTesting(true);
  StdoutCapture capture;
  {
    UpdaterRun run(result.screen, {});
    PaintBanner(result.screen, kUpcreditFrame, "2.0");
    EXPECT_TRUE(run.CreditFile.Open(credit_path));
    EXPECT_TRUE(run.UsersFile.Open(users_path));
    run.CreditCount = run.CreditFile.RecordCount();
    result.screen.GoTo(1, kMessageRow);
    result.exit_code = RunEndOf([&] { CreditAllUsers(run); }).value_or(0);
  }
  result.stdout_text = capture.Text();
  ThrowOnRunEndForTesting(false);
  result.users = ReadFileBytes(users_path);
  result.credits = ReadFileBytes(credit_path);
  return result;
}

std::string Text(const Screen& screen, int column, int row, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>(screen.At(column + i, row).ch);
  return text;
}

std::string ReservedOf(const std::string& credit_file, size_t record) {
  return credit_file.substr(record * 10 + 6, 4);
}

std::string AsBytes(const CreditMark& mark) { return std::string(mark.begin(), mark.end()); }

constexpr uint8_t kWhiteOnRed = MakeAttribute(kWhite, kRed);

TEST(CreditAllUsers, ShowsTheCreditAndTheUsersNewTotalsInTheBanner) {
  std::vector<TestUser> users = {{"Nobody", 1, 1}, {"Ann Example", 3, 900}};
  LoopResult r = RunLoop(UsersFileOf(users), CreditFileOf({{1, 50, 2}}));
  ASSERT_EQ(r.exit_code, 0);
  const Screen& s = r.screen;
  EXPECT_EQ(Text(s, 3, 11, 22), "Working...............");
  EXPECT_EQ(s.At(3, 11).attr, MakeAttribute(kWhite, kBlack));
  EXPECT_EQ(Text(s, 41, 3, 15), "Uploaded Kb  50");
  EXPECT_EQ(Text(s, 41, 4, 15), "Qty of Files 2 ");
  EXPECT_EQ(Text(s, 41, 7, 12), "Ann Example ");
  EXPECT_EQ(Text(s, 61, 4, 10), "    950 Kb");
  EXPECT_EQ(Text(s, 61, 7, 8), "      5 ");
  const int value_cells[][2] = {{54, 3}, {55, 3}, {54, 4}, {41, 7},
                                {51, 7}, {61, 4}, {67, 4}, {67, 7}};
  for (const auto& cell : value_cells)
    EXPECT_EQ(s.At(cell[0], cell[1]).attr, kWhiteOnRed) << cell[0] << "," << cell[1];
  // Back to white on black for the driver's lines.
  EXPECT_EQ(s.Attribute(), MakeAttribute(kWhite, kBlack));
  EXPECT_EQ(s.CursorColumn(), 68);
  EXPECT_EQ(s.CursorRow(), 7);
}

TEST(CreditAllUsers, AddsEachCreditAndKeepsEveryOtherByte) {
  struct Case {
    const char* what;
    std::vector<TestUser> users;
    std::vector<Credit> credits;
  };
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  const Case cases[] = {
      {"two credits for one user, the second reads the first's write",
       NumberedUsers(3),
       {{2, 14, 2}, {2, 600, 1}}},
      {"user number 0 is the first record", NumberedUsers(2), {{0, 7, 1}}},
      {"a zero credit rewrites the record unchanged", NumberedUsers(2), {{1, 0, 0}}},
      {"negative credits are widened with their sign", NumberedUsers(2), {{1, -5, -1}}},
      {"the largest credit", NumberedUsers(2), {{1, 32767, 32767}}},
      {"totals wrap at 32 bits", {{"Max", kMax, kMax}}, {{0, 1, 2}}},
      {"credits interleaved across users",
       NumberedUsers(4),
       {{3, 1, 1}, {0, 2, 1}, {3, 4, 1}, {1, 8, 1}, {0, 16, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string before = UsersFileOf(c.users);
    LoopResult r = RunLoop(before, CreditFileOf(c.credits));
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.users, WithTotals(before, CreditedTotals(c.users, c.credits)));
    // The credit file keeps its user numbers and amounts; only the
    // Reserved bytes change, to the applied mark.
    ASSERT_EQ(r.credits.size(), c.credits.size() * 10);
    for (size_t i = 0; i < c.credits.size(); ++i) {
      EXPECT_EQ(r.credits.substr(i * 10, 6), CreditFileOf({c.credits[i]}).substr(0, 6));
      EXPECT_EQ(ReservedOf(r.credits, i), kApplied) << i;
    }
  }
}

TEST(CreditAllUsers, ShowsTotalsTooWideForTheirFieldWhole) {
  std::vector<TestUser> users = {{"Big", 99999990, 123456789}};
  LoopResult r = RunLoop(UsersFileOf(users), CreditFileOf({{0, 11, 10}}));
  ASSERT_EQ(r.exit_code, 0);
  // Nine digits cover columns 61 to 69, the " K" of the unit with them.
  EXPECT_EQ(Text(r.screen, 61, 4, 10), "123456800b");
  EXPECT_EQ(Text(r.screen, 61, 7, 9), "100000000");
  EXPECT_EQ(r.screen.At(69, 7).attr, kWhiteOnRed);
}

TEST(CreditAllUsers, NameIsAsLongAsItsLengthByteSays) {
  // A length byte of 255 runs past the totals; the name shown is the
  // record's bytes and the record itself comes back with only its totals new.
  std::string before = UserRecordBytes({"Long", 0, 0}, 9, 255);
  LoopResult r = RunLoop(before, CreditFileOf({{0, 3, 1}}));
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.users, WithTotals(before, {{1, 3}}));
  EXPECT_EQ(Text(r.screen, 41, 7, 4), "Long");
  // 40 columns to the end of row 7, then rows 8 and on; the totals come after.
  EXPECT_EQ(r.screen.At(1, 8).ch, static_cast<uint8_t>(before[41]));
}

TEST(CreditAllUsers, PassesAppliedCreditsOverAndAppliesTheRest) {
  std::vector<TestUser> users = NumberedUsers(3);
  uint32_t applied;
  std::memcpy(&applied, "UCOK", 4);
  // Foreign bytes in Reserved (another converter's leftovers, a pending tag
  // whose hash does not match) are no mark of ours: those credits apply.
  std::vector<Credit> credits = {
      {1, 5, 1, applied}, {2, 7, 1, 0xDEADBEEF}, {1, 9, 1, 0x123456A5}, {0, 100, 10, applied}};
  std::string before = UsersFileOf(users);
  LoopResult r = RunLoop(before, CreditFileOf(credits));
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.users, WithTotals(before, CreditedTotals(users, {credits[1], credits[2]})));
  for (size_t i = 0; i < credits.size(); ++i) EXPECT_EQ(ReservedOf(r.credits, i), kApplied) << i;
  // The last credit shown is the last one applied, not the passed-over one.
  EXPECT_EQ(Text(r.screen, 41, 7, 7), "User 1 ");
  EXPECT_EQ(Text(r.screen, 54, 3, 3), "9  ");
}

TEST(CreditAllUsers, OlderRunsPendingCreditWhoseUserHoldsItsTotalsIsOnlyMarked) {
  // An older run stopped after writing the user back but before marking
  // the credit applied leaves its pending mark and the new totals behind.
  std::vector<TestUser> users = NumberedUsers(3);
  std::vector<TestUser> after = users;
  after[2].kb += 40;
  after[2].files += 4;
  CreditMark pending = LegacyPendingMark(2, after[2].kb, after[2].files);
  std::string credits = CreditFileOf({{2, 40, 4}, {1, 1, 1}});
  credits.replace(6, 4, AsBytes(pending));
  std::string before = UsersFileOf(after);
  LoopResult r = RunLoop(before, credits);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.users, WithTotals(before, CreditedTotals(after, {{1, 1, 1}})));
  EXPECT_EQ(ReservedOf(r.credits, 0), kApplied);
  EXPECT_EQ(ReservedOf(r.credits, 1), kApplied);

  // The same mark while the user still holds the totals before the credit
  // (stopped before the user's write): the credit is applied.
  before = UsersFileOf(users);
  r = RunLoop(before, credits);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.users, WithTotals(before, CreditedTotals(users, {{2, 40, 4}, {1, 1, 1}})));
}

// One group of a stopped run as a power cut can leave it: its pending
// marks on the disk (they were synced before any record write), each user
// record's one write lost, whole, or torn at its sector boundary either
// way, and, once every record was on the disk, any of its applied marks.
class StoppedGroup {
 public:
  StoppedGroup() {
    // User 37's record is split between its two totals, user 1's where no
    // total is; user 37 has three credits in the group, user 2 two.
    credits_ = {{37, 14, 2}, {1, 5, 1}, {37, 100, 7}, {2, 300, 3}, {37, 1, 1}, {2, -7, -1}};
    for (const Credit& c : credits_) {
      if (!before_.count(c.user)) {
        const TestUser& u = users_[static_cast<size_t>(c.user)];
        before_[c.user] = {static_cast<uint32_t>(u.files), static_cast<uint32_t>(u.kb)};
      }
      added_[c.user].push_back(
          {static_cast<uint32_t>(int32_t{c.files}), static_cast<uint32_t>(int32_t{c.kb})});
    }
    std::string file = CreditFileOf(credits_);
    for (auto& [user, added] : added_) {
      UserTotals after = before_[user];
      for (UserTotals a : added) after = after + a;
      after_[user] = after;
      PendingMark pending;
      pending.salt = ChooseSalt(user, before_[user], added);
      pending.check = TotalsCheck(pending.salt, user, after.files, after.kb);
      size_t left = added.size();
      for (size_t i = 0; i < credits_.size(); ++i)
        if (credits_[i].user == user) {
          pending.remaining = static_cast<uint8_t>(left--);
          file.replace(i * 10 + 6, 4, AsBytes(EncodePendingMark(pending)));
        }
    }
    pending_file_ = file;
  }

  enum Write { kLost, kWhole, kTornFront, kTornBack };
  static constexpr Write kWrites[] = {kLost, kWhole, kTornFront, kTornBack};

  // SFUSERS.DAT with each user's write in the state `writes` gives it.
  std::string Users(const std::map<int16_t, Write>& writes) const {
    std::vector<Totals> totals;
    for (const TestUser& u : users_) totals.push_back({u.files, u.kb});
    for (const auto& [user, write] : writes) {
      const size_t split = SectorSplit(static_cast<uint64_t>(user));
      UserTotals t = write == kLost    ? before_.at(user)
                     : write == kWhole ? after_.at(user)
                                       : TornTotals(before_.at(user), after_.at(user), split,
                                                    write == kTornFront);
      totals[static_cast<size_t>(user)] = {static_cast<int32_t>(t.files),
                                           static_cast<int32_t>(t.kb)};
    }
    return WithTotals(UsersFileOf(users_), totals);
  }
  // The credit file with the applied mark on `applied` of the credits.
  std::string Credits(const std::vector<size_t>& applied) const {
    std::string file = pending_file_;
    for (size_t i : applied) file.replace(i * 10 + 6, 4, kApplied);
    return file;
  }
  std::string Expected() const {
    return WithTotals(UsersFileOf(users_), CreditedTotals(users_, credits_));
  }
  size_t CreditCount() const { return credits_.size(); }

 private:
  std::vector<TestUser> users_ = NumberedUsers(40);
  std::vector<Credit> credits_;
  std::map<int16_t, UserTotals> before_, after_;
  std::map<int16_t, std::vector<UserTotals>> added_;
  std::string pending_file_;
};

TEST(CreditAllUsers, ARerunFinishesAStoppedGroupWhateverAPowerCutKept) {
  StoppedGroup group;
  auto expect_once = [&](const std::string& users, const std::string& credits) {
    LoopResult r = RunLoop(users, credits);
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.users, group.Expected());
    for (size_t i = 0; i < group.CreditCount(); ++i) EXPECT_EQ(ReservedOf(r.credits, i), kApplied);
  };
  // Every mix of the three record writes, no applied mark yet.
  for (auto w37 : StoppedGroup::kWrites)
    for (auto w1 : StoppedGroup::kWrites)
      for (auto w2 : StoppedGroup::kWrites) {
        SCOPED_TRACE(testing::Message() << "writes " << w37 << w1 << w2);
        expect_once(group.Users({{37, w37}, {1, w1}, {2, w2}}), group.Credits({}));
      }
  // Every record on the disk, some applied marks too.
  const std::string whole = group.Users(
      {{37, StoppedGroup::kWhole}, {1, StoppedGroup::kWhole}, {2, StoppedGroup::kWhole}});
  for (const std::vector<size_t>& applied : std::vector<std::vector<size_t>>{
           {0}, {2, 4}, {1, 3, 5}, {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5}}) {
    SCOPED_TRACE(testing::Message() << applied.size() << " applied marks");
    expect_once(whole, group.Credits(applied));
  }
  // The first pending mark torn on its way over zeros: no record write
  // had started.
  std::string torn = group.Credits({});
  torn[6 + 2] = '\0';
  torn[6 + 3] = '\0';
  const std::string lost =
      group.Users({{37, StoppedGroup::kLost}, {1, StoppedGroup::kLost}, {2, StoppedGroup::kLost}});
  expect_once(lost, torn);
}

// The group's records all written, and then user 37's changed by the
// board: no reading of the write fits, and the rerun halts naming the
// user and the three credits of the write, writing nothing at all.
TEST(CreditAllUsers, ARecordChangedAfterTheStopHaltsTheRerunAndWritesNothing) {
  StoppedGroup group;
  const std::string whole = group.Users(
      {{37, StoppedGroup::kWhole}, {1, StoppedGroup::kWhole}, {2, StoppedGroup::kWhole}});
  std::vector<Totals> totals = TotalsOfAll(whole);
  totals[37].files += 1;
  const std::string changed = WithTotals(whole, totals), credits = group.Credits({});
  LoopResult r = RunLoop(changed, credits);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.screen.RowText(12), "Cannot tell if credits 0,2,4 of user 37 are applied");
  EXPECT_EQ(r.screen.RowText(13), "Halting!!!");
  EXPECT_EQ(r.screen.BellCount(), 1);
  EXPECT_EQ(r.users, changed);
  EXPECT_EQ(r.credits, credits);
}

// Two groups of a stopped run: the first's record written, its pending
// mark still there; the second's mark write, which carried the first's
// applied mark, torn so that its front is old: the first credit of user 2
// is zeros, the second whole.  The write of user 2 never started: both its
// credits are applied, once, as is the first group's (completed).
TEST(CreditAllUsers, ACreditInFrontWhoseMarkWasTornIsAppliedWithTheRest) {
  std::vector<TestUser> users = NumberedUsers(5);
  const std::vector<Credit> credits = {{1, 10, 1}, {2, 5, 1}, {2, 7, 1}};
  auto totals_of = [&](int16_t user) {
    const TestUser& u = users[static_cast<size_t>(user)];
    return UserTotals{static_cast<uint32_t>(u.files), static_cast<uint32_t>(u.kb)};
  };
  auto pending = [](int16_t user, UserTotals before, std::vector<UserTotals> added,
                    uint8_t remaining) {
    UserTotals after = before;
    for (UserTotals a : added) after = after + a;
    PendingMark mark;
    mark.salt = ChooseSalt(user, before, added);
    mark.check = TotalsCheck(mark.salt, user, after.files, after.kb);
    mark.remaining = remaining;
    return AsBytes(EncodePendingMark(mark));
  };
  std::string file = CreditFileOf(credits);
  file.replace(6, 4, pending(1, totals_of(1), {{1, 10}}, 1));
  file.replace(26, 4, pending(2, totals_of(2), {{1, 5}, {1, 7}}, 1));
  const std::string before = UsersFileOf(users);
  const std::string first_written = WithTotals(before, CreditedTotals(users, {credits[0]}));
  LoopResult r = RunLoop(first_written, file);
  ASSERT_EQ(r.exit_code, 0) << r.screen.RowText(12);
  EXPECT_EQ(r.users, WithTotals(before, CreditedTotals(users, credits)));
  for (size_t i = 0; i < credits.size(); ++i) EXPECT_EQ(ReservedOf(r.credits, i), kApplied) << i;
}

TEST(CreditAllUsers, GroupsGrowAndSeveralCreditsOfOneUserInAGroupEachCount) {
  // The first four credits go one a group; the next group holds the rest.
  std::vector<TestUser> users = NumberedUsers(4);
  std::vector<Credit> credits = {{0, 1, 1},  {1, 1, 1}, {2, 1, 1}, {3, 1, 1},
                                 {3, 10, 1}, {1, 5, 2}, {3, 20, 2}};
  ASSERT_EQ(GroupCredits(4), 2u);
  ASSERT_EQ(GroupCredits(5), 2u);
  ASSERT_EQ(GroupCredits(4 * 1024), kMaxGroupCredits);
  std::string before = UsersFileOf(users);
  LoopResult r = RunLoop(before, CreditFileOf(credits));
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.users, WithTotals(before, CreditedTotals(users, credits)));
  for (size_t i = 0; i < credits.size(); ++i) EXPECT_EQ(ReservedOf(r.credits, i), kApplied);
}

TEST(CreditAllUsers, InvalidFirstRecordHaltsBeforeAnyUserChanges) {
  std::string before = UsersFileOf(NumberedUsers(2));
  std::string credits = CreditFileOf({{-1, 5, 1}, {1, 5, 1}});
  LoopResult r = RunLoop(before, credits);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.users, before);
  EXPECT_EQ(r.credits, credits);
  const Screen& s = r.screen;
  EXPECT_EQ(s.RowText(11), "Invalid UPTALLY File");
  EXPECT_EQ(s.RowText(12), "Halting!!!");
  EXPECT_EQ(s.At(1, 11).attr, MakeAttribute(kWhite, kBlack));
  EXPECT_EQ(s.BellCount(), 1);
  EXPECT_EQ(s.CursorRow(), 13);
  EXPECT_EQ(r.stdout_text, "");
}

TEST(CreditAllUsers, StopsKeepEarlierCreditsAppliedAndMarked) {
  std::vector<TestUser> users = NumberedUsers(3);
  std::string before = UsersFileOf(users);
  struct Case {
    const char* what;
    Credit bad;
    int exit_code;
    std::string stdout_text;
  } cases[] = {
      {"a negative user number", {-300, 1, 1}, 1, ""},
      {"a user number equal to the record count",
       {3, 1, 1},
       100,
       "Runtime error 100 at 0006:0004.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Credit> credits = {{1, 10, 1}, {2, 20, 2}, c.bad, {0, 30, 3}};
    LoopResult r = RunLoop(before, CreditFileOf(credits));
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.stdout_text, c.stdout_text);
    EXPECT_EQ(r.users, WithTotals(before, CreditedTotals(users, {credits[0], credits[1]})));
    EXPECT_EQ(ReservedOf(r.credits, 0), kApplied);
    EXPECT_EQ(ReservedOf(r.credits, 1), kApplied);
    EXPECT_EQ(r.credits.substr(20), CreditFileOf({c.bad, credits[3]}));
    // Once the bad record is put right, the next run applies only the rest.
    std::string fixed = r.credits;
    fixed.replace(20, 2, Int16Bytes(0));
    LoopResult again = RunLoop(r.users, fixed);
    ASSERT_EQ(again.exit_code, 0);
    std::vector<Credit> once = credits;
    once[2].user = 0;
    EXPECT_EQ(again.users, WithTotals(before, CreditedTotals(users, once)));
  }
}

TEST(CreditAllUsers, AppliesCreditFilesPastSixteenBitRecordNumbers) {
  const int kCredits = 32770;
  std::vector<TestUser> users = NumberedUsers(5);
  std::vector<Credit> credits;
  for (int i = 0; i < kCredits; ++i) credits.push_back({static_cast<int16_t>(i % 5), 1, 1});
  credits.back() = {4, 1000, 7};
  std::string before = UsersFileOf(users);
  LoopResult r = RunLoop(before, CreditFileOf(credits));
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.users, WithTotals(before, CreditedTotals(users, credits)));
  EXPECT_EQ(ReservedOf(r.credits, kCredits - 1), kApplied);
  EXPECT_EQ(Text(r.screen, 54, 3, 4), "1000");
}

}  // namespace
