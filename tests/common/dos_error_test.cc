// Host errors as DOS error numbers, and the line the run-time error stop
// writes to standard output.
#include "common/dos_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/test_util.h"

using namespace test_support;

namespace {

// The errno value alone does not settle the DOS number: EIO becomes 160 when writing and 161
// otherwise, so the table holds it in both directions. EROFS is listed twice too, to show that 150
// comes back either way.
TEST(DosErrorTest, ErrnoToDosNumber) {
  struct Case {
    int err;
    bool writing;
    int dos;
  } cases[] = {
      {ENOENT, false, 2}, {ENOTDIR, false, 3}, {ENAMETOOLONG, false, 3}, {EMFILE, false, 4},
      {ENFILE, false, 4}, {EACCES, false, 5},  {EPERM, false, 5},        {EISDIR, false, 5},
      {EBUSY, false, 5},  {ENOSPC, true, 101}, {EDQUOT, true, 101},      {EFBIG, true, 101},
      {EROFS, true, 150}, {EROFS, false, 150}, {ENXIO, false, 152},      {ENODEV, true, 152},
      {EIO, true, 160},   {EIO, false, 161},   {EBADF, false, 103},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DosErrorFromErrno(c.err, c.writing), c.dos)
        << "errno " << c.err << " writing " << c.writing;
}

using RuntimeErrorStopTest = RunEndThrowsTest;

// The error is printed in decimal, padded to three digits, then the site and the operation as four
// hexadecimal digits each: error 2 on opening the log file gives 002 at 0001:0001. The same number
// is the exit code.
TEST_F(RuntimeErrorStopTest, WritesOneLineAndEndsWithTheErrorNumber) {
  struct Case {
    int error;
    StopSite site;
    StopOperation operation;
    std::string line;
  } cases[] = {
      {100, StopSite::kWhosOnFile, StopOperation::kRead, "Runtime error 100 at 0004:0004.\r\n"},
      {2, StopSite::kLogFile, StopOperation::kOpen, "Runtime error 002 at 0001:0001.\r\n"},
      {101, StopSite::kListingFile, StopOperation::kWrite, "Runtime error 101 at 0002:0005.\r\n"},
      {152, StopSite::kUsersFile, StopOperation::kSeek, "Runtime error 152 at 0006:0003.\r\n"},
      {103, StopSite::kCreditFile, StopOperation::kSize, "Runtime error 103 at 0005:0007.\r\n"},
      // Hexadecimal in upper case.
      {5, static_cast<StopSite>(0xAB), static_cast<StopOperation>(0xC),
       "Runtime error 005 at 00AB:000C.\r\n"},
  };
  for (const Case& c : cases) {
    // A new capture for each case, made before the stop writes, keeps Text() down to that case's
    // line.
    StdoutCapture capture;
    EXPECT_EQ(ExitCodeOf([&] { RuntimeErrorStop(c.error, c.site, c.operation); }), c.error);
    EXPECT_EQ(capture.Text(), c.line);
  }
}

}  // namespace
