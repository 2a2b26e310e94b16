// The marks that make each credit count once, on a real credit file: which
// bytes each write touches, the applied mark carried with the next credit's
// mark, the mark owed at a run's end, and the pending mark's hash, which
// credit files already on disk depend on.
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

// Four credits with distinct fields, nothing marked yet.
std::string FourCredits() {
  return CreditBytes(1, 10, 1) + CreditBytes(2, 20, 2) + CreditBytes(3, 30, 3) +
         CreditBytes(4, 40, 4);
}

CreditRecord CreditAt(const std::string& file, size_t index) {
  return DecodeCreditRecord(reinterpret_cast<const uint8_t*>(file.data()) + index * 10);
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
  const CreditMark pending = PendingMark(3, 130, 13);
  struct Case {
    const char* name;
    std::function<void(CreditMarks&, const std::string&)> steps;
    std::vector<std::string> reserved;  // records 0-3 afterwards
    bool still_owed;
  };
  const std::vector<Case> cases = {
      {"a mark alone touches its own record",
       [&](CreditMarks& marks, const std::string& f) {
         marks.WriteMark(2, CreditAt(f, 2), pending);
       },
       {kZeros, kZeros, AsBytes(pending), kZeros},
       false},
      {"the owed mark of the credit before rides with the next mark",
       [&](CreditMarks& marks, const std::string& f) {
         marks.OweAppliedMark(1);
         marks.WriteMark(2, CreditAt(f, 2), pending);
       },
       {kZeros, kApplied, AsBytes(pending), kZeros},
       false},
      {"an owed mark further back is written first, on its own",
       [&](CreditMarks& marks, const std::string& f) {
         marks.OweAppliedMark(0);
         marks.WriteMark(2, CreditAt(f, 2), kAppliedMark);
       },
       {kApplied, kZeros, kApplied, kZeros},
       false},
      {"owing writes nothing yet",
       [&](CreditMarks& marks, const std::string&) { marks.OweAppliedMark(3); },
       {kZeros, kZeros, kZeros, kZeros},
       true},
      {"the owed mark written at the loop's end",
       [&](CreditMarks& marks, const std::string&) {
         marks.OweAppliedMark(3);
         marks.WriteOwedAppliedMark(OnWriteFailure::kStop);
         marks.WriteOwedAppliedMark(OnWriteFailure::kStop);
       },
       {kZeros, kZeros, kZeros, kApplied},
       false},
      {"nothing owed, nothing written",
       [&](CreditMarks& marks, const std::string&) {
         marks.WriteOwedAppliedMark(OnWriteFailure::kStop);
       },
       {kZeros, kZeros, kZeros, kZeros},
       false},
  };
  for (const Case& c : cases) {
    WriteFileBytes(path_, FourCredits());
    CreditMarks marks(file_);
    c.steps(marks, FourCredits());
    EXPECT_EQ(marks.OwedAppliedMark().has_value(), c.still_owed) << c.name;
    std::string after = ReadFileBytes(path_);
    ASSERT_EQ(after.size(), 40u) << c.name;
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(Reserved(i), c.reserved[i]) << c.name << ", record " << i;
      // The fields before the marks are the converter's and stay as they were.
      EXPECT_EQ(after.substr(i * 10, 6), FourCredits().substr(i * 10, 6)) << c.name;
    }
  }
}

TEST_F(CreditMarksTest, ARunThatEndsEarlyStillWritesTheOwedMark) {
  CreditMarks marks(file_);
  marks.OweAppliedMark(2);
  EXPECT_EQ(ExitCodeOf([] { EndRun(255); }), 255);
  EXPECT_EQ(Reserved(2), kApplied);
  EXPECT_FALSE(marks.OwedAppliedMark());
}

TEST_F(CreditMarksTest, AtARunsEndAFailedMarkIsPassedOver) {
  CreditMarks marks(file_);
  marks.OweAppliedMark(2);
  file_.Close();
  StdoutCapture capture;
  EXPECT_EQ(ExitCodeOf([] { EndRun(1); }), 1);
  EXPECT_EQ(capture.Text(), "");
  EXPECT_EQ(Reserved(2), kZeros);
}

TEST_F(CreditMarksTest, WithinTheLoopAFailedMarkStopsTheRun) {
  CreditMarks marks(file_);
  marks.OweAppliedMark(2);
  file_.Close();
  StdoutCapture capture;
  EXPECT_EQ(ExitCodeOf([&] { marks.WriteOwedAppliedMark(OnWriteFailure::kStop); }), 103);
  EXPECT_EQ(capture.Text(), "Runtime error 103 at 0005:0005.\r\n");
}

TEST_F(CreditMarksTest, MarksThatAreGoneAreNotWrittenAtTheRunsEnd) {
  {
    CreditMarks marks(file_);
    marks.OweAppliedMark(1);
  }
  EXPECT_EQ(ExitCodeOf([] { EndRun(0); }), 0);
  EXPECT_EQ(Reserved(1), kZeros);
}

TEST(PendingMarkTest, HashesTheUsersTotalsAfterTheCredit) {
  // Pinned: pending marks already in credit files must keep matching.
  EXPECT_EQ(PendingMark(2, 1234, 56), (CreditMark{0xA5, 0x59, 0x5A, 0xEB}));
  EXPECT_EQ(PendingMark(-1, -5, 7), (CreditMark{0xA5, 0xF4, 0x3D, 0x63}));
  const CreditMark base = PendingMark(2, 1234, 56);
  EXPECT_NE(PendingMark(3, 1234, 56), base);
  EXPECT_NE(PendingMark(2, 1235, 56), base);
  EXPECT_NE(PendingMark(2, 1234, 57), base);
  EXPECT_TRUE(IsPendingMark(base));
  EXPECT_FALSE(IsPendingMark(kAppliedMark));
  EXPECT_FALSE(IsPendingMark(CreditMark{}));
}

}  // namespace
