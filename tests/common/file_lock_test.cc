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

// An exclusive lock of `length` bytes from `start` on a new open file of
// `path`, as another run holds it; -1 when it cannot be had.
int LockElsewhere(const std::string& path, off_t start, off_t length) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return fd;
  close(fd);
  return -1;
}

// A record wanted by a run that holds another file whole: it waits behind
// a record lock, and behind a whole-file lock when the file it holds sorts
// first (the holder cannot be waiting for it along the one order); when
// the held file sorts after the wanted one, it takes nothing and gives way.
TEST(LockBytesBeside, WaitsOnlyWhereNoRingCanClose) {
  struct Case {
    const char* what;
    bool held_whole;
    bool holding_sorts_first;
    RangeLock result;
  } cases[] = {
      {"a record held, the held file sorting first", false, true, RangeLock::kTaken},
      {"a record held, the held file sorting second", false, false, RangeLock::kTaken},
      {"the file held whole, the held file sorting first", true, true, RangeLock::kTaken},
      {"the file held whole, the held file sorting second", true, false, RangeLock::kGiveWay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::vector<std::string> paths = {dir.File("UPTALLY.DAT"), dir.File("SFUSERS.DAT")};
    for (const std::string& path : paths) WriteFileBytes(path, std::string(1000, '\0'));
    struct stat a {
    }, b{};
    ASSERT_EQ(stat(paths[0].c_str(), &a), 0);
    ASSERT_EQ(stat(paths[1].c_str(), &b), 0);
    if ((a.st_ino < b.st_ino) != c.holding_sorts_first) std::swap(paths[0], paths[1]);
    const std::string holding = paths[0], wanted = paths[1];

    int own = open(holding.c_str(), O_RDWR | O_CLOEXEC);
    int records = open(wanted.c_str(), O_RDWR | O_CLOEXEC);
    int elsewhere = c.held_whole ? LockElsewhere(wanted, 0, 0) : LockElsewhere(wanted, 315, 315);
    ASSERT_GE(elsewhere, 0);
    WatchedWait wait(elsewhere, holding);
    EXPECT_EQ(LockBytesBeside(records, 315, 315, "C:\\SFUSERS.DAT", own, wait), c.result);
    const bool taken = c.result == RangeLock::kTaken;
    EXPECT_EQ(wait.names.size(), taken ? 3u : 0u);
    EXPECT_EQ(wait.overs, taken ? 1 : 0);
    // Taken, or nothing taken: once the holder has gone, another can lock
    // the record only in the second case.
    if (!taken) close(elsewhere);
    int probe = LockElsewhere(wanted, 315, 315);
    EXPECT_EQ(probe < 0, taken);
    if (probe >= 0) close(probe);
    close(own);
    close(records);
  }
}

}  // namespace
