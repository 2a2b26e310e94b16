// Record files: opening never creates, the record count drops a trailing
// fragment, a read past the end stops the run with 100, and operations on
// a file that is not open stop it with 103.
#include "common/record_file.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>

#include "common/run_end.h"
#include "tests/support/test_util.h"

using namespace test_support;

namespace {

class RecordFileTest : public RunEndThrowsTest {
 protected:
  TempDir dir_;
};

TEST_F(RecordFileTest, OpenNeverCreates) {
  for (const std::string name : {"UPTALLY.DAT", "nodir/UPTALLY.DAT"}) {
    RecordFile file(10, StopSite::kCreditFile);
    EXPECT_FALSE(file.Open(dir_.path() + "/" + name)) << name;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/" + name));
  }
  RecordFile directory(10, StopSite::kCreditFile);
  EXPECT_FALSE(directory.Open(dir_.path()));
}

TEST_F(RecordFileTest, RecordCountDropsATrailingFragment) {
  struct Case {
    size_t record_size, length;
    uint64_t count;
  } cases[] = {
      {256, 0, 0}, {256, 255, 0}, {256, 256, 1}, {256, 600, 2},
      {10, 7, 0},  {10, 25, 2},   {315, 630, 2}, {315, 944, 2},
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir_.File("F.DAT"), std::string(c.length, 'r'));
    RecordFile file(c.record_size, StopSite::kLogFile);
    ASSERT_TRUE(file.Open(dir_.File("F.DAT")));
    EXPECT_EQ(file.RecordCount(), c.count) << c.length << " / " << c.record_size;
  }
}

TEST_F(RecordFileTest, ReadsAndWritesWholeRecordsAtThePosition) {
  std::string bytes;
  for (int i = 0; i < 30; ++i) bytes += static_cast<char>('A' + i % 26);
  WriteFileBytes(dir_.File("UPTALLY.DAT"), bytes);
  RecordFile file(10, StopSite::kCreditFile);
  ASSERT_TRUE(file.Open(dir_.File("UPTALLY.DAT")));
  std::array<uint8_t, 10> record{};
  file.Seek(1);
  file.Read(record.data());
  EXPECT_EQ(std::string(record.begin(), record.end()), bytes.substr(10, 10));
  file.Read(record.data());  // the position moved on
  EXPECT_EQ(std::string(record.begin(), record.end()), bytes.substr(20, 10));

  std::array<uint8_t, 10> fresh;
  fresh.fill('z');
  file.Seek(0);
  file.Write(fresh.data());
  file.Write(fresh.data());
  // No buffer: the records are in the file before it is closed.
  EXPECT_EQ(ReadFileBytes(dir_.File("UPTALLY.DAT")), std::string(20, 'z') + bytes.substr(20));
}

TEST_F(RecordFileTest, AReadPastTheEndStopsWith100) {
  struct Case {
    size_t length;
    uint64_t record;
  } cases[] = {
      {0, 0},      // empty file
      {300, 1},    // a fragment of 44 bytes
      {256, 1},    // just past the last record
      {256, 500},  // far beyond: positioning is not refused, the read fails
  };
  for (const Case& c : cases) {
    WriteFileBytes(dir_.File("LOG.DAT"), std::string(c.length, 'L'));
    RecordFile file(256, StopSite::kLogFile);
    ASSERT_TRUE(file.Open(dir_.File("LOG.DAT")));
    file.Seek(c.record);
    std::array<uint8_t, 256> record{};
    StdoutCapture capture;
    EXPECT_EQ(ExitCodeOf([&] { file.Read(record.data()); }), 100) << c.length << " @" << c.record;
    EXPECT_EQ(capture.Text(), "Runtime error 100 at 0001:0004.\r\n");
  }
}

// A file that merely failed to open is never emptied by the create after.
TEST_F(RecordFileTest, CreateNewCreatesOnlyWhereNoneIs) {
  WriteFileBytes(dir_.File("UPTALLY.DAT"), std::string(25, 'c'));
  RecordFile file(10, StopSite::kCreditFile);
  EXPECT_FALSE(file.CreateNew(dir_.File("UPTALLY.DAT")));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadFileBytes(dir_.File("UPTALLY.DAT")), std::string(25, 'c'));
  ASSERT_TRUE(file.CreateNew(dir_.File("NEW.DAT")));
  EXPECT_EQ(file.RecordCount(), 0u);
  file.Sync();  // its name too
  EXPECT_TRUE(std::filesystem::exists(dir_.File("NEW.DAT")));
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.CreateNew(dir_.path() + "/nodir/NEW.DAT"));
}

TEST_F(RecordFileTest, OperationsOnAFileNotOpenStopWith103) {
  RecordFile file(315, StopSite::kUsersFile);
  std::array<uint8_t, 315> record{};
  struct Case {
    const char* what;
    std::function<void()> operation;
    std::string line;
  } cases[] = {
      {"read", [&] { file.Read(record.data()); }, "Runtime error 103 at 0006:0004.\r\n"},
      {"write", [&] { file.Write(record.data()); }, "Runtime error 103 at 0006:0005.\r\n"},
      {"seek", [&] { file.Seek(3); }, "Runtime error 103 at 0006:0003.\r\n"},
      {"size", [&] { file.RecordCount(); }, "Runtime error 103 at 0006:0007.\r\n"},
  };
  for (const Case& c : cases) {
    StdoutCapture capture;
    EXPECT_EQ(ExitCodeOf(c.operation), 103) << c.what;
    EXPECT_EQ(capture.Text(), c.line) << c.what;
  }
  EXPECT_TRUE(file.Close());  // closing a closed file is no failure
}

TEST_F(RecordFileTest, AWriteTheDiskCannotTakeStopsWith101) {
  FullTmpfs disk({"UPTALLY.DAT"});
  if (!disk.Ok()) GTEST_SKIP() << "no tmpfs can be mounted here";
  RecordFile file(10, StopSite::kCreditFile);
  ASSERT_TRUE(file.Open(disk.File("UPTALLY.DAT")));
  std::array<uint8_t, 10> record{};
  StdoutCapture capture;
  EXPECT_EQ(ExitCodeOf([&] { file.Write(record.data()); }), 101);
  EXPECT_EQ(capture.Text(), "Runtime error 101 at 0005:0005.\r\n");
}

// Several records in one write on a disk with room for only some of them:
// the file is cut back to what it held, then the run stops with 101.
TEST_F(RecordFileTest, AWriteOfSeveralRecordsIsWholeOrNotThere) {
  const std::string before(4000, 'x');  // leaves 96 bytes of its page free
  FullTmpfs disk({}, {{"UPTALLY.DAT", before}});
  if (!disk.Ok()) GTEST_SKIP() << "no tmpfs can be mounted here";
  RecordFile file(10, StopSite::kCreditFile);
  ASSERT_TRUE(file.Open(disk.File("UPTALLY.DAT")));
  std::array<uint8_t, 620> records{};
  StdoutCapture capture;
  EXPECT_EQ(ExitCodeOf([&] { file.WriteWholeAt(4000, records.data(), records.size()); }), 101);
  EXPECT_EQ(capture.Text(), "Runtime error 101 at 0005:0005.\r\n");
  EXPECT_EQ(ReadFileBytes(disk.File("UPTALLY.DAT")), before);
}

}  // namespace
