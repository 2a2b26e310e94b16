// A user record write that a power cut kept whole, lost or tore at its
// sector boundary: where that boundary falls, what each torn state holds,
// and that a rerun reads every state back to the totals the write leaves,
// for each split of the record and several credits in one write, and
// with the salt that keeps a check collision from misleading it.
#include "upcredit/record_write.h"

#include <gtest/gtest.h>

#include <vector>

#include "upcredit/credit_marks.h"
#include "upcredit/user_record.h"

namespace {

// The first user whose record a sector boundary splits `split` bytes in.
int16_t UserSplitAt(size_t split) {
  for (int16_t user = 0; user < 2000; ++user)
    if (SectorSplit(static_cast<uint64_t>(user)) == split) return user;
  ADD_FAILURE() << "no user split at " << split;
  return 0;
}

TEST(RecordWriteTest, WhereASectorBoundaryFallsInARecord) {
  struct Case {
    uint64_t user;
    size_t split;
  } cases[] = {
      {0, 0},     // bytes 0-314
      {1, 197},   // bytes 315-629, boundary at 512
      {37, 121},  // bytes 11655-11969, boundary at 11776: between the totals
      {65, 5},    // bytes 20475-20789, boundary at 20480
      {512, 0},   // bytes 161280-161594: starts on a boundary
  };
  for (const Case& c : cases) EXPECT_EQ(SectorSplit(c.user), c.split) << c.user;
}

TEST(RecordWriteTest, TornTotalsTakeEachByteFromItsSide) {
  // Files at 116-119, Kb at 124-127, little-endian.
  const UserTotals before{0x11111111, 0x22222222}, after{0x33333333, 0x44444444};
  struct Case {
    size_t split;
    UserTotals new_front;  // bytes in front of the split new
  } cases[] = {
      {100, {0x11111111, 0x22222222}}, {116, {0x11111111, 0x22222222}},
      {117, {0x11111133, 0x22222222}}, {119, {0x11333333, 0x22222222}},
      {121, {0x33333333, 0x22222222}}, {124, {0x33333333, 0x22222222}},
      {126, {0x33333333, 0x22224444}}, {128, {0x33333333, 0x44444444}},
      {200, {0x33333333, 0x44444444}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TornTotals(before, after, c.split, true), c.new_front) << c.split;
    // The other way round is the mirror image.
    EXPECT_EQ(TornTotals(after, before, c.split, false), c.new_front) << c.split;
  }
}

// The settled totals a rerun ends with for the write's record as found.
UserTotals Rerun(int16_t user, const std::vector<UserTotals>& credits, UserTotals found,
                 UserTotals after, uint8_t salt) {
  AnnouncedWrite write{user, {}, salt, TotalsCheck(salt, user, after.files, after.kb)};
  for (UserTotals c : credits) write.added = write.added + c;
  return TotalsOnceWritten(write, found, true).value_or(found + write.added);
}

TEST(RecordWriteTest, EveryStateOfEverySplitReadsBackToTheWrittenTotals) {
  // A split anywhere across the totals and one outside; one credit, and
  // three of one user in one write; totals that carry across bytes, and a
  // negative credit that borrows.
  const std::vector<size_t> splits = {117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 197};
  const std::vector<std::vector<UserTotals>> writes = {
      {{2, 14}},
      {{1, 255}, {1, 1}, {3, 300}},
      {{static_cast<uint32_t>(-1), static_cast<uint32_t>(-3)}},
  };
  const std::vector<UserTotals> befores = {{111, 9250}, {0x00FFFFFF, 0x0000FFFF}, {0, 0}};
  for (size_t split : splits) {
    const int16_t user = UserSplitAt(split);
    for (const auto& credits : writes)
      for (UserTotals before : befores) {
        UserTotals after = before;
        for (UserTotals c : credits) after = after + c;
        const uint8_t salt = ChooseSalt(user, before, credits);
        SCOPED_TRACE(testing::Message() << "split " << split << ", " << credits.size()
                                        << " credits, files before " << before.files);
        const UserTotals states[] = {before, after, TornTotals(before, after, split, true),
                                     TornTotals(before, after, split, false)};
        for (UserTotals found : states)
          EXPECT_EQ(Rerun(user, credits, found, after, salt), after) << found.files;
      }
  }
}

TEST(RecordWriteTest, ASettledRecordIsNotReadAsTorn) {
  // Settled earlier in the rerun: only the write whole, or not at all.
  const int16_t user = UserSplitAt(121);
  const UserTotals before{10, 20}, after{12, 34};
  AnnouncedWrite write{user, {2, 14}, 0, TotalsCheck(0, user, after.files, after.kb)};
  EXPECT_EQ(TotalsOnceWritten(write, after, false), after);
  EXPECT_EQ(TotalsOnceWritten(write, before, false), after);
  EXPECT_EQ(TotalsOnceWritten(write, TornTotals(before, after, 121, true), false), std::nullopt);
  EXPECT_EQ(TotalsOnceWritten(write, TornTotals(before, after, 121, true), true), after);
  // A record that fits no reading: the write's credits are applied anew.
  EXPECT_EQ(TotalsOnceWritten(write, {500, 500}, true), std::nullopt);
}

TEST(RecordWriteTest, ASaltIsChosenThatNoCheckCollisionMisleads) {
  // Found by search: under salt 0, one state of this write reads back to
  // the wrong totals (another reading happens to have the same check).
  const int16_t user = 37;
  const UserTotals before{2217156, 9250}, after{2217158, 9264};
  const std::vector<UserTotals> credits = {{2, 14}};
  const UserTotals states[] = {before, after, TornTotals(before, after, 121, true),
                               TornTotals(before, after, 121, false)};
  int misread = 0;
  for (UserTotals found : states) misread += Rerun(user, credits, found, after, 0) != after;
  EXPECT_GT(misread, 0);
  const uint8_t salt = ChooseSalt(user, before, credits);
  EXPECT_EQ(salt, 1);
  for (UserTotals found : states) EXPECT_EQ(Rerun(user, credits, found, after, salt), after);
}

TEST(RecordWriteTest, AMarkTornInFrontLeavesTheRestOfTheWriteToApplyAgain) {
  // Three credits in one write; the first one's pending mark torn, so the
  // record write never started: a rerun that finds the second mark whole
  // reads the write as not made and applies all three, once.
  const int16_t user = UserSplitAt(123);
  const UserTotals before{5, 5};
  const std::vector<UserTotals> credits = {{1, 10}, {1, 20}, {1, 30}};
  const UserTotals after{8, 65};
  const uint8_t salt = ChooseSalt(user, before, credits);
  AnnouncedWrite rest{user, {2, 50}, salt, TotalsCheck(salt, user, after.files, after.kb)};
  EXPECT_EQ(TotalsOnceWritten(rest, before, true), std::nullopt);
}

TEST(RecordWriteTest, ARecordNoReadingFitsIsUnknownNotAppliedAgain) {
  // Three credits in one write to user 37's record, split between its
  // totals.  What the rerun makes of the record as found, and of the
  // credits in front of the mark it finds first.
  const int16_t user = 37;
  const UserTotals before{20, 700};
  const std::vector<UserTotals> credits = {{1, 10}, {2, 20}, {3, 30}};
  const UserTotals after{26, 760};
  const uint8_t salt = ChooseSalt(user, before, credits);
  const uint32_t check = TotalsCheck(salt, user, after.files, after.kb);
  const AnnouncedWrite whole{user, {6, 60}, salt, check};
  const AnnouncedWrite last_two{user, {5, 50}, salt, check};
  struct Case {
    const char* what;
    AnnouncedWrite write;
    UserTotals found;
    std::vector<UserTotals> in_front;
    WriteReading::Kind kind;
    UserTotals totals;  // for kSettled
  } cases[] = {
      {"made", whole, after, {}, WriteReading::kSettled, after},
      {"not on the disk yet", whole, before, {}, WriteReading::kSettled, after},
      {"torn, the files new",
       whole,
       TornTotals(before, after, 121, true),
       {},
       WriteReading::kSettled,
       after},
      {"the first mark torn on its way",
       last_two,
       before,
       {credits[0]},
       WriteReading::kNeverStarted,
       before},
      {"the board added a file after the write",
       whole,
       after + UserTotals{1, 250},
       {},
       WriteReading::kUnknown,
       {}},
      {"the board added a file, the write not made",
       whole,
       before + UserTotals{1, 250},
       {},
       WriteReading::kUnknown,
       {}},
      {"changed, with a fresh credit in front",
       last_two,
       before + UserTotals{1, 250},
       {credits[0]},
       WriteReading::kUnknown,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const WriteReading reading = ReadAnnouncedWrite(c.write, c.found, true, c.in_front);
    EXPECT_EQ(reading.kind, c.kind);
    if (c.kind == WriteReading::kSettled) {
      EXPECT_EQ(reading.totals, c.totals);
    }
  }
}

}  // namespace
