// Whole-file locks taken together: a run that finds one of its files held
// elsewhere lets go of the others while it waits, and holds them all once
// it is free, whatever order it names them in.
#include "common/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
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

// Files are tried in the order of their inodes, and only a file tried
// before the held one is held when the run must wait: so the held file
// sorts second as well as first, each named first and second.
TEST(LockWholeFiles, LetsGoOfTheOthersWhileItWaitsForOne) {
  for (bool held_sorts_second : {false, true}) {
    for (bool held_named_first : {true, false}) {
      SCOPED_TRACE(std::string(held_sorts_second ? "the held file sorts second"
                                                 : "the held file sorts first") +
                   (held_named_first ? ", named first" : ", named second"));
      TempDir dir;
      std::string held = dir.File("CALLERS.TMP"), other = dir.File("SFFILES.BBS");
      WriteFileBytes(held, "");
      WriteFileBytes(other, "");
      struct stat held_stat, other_stat;
      ASSERT_EQ(stat(held.c_str(), &held_stat), 0);
      ASSERT_EQ(stat(other.c_str(), &other_stat), 0);
      if ((held_stat.st_ino > other_stat.st_ino) != held_sorts_second) std::swap(held, other);
      const std::string held_name = "C:\\" + held.substr(held.rfind('/') + 1);
      const std::string other_name = "C:\\" + other.substr(other.rfind('/') + 1);

      int elsewhere = open(held.c_str(), O_RDWR | O_CLOEXEC);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      ASSERT_EQ(fcntl(elsewhere, F_OFD_SETLK, &lock), 0);

      int h = open(held.c_str(), O_RDWR | O_CLOEXEC), o = open(other.c_str(), O_RDWR | O_CLOEXEC);
      WatchedWait wait(elsewhere, other);
      std::vector<FileToLock> files = {{h, held_name}, {o, other_name}};
      if (!held_named_first) std::swap(files[0], files[1]);
      LockWholeFiles(files, wait);
      EXPECT_EQ(wait.names, std::vector<std::string>(3, held_name));
      EXPECT_TRUE(wait.other_free_while_waiting);
      EXPECT_EQ(wait.overs, 1);
      EXPECT_FALSE(Free(held));
      EXPECT_FALSE(Free(other));
      close(h);
      close(o);
    }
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
