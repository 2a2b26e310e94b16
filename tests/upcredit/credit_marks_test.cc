// The marks that make each credit count once: what each mark reads as,
// also torn at any byte by a power cut, and the writes that put them into
// a real credit file (which bytes each write touches, the owed applied
// marks carried with the next pending marks, the marks owed at a run's
// end).
#include "upcredit/credit_marks.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "board_files/record_builders.h"
#include "common/run_end.h"
#include "tests/support/test_util.h"

using namespace test_support;

namespace {

const std::string kApplied = "UCOK";
const std::string kZeros(4, '\0');

std::string AsBytes(const CreditMark& mark) { return std::string(mark.begin(), mark.end()); }

// Mark `a` with its bytes from `split` on taken from `b`.
CreditMark Torn(const CreditMark& a, const CreditMark& b, size_t split) {
  CreditMark torn = a;
  for (size_t i = split; i < torn.size(); ++i) torn[i] = b[i];
  return torn;
}

TEST(MarkStateTest, EachMarkAndEachTornWriteBetweenMarks) {
  const CreditMark pending = EncodePendingMark({2, 3, 0x1ABCDE});
  const CreditMark legacy = LegacyPendingMark(2, 1234, 56);
  EXPECT_EQ(StateOf(kFreshMark), MarkState::kFresh);
  EXPECT_EQ(StateOf(kAppliedMark), MarkState::kApplied);
  EXPECT_EQ(StateOf(pending), MarkState::kPending);
  EXPECT_EQ(StateOf(legacy), MarkState::kLegacyPending);
  // Bytes that are no mark of ours are a credit not applied yet.
  EXPECT_EQ(StateOf({'X', 'Y', 'Z', '!'}), MarkState::kFresh);
  EXPECT_EQ(StateOf({0x80, 0x80, 0x80, 0x80}), MarkState::kFresh);
  EXPECT_EQ(StateOf({'U', 'C', 0, 'K'}), MarkState::kFresh);

  // A write torn at any byte: the pending mark over zeros (no record write
  // followed it) reads as fresh, the applied mark over the pending one (the
  // record was on the disk first) as applied, either way round.
  for (size_t split = 1; split < 4; ++split) {
    SCOPED_TRACE(split);
    EXPECT_EQ(StateOf(Torn(kFreshMark, pending, split)), MarkState::kFresh);
    EXPECT_EQ(StateOf(Torn(pending, kFreshMark, split)), MarkState::kFresh);
    EXPECT_EQ(StateOf(Torn(pending, kAppliedMark, split)), MarkState::kApplied);
    EXPECT_EQ(StateOf(Torn(kAppliedMark, pending, split)), MarkState::kApplied);
  }
}

TEST(MarkStateTest, PendingMarksHoldSaltCountAndCheck) {
  // The largest count a write carries, under the lowest and the highest
  // salt: a count too wide for its bits would spill into the salt's.
  for (PendingMark p :
       {PendingMark{0, 1, 0}, PendingMark{3, 15, 0x1FFFFF}, PendingMark{1, 7, 0x0A5A5A},
        PendingMark{2, 2, 0x155555}, PendingMark{0, kMaxCreditsInOneWrite, 0x1FFFFF},
        PendingMark{kMarkSalts - 1, kMaxCreditsInOneWrite, 0}}) {
    const CreditMark mark = EncodePendingMark(p);
    for (uint8_t byte : mark) EXPECT_GE(byte, 0x80);
    EXPECT_GE(mark[0], 0xC0);  // never an older run's 0xA5
    const PendingMark back = DecodePendingMark(mark);
    EXPECT_EQ(back.salt, p.salt);
    EXPECT_EQ(back.remaining, p.remaining);
    EXPECT_EQ(back.check, p.check);
  }
  // The check is of the user and both totals, and each salt gives another.
  const uint32_t base = TotalsCheck(0, 2, 56, 1234);
  EXPECT_LE(base, 0x1FFFFFu);
  EXPECT_NE(TotalsCheck(1, 2, 56, 1234), base);
  EXPECT_NE(TotalsCheck(0, 3, 56, 1234), base);
  EXPECT_NE(TotalsCheck(0, 2, 57, 1234), base);
  EXPECT_NE(TotalsCheck(0, 2, 56, 1235), base);
}

TEST(MarkStateTest, OlderRunsPendingMarksKeepTheirHash) {
  // Pinned: pending marks older runs left in credit files must keep matching.
  EXPECT_EQ(LegacyPendingMark(2, 1234, 56), (CreditMark{0xA5, 0x59, 0x5A, 0xEB}));
  EXPECT_EQ(LegacyPendingMark(-1, -5, 7), (CreditMark{0xA5, 0xF4, 0x3D, 0x63}));
}

// Four credits with distinct fields, nothing marked yet.
std::string FourCredits() {
  return CreditBytes(1, 10, 1) + CreditBytes(2, 20, 2) + CreditBytes(3, 30, 3) +
         CreditBytes(4, 40, 4);
}

// Records [first, first + count) of FourCredits(), `mark` on `marked` of them.
MarkedCredits Marked(uint64_t first, size_t count, std::vector<size_t> marked,
                     const CreditMark& mark) {
  MarkedCredits credits;
  credits.first = first;
  const std::string all = FourCredits();
  credits.bytes.assign(all.begin() + static_cast<long>(first * 10),
                       all.begin() + static_cast<long>((first + count) * 10));
  for (size_t at : marked) credits.SetMark(at, mark);
  return credits;
}

class CreditMarksTest : public RunEndThrowsTest {
 protected:
  void SetUp() override {
    RunEndThrowsTest::SetUp();
    path_ = dir_.File("UPTALLY.DAT");
    WriteFileBytes(path_, FourCredits());
    ASSERT_TRUE(file_.Open(path_));
  }
  std::string Reserved(size_t index) { return ReadFileBytes(path_).substr(index * 10 + 6, 4); }

  TempDir dir_;
  std::string path_;
  RecordFile file_{kCreditRecordSize, StopSite::kCreditFile};
};

TEST_F(CreditMarksTest, EachStepLeavesTheMarksItOwes) {
  const CreditMark pending = EncodePendingMark({0, 1, 0x12345});
  const std::string p = AsBytes(pending);
  struct Case {
    const char* name;
    std::function<void(CreditMarks&)> steps;
    std::vector<std::string> reserved;  // records 0-3 afterwards
    bool still_owed;
  };
  const std::vector<Case> cases = {
      {"marks alone touch their own records",
       [&](CreditMarks& marks) {
         marks.Write(Marked(1, 3, {0, 2}, pending));
       },
       {kZeros, p, kZeros, p},
       false},
      {"the owed marks of the group before ride with the next marks",
       [&](CreditMarks& marks) {
         marks.Owe(Marked(0, 2, {0, 1}, kAppliedMark));
         marks.Write(Marked(2, 2, {0, 1}, pending));
       },
       {kApplied, kApplied, p, p},
       false},
      {"owed marks further back are written first, on their own",
       [&](CreditMarks& marks) {
         marks.Owe(Marked(0, 1, {0}, kAppliedMark));
         marks.Write(Marked(2, 1, {0}, pending));
       },
       {kApplied, kZeros, p, kZeros},
       false},
      {"owing writes nothing yet",
       [&](CreditMarks& marks) { marks.Owe(Marked(3, 1, {0}, kAppliedMark)); },
       {kZeros, kZeros, kZeros, kZeros},
       true},
      {"the owed marks written at the loop's end, once",
       [&](CreditMarks& marks) {
         marks.Owe(Marked(1, 3, {0, 2}, kAppliedMark));
         marks.WriteOwed(OnWriteFailure::kStop);
         marks.WriteOwed(OnWriteFailure::kStop);
       },
       {kZeros, kApplied, kZeros, kApplied},
       false},
      {"nothing marked, nothing written",
       [&](CreditMarks& marks) {
         marks.Write(Marked(0, 4, {}, pending));
         marks.WriteOwed(OnWriteFailure::kStop);
       },
       {kZeros, kZeros, kZeros, kZeros},
       false},
  };
  for (const Case& c : cases) {
    WriteFileBytes(path_, FourCredits());
    CreditMarks marks(file_);
    c.steps(marks);
    EXPECT_EQ(marks.OwesMarks(), c.still_owed) << c.name;
    std::string after = ReadFileBytes(path_);
    ASSERT_EQ(after.size(), 40u) << c.name;
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(Reserved(i), c.reserved[i]) << c.name << ", record " << i;
      // The fields before the marks are the converter's and stay as they were.
      EXPECT_EQ(after.substr(i * 10, 6), FourCredits().substr(i * 10, 6)) << c.name;
    }
  }
}

TEST_F(CreditMarksTest, ARunThatEndsEarlyStillWritesTheOwedMarks) {
  CreditMarks marks(file_);
  marks.Owe(Marked(2, 1, {0}, kAppliedMark));
  EXPECT_EQ(ExitCodeOf([] { EndRun(255); }), 255);
  EXPECT_EQ(Reserved(2), kApplied);
  EXPECT_FALSE(marks.OwesMarks());
}

TEST_F(CreditMarksTest, AtARunsEndAFailedMarkIsPassedOver) {
  CreditMarks marks(file_);
  marks.Owe(Marked(2, 1, {0}, kAppliedMark));
  file_.Close();
  StdoutCapture capture;
  EXPECT_EQ(ExitCodeOf([] { EndRun(1); }), 1);
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(Reserved(2), kZeros);
}

TEST_F(CreditMarksTest, WithinTheLoopAFailedMarkStopsTheRun) {
  CreditMarks marks(file_);
  marks.Owe(Marked(2, 1, {0}, kAppliedMark));
  file_.Close();
  StdoutCapture capture;
  EXPECT_EQ(ExitCodeOf([&] { marks.WriteOwed(OnWriteFailure::kStop); }), 103);
  EXPECT_EQ(capture.Text(), "Runtime error 103 at 0005:0005.\r\n");
}

TEST_F(CreditMarksTest, MarksThatAreGoneAreNotWrittenAtTheRunsEnd) {
  {
    CreditMarks marks(file_);
    marks.Owe(Marked(1, 1, {0}, kAppliedMark));
  }
  EXPECT_EQ(ExitCodeOf([] { EndRun(0); }), 0);
  EXPECT_EQ(Reserved(1), kZeros);
}

// Marks of a kind a run writes, and others (another tool's bytes, or torn
// by a power cut); and the tally a run's report gives of the marks it
// met, each credit counted once however often the run reads it.
TEST(MarkStateTest, MarksNoRunWritesAreForeignAndCountedOnce) {
  struct Case {
    CreditMark mark;
    bool written;
    MarkState state;
  } cases[] = {
      {kFreshMark, true, MarkState::kFresh},
      {kAppliedMark, true, MarkState::kApplied},
      {EncodePendingMark({1, 4, 0x12345}), true, MarkState::kPending},
      {LegacyPendingMark(3, 10, 1), true, MarkState::kLegacyPending},
      {{'U', 'C', 0xFF, 0xFF}, false, MarkState::kApplied},
      {{0x80, 0x80, 'O', 'K'}, false, MarkState::kApplied},
      {{'D', 'O', 'N', 'E'}, false, MarkState::kFresh},
      {{0xC0, 0x80, 0x80, 0x80}, false, MarkState::kPending},  // carries no credit
  };
  MarkedCredits credits;
  credits.first = 7;
  credits.bytes.resize(std::size(cases) * kCreditRecordSize);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(IsWrittenMark(cases[i].mark), cases[i].written) << i;
    EXPECT_EQ(StateOf(cases[i].mark), cases[i].state) << i;
    credits.SetMark(i, cases[i].mark);
  }
  MarkTally tally;
  tally.counted_to = 7;
  tally.Count(credits, 5);
  EXPECT_EQ(tally.passed_over, 2u);
  EXPECT_EQ(tally.foreign, 1u);
  tally.Count(credits, credits.Count());  // the first five again, then the rest
  EXPECT_EQ(tally.passed_over, 3u);
  EXPECT_EQ(tally.foreign, 4u);
  EXPECT_EQ(tally.counted_to, 7 + credits.Count());
}

}  // namespace
