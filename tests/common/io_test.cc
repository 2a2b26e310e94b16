// The file layer: whole reads and writes at the offset or the position,
// how a transfer that ends short says why, which files open, syncs, cuts.
#include "common/io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>
#include <thread>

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

  // Nothing to transfer makes no call: not even a closed descriptor fails.
  EXPECT_EQ(WriteAll(fd, "", 0).error, 0);
  EXPECT_EQ(ReadAllAt(fd, buffer, 0, 0).error, 0);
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

TEST(IoTest, AWriteCutShortBySignalsGoesOnWhereItStopped) {
  // A large write into a pipe drained slowly, with a signal (its handler
  // installed without SA_RESTART) every millisecond: calls end early,
  // part done or with EINTR, and every byte still arrives once, in order.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  struct sigaction on_alarm = {}, saved = {};
  on_alarm.sa_handler = [](int) {};
  sigemptyset(&on_alarm.sa_mask);
  ASSERT_EQ(sigaction(SIGALRM, &on_alarm, &saved), 0);
  std::string block(4 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 / 5);
  std::string arrived;
  std::thread reader([&] {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // the writer's to take
    char chunk[65536];
    ssize_t n;
    while ((n = read(ends[0], chunk, sizeof chunk)) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      arrived.append(chunk, static_cast<size_t>(n));
      usleep(300);
    }
  });
  const itimerval every_ms{{0, 1000}, {0, 1000}}, off{};
  setitimer(ITIMER_REAL, &every_ms, nullptr);
  IoResult written = WriteAll(ends[1], block.data(), block.size());
  setitimer(ITIMER_REAL, &off, nullptr);
  close(ends[1]);
  reader.join();
  close(ends[0]);
  sigaction(SIGALRM, &saved, nullptr);
  EXPECT_EQ(written.error, 0);
  EXPECT_EQ(written.done, block.size());
  EXPECT_TRUE(arrived == block) << arrived.size() << " bytes arrived of " << block.size();
}

TEST(IoTest, AFullDiskIsNoRoomWhateverTheCallSays) {
  // /dev/full fails every write with ENOSPC; a tmpfs with no room left
  // takes part of a write and then fails: both come back as ENOSPC.
  int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(WriteAll(fd, "abc", 3).error, ENOSPC);
  close(fd);
  FullTmpfs disk({});
  if (!disk.Ok()) GTEST_SKIP() << "needs root to mount a tmpfs";
  fd = OpenRegularFile(disk.File("BIG.DAT"), O_WRONLY | O_CREAT);
  ASSERT_GE(fd, 0);
  std::string block(1 << 20, 'x');
  IoResult written = WriteAll(fd, block.data(), block.size());
  EXPECT_LT(written.done, block.size());
  EXPECT_EQ(written.error, ENOSPC);
  close(fd);
}

TEST(IoTest, OnlyARegularFileOpensAndNothingBlocks) {
  TempDir dir;
  WriteFileBytes(dir.File("F.DAT"), "x");
  ASSERT_EQ(mkfifo(dir.File("PIPE").c_str(), 0644), 0);
  struct Case {
    std::string path;
    int flags;
    int error;  // 0: opens
  } cases[] = {
      {dir.File("F.DAT"), O_RDWR, 0},
      {dir.File("NEW.DAT"), O_RDWR | O_CREAT | O_EXCL, 0},
      {dir.File("F.DAT"), O_RDWR | O_CREAT | O_EXCL, EEXIST},
      {dir.File("NONE.DAT"), O_RDWR, ENOENT},
      {dir.path(), O_RDONLY, EINVAL},
      // A FIFO with no writer would block a plain open for reading.
      {dir.File("PIPE"), O_RDONLY, EINVAL},
      {"/dev/null", O_RDWR, EINVAL},
  };
  for (const Case& c : cases) {
    errno = 0;
    int fd = OpenRegularFile(c.path, c.flags);
    if (c.error == 0) {
      EXPECT_GE(fd, 0) << c.path;
      EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << c.path;
      EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << c.path;
      close(fd);
    } else {
      EXPECT_EQ(fd, -1) << c.path;
      EXPECT_EQ(errno, c.error) << c.path;
    }
  }
}

TEST(IoTest, SyncsAndCutsSayWhetherTheyWorked) {
  TempDir dir;
  int fd = OpenRegularFile(dir.File("F.DAT"), O_RDWR | O_CREAT);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(WriteAll(fd, "0123456789", 10).error, 0);
  EXPECT_EQ(SyncData(fd), 0);
  EXPECT_EQ(SyncDirectoryOf(dir.File("F.DAT")), 0);
  EXPECT_EQ(Truncate(fd, 4), 0);
  EXPECT_EQ(ReadFileBytes(dir.File("F.DAT")), "0123");
  close(fd);
  EXPECT_EQ(SyncData(fd), EBADF);
  EXPECT_EQ(Truncate(fd, 0), EBADF);
  EXPECT_EQ(SyncDirectoryOf(dir.path() + "/NO/SUCH/F.DAT"), ENOENT);
}

// A created file's name is owed to the disk until a sync of its directory
// works, and then paid once: a later Sync no longer opens the directory.
TEST(IoTest, AHandleSyncsTheDirectoryOfItsCreatedFileOnce) {
  TempDir dir;
  const std::string path = dir.File("D/F.DAT");  // D made on the way
  FileHandle file;
  file.Hold(OpenRegularFile(path, O_RDWR | O_CREAT), "F.DAT", dir.path() + "/GONE/F.DAT");
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.name(), "F.DAT");
  EXPECT_EQ(file.Sync(), ENOENT);
  EXPECT_EQ(file.Sync(), ENOENT);  // still owed

  file.Hold(OpenRegularFile(path, O_RDWR), "F.DAT", path);
  EXPECT_EQ(file.Sync(), 0);
  ASSERT_EQ(rename((dir.path() + "/D").c_str(), (dir.path() + "/E").c_str()), 0);
  EXPECT_EQ(file.Sync(), 0);  // paid: D is not looked for again
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(file.Sync(), EBADF);
}

}  // namespace
