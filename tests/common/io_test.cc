// Whole reads and writes: everything at the offset or the position, and
// how a transfer that ends short says why.
#include "common/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "tests/support/test_util.h"

using namespace test_support;

namespace {

TEST(IoTest, WholeTransfersAtAnOffsetAndAtThePosition) {
  TempDir dir;
  int fd = open((dir.File("F.DAT")).c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  IoResult first = WriteAll(fd, "abcdef", 6);
  EXPECT_EQ(first.done, 6u);
  EXPECT_EQ(first.error, 0);
  // At an offset, leaving the position where the write above left it.
  EXPECT_EQ(WriteAllAt(fd, "XY", 2, 1).done, 2u);
  EXPECT_EQ(WriteAll(fd, "gh", 2).done, 2u);
  EXPECT_EQ(ReadFileBytes(dir.File("F.DAT")), "aXYdefgh");

  char buffer[8] = {};
  IoResult read = ReadAllAt(fd, buffer, 3, 5);
  EXPECT_EQ(read.done, 3u);
  EXPECT_EQ(std::string(buffer, 3), "fgh");
  close(fd);
}

TEST(IoTest, AShortTransferSaysWhy) {
  TempDir dir;
  WriteFileBytes(dir.File("F.DAT"), "0123456789");
  int fd = open((dir.File("F.DAT")).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[16];
  // Past the end: what there is, and no error.
  IoResult tail = ReadAllAt(fd, buffer, 16, 6);
  EXPECT_EQ(tail.done, 4u);
  EXPECT_EQ(tail.error, 0);
  IoResult beyond = ReadAllAt(fd, buffer, 4, 100);
  EXPECT_EQ(beyond.done, 0u);
  EXPECT_EQ(beyond.error, 0);
  // A failed call: its errno.
  EXPECT_EQ(WriteAllAt(fd, "x", 1, 0).error, EBADF);
  close(fd);
  EXPECT_EQ(WriteAll(fd, "x", 1).error, EBADF);

  // A pipe with no reader: EPIPE (the programs ignore SIGPIPE too).
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  auto saved = signal(SIGPIPE, SIG_IGN);
  IoResult broken = WriteAll(ends[1], "abc", 3);
  signal(SIGPIPE, saved);
  EXPECT_EQ(broken.done, 0u);
  EXPECT_EQ(broken.error, EPIPE);
  close(ends[1]);
}

}  // namespace
