// What strace's lines of a small recorded run become.
#include "tests/support/file_trace.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test_support {
namespace {

TEST(FileOpsOfTrace, ReadsTheCallsOnTheBoardsFilesOnly) {
  // strace -f -y -xx lines; the process id padded as strace pads it.
  const std::string trace =
      "77  openat(AT_FDCWD</b>, \"\\x2f\\x62\\x2f\\x4c\", O_WRONLY|O_CREAT|O_EXCL, 0666) = "
      "3</b/L>\n"
      "77  openat(AT_FDCWD</b>, \"\\x2f\\x62\\x2f\\x54\", O_RDWR) = 4</b/T>\n"
      "77  openat(AT_FDCWD</b>, \"/etc/x\", O_RDONLY) = 5</etc/x>\n"
      "77  lseek(4</b/T>, 2, SEEK_SET) = 2\n"
      "77  write(4</b/T>, \"\\x41\\x42\\x43\", 3) = 2\n"
      "77  write(5</etc/x>, \"\\x41\", 1) = 1\n"
      "77  write(4</b/T>, \"\\x44\", 1) = -1 ENOSPC (No space left on device)\n"
      "77  pwrite64(3</b/L>, \"\\x5a\", 1, 9) = 1\n"
      "77  ftruncate(4</b/T>, 0) = 0\n"
      "77  fdatasync(3</b/L>) = 0\n"
      "77  openat(AT_FDCWD</b>, \"\\x2f\\x62\", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 6</b>\n"
      "77  fsync(6</b>) = 0\n"
      "77  close(3</b/L>) = 0\n"
      "77  write(3</b/L>, \"\\x41\", 1) = 1\n";
  std::vector<FileOp> ops = FileOpsOfTrace(trace, "/b", {{"T", "xyz"}});
  std::vector<std::string> described;
  for (const FileOp& op : ops) described.push_back(Describe(op));
  EXPECT_EQ(described, (std::vector<std::string>{"create L", "write T@2+2", "write L@9+1",
                                                 "cut T to 0", "sync L", "sync directory ."}));
  EXPECT_EQ(ops[1].bytes, "AB");  // what the call took, not what it was handed
}

}  // namespace
}  // namespace test_support
