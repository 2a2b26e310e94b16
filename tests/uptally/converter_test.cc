// The record pass: every whole record, in order, however long the log.
#include "uptally/converter.h"

#include <gtest/gtest.h>

#include "board_files/record_builders.h"
#include "tests/support/test_util.h"
#include "tests/uptally/converter_fixture.h"

using namespace test_support;

namespace {

using RecordPassTest = ConverterTest;

TEST_F(RecordPassTest, ReadsLogsPastSixteenBitRecordNumbers) {
  // 65,537 records: the last one is past a signed and an unsigned 16-bit
  // record number, and the count's low 16 bits are 1.
  const size_t count = 65537;
  std::string log(count * kLogRecordSize, '\0');
  auto put = [&](size_t index, const std::string& record) {
    log.replace(index * kLogRecordSize, kLogRecordSize, record);
  };
  put(0, ReceivedFile("C:\\R\\FIRST.ZIP", 1000, "first"));
  put(32767, ReceivedFile("C:\\R\\MIDDLE.ZIP", 2000, "middle"));
  put(32768, ReceivedFile("C:\\R\\PAST.ZIP", 3000, "past"));
  put(count - 1, ReceivedFile("C:\\R\\LAST.ZIP", 4000, "last"));
  std::string log_path = dir.File("BIMODEM.LOG");
  WriteFileBytes(log_path, log + std::string(100, 'R'));

  run.LogFlag = "N";
  OpenOutputs();
  ASSERT_TRUE(run.LogFile.Open(log_path));
  run.RecordCount = run.LogFile.RecordCount();
  ASSERT_EQ(run.RecordCount, count);
  RunRecordPass(run);

  EXPECT_EQ(run.FileCount, 4);
  EXPECT_EQ(run.TotalKb, 10);
  EXPECT_EQ(run.RecordIndex, count);
  std::string listing = Listing();
  ASSERT_EQ(listing.size(), 4u * 80);
  EXPECT_EQ(listing.substr(0, 9), "FIRST.ZIP");
  EXPECT_EQ(listing.substr(80, 10), "MIDDLE.ZIP");
  EXPECT_EQ(listing.substr(160, 8), "PAST.ZIP");
  EXPECT_EQ(listing.substr(240, 8), "LAST.ZIP");
  EXPECT_EQ(screen.RowText(11), "  Working...............");
}

}  // namespace
