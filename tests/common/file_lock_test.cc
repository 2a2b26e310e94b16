// Whole-file locks taken together: a run that finds one of its files held
// elsewhere lets go of the others while it waits, and holds them all once
// it is free, whatever order it names them in.
#include "common/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/test_util.h"

using namespace test_support;

namespace {

// Whether another open file of `path` could lock all of it now.
bool Free(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  bool free = fcntl(fd, F_OFD_SETLK, &lock) == 0;
  close(fd);
  return free;
}

// Counts the pauses, notes the name waited for and whether the other file
// was free meanwhile, and lets the held file go at the third pause.
class WatchedWait : public LockWait {
 public:
  WatchedWait(int held_elsewhere, std::string other) : held_(held_elsewhere), other_(other) {}
  void Pause(std::string_view name) override {
    names.emplace_back(name);
    other_free_while_waiting = other_free_while_waiting && Free(other_);
    if (names.size() == 3) close(held_);
  }
  void Over() override { ++overs; }

  std::vector<std::string> names;
  bool other_free_while_waiting = true;
  int overs = 0;

 private:
  int held_;
  std::string other_;
};

TEST(LockWholeFiles, LetsGoOfTheOthersWhileItWaitsForOne) {
  for (bool held_first : {true, false}) {
    SCOPED_TRACE(held_first ? "the held file named first" : "the held file named second");
    TempDir dir;
    const std::string held = dir.File("CALLERS.TMP"), other = dir.File("SFFILES.BBS");
    WriteFileBytes(held, "");
    WriteFileBytes(other, "");
    int elsewhere = open(held.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(elsewhere, F_OFD_SETLK, &lock), 0);

    int h = open(held.c_str(), O_RDWR | O_CLOEXEC), o = open(other.c_str(), O_RDWR | O_CLOEXEC);
    WatchedWait wait(elsewhere, other);
    std::vector<FileToLock> files = {{h, "C:\\CALLERS.TMP"}, {o, "C:\\SFFILES.BBS"}};
    if (!held_first) std::swap(files[0], files[1]);
    LockWholeFiles(files, wait);
    EXPECT_EQ(wait.names, std::vector<std::string>(3, "C:\\CALLERS.TMP"));
    EXPECT_TRUE(wait.other_free_while_waiting);
    EXPECT_EQ(wait.overs, 1);
    EXPECT_FALSE(Free(held));
    EXPECT_FALSE(Free(other));
    close(h);
    close(o);
  }
}

// One file open on two descriptors (two names for it) is locked once: a
// second lock of the same run would wait for the first for ever.
TEST(LockWholeFiles, OneFileUnderTwoDescriptorsIsLockedOnce) {
  TempDir dir;
  const std::string path = dir.File("SFFILES.BBS");
  WriteFileBytes(path, "");
  int a = open(path.c_str(), O_RDWR | O_CLOEXEC), b = open(path.c_str(), O_RDWR | O_CLOEXEC);
  WatchedWait wait(-1, path);
  LockWholeFiles({{a, "A"}, {b, "B"}}, wait);
  EXPECT_TRUE(wait.names.empty());
  EXPECT_FALSE(Free(path));
  close(a);
  close(b);
}

}  // namespace
