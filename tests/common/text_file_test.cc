// Text files: the Ctrl-Z cut when appending starts, the 128-byte buffer,
// the buffer written out when a run ends before the file is closed, and
// files started for appending together.
#include "common/text_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/run_end.h"
#include "tests/support/test_util.h"

using namespace test_support;

namespace {

class TextFileTest : public RunEndThrowsTest {
 protected:
  TempDir dir_;
  LockWait wait_;
};

// Replaces one byte, so the length stays as given; `mark` must be below `length`. WithMarkAt(200,
// 72) is 72 letters, the mark, then 127 letters.
std::string WithMarkAt(size_t length, size_t mark) {
  std::string text(length, 'a');
  text[mark] = kEndOfFileMark;
  return text;
}

// The window starts at length - 128, or at 0 for shorter files. With 200 bytes that is offset 72,
// so a mark there cuts and one at 71 stays as ordinary text. With 129 bytes it is offset 1, which
// leaves a mark at 0 alone.
TEST_F(TextFileTest, OpenForAppendCutsAtTheFirstCtrlZOfTheLast128Bytes) {
  struct Case {
    const char* what;
    std::string before;
    std::string kept;  // what is left before the new text
  } cases[] = {
      {"empty", "", ""},
      {"no mark", "line\r\n", "line\r\n"},
      {"mark at the end", "line\r\n\x1a", "line\r\n"},
      {"two marks",
       "ab\x1a"
       "cd\x1a",
       "ab"},
      {"only a mark", "\x1a", ""},
      {"mark on the window's first byte", WithMarkAt(200, 72), std::string(72, 'a')},
      {"mark just before the window", WithMarkAt(200, 71), WithMarkAt(200, 71)},
      {"128 bytes, mark first", WithMarkAt(128, 0), ""},
      {"129 bytes, mark first", WithMarkAt(129, 0), WithMarkAt(129, 0)},
      {"mark in the middle of the window", "head" + WithMarkAt(100, 40) + "tail",
       "head" + std::string(40, 'a')},
  };
  for (const Case& c : cases) {
    std::string path = dir_.File("SFFILES.BBS");
    WriteFileBytes(path, c.before);
    TextFile file(StopSite::kListingFile);
    ASSERT_TRUE(file.OpenForAppend(path)) << c.what;
    // Opening alone must leave the old bytes, mark included, as they were.
    EXPECT_EQ(ReadFileBytes(path), c.before) << c.what;
    // The cut happens when appending starts, before anything is written.
    ASSERT_EQ(StartAppending({&file}, wait_), nullptr);
    EXPECT_EQ(ReadFileBytes(path), c.kept) << c.what;
    file.Write("NEW");
    file.WriteLineEnd();
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadFileBytes(path), c.kept + "NEW\r\n") << c.what;
  }
}

TEST_F(TextFileTest, NothingReachesTheFileBefore128BytesOrClose) {
  std::string path = dir_.File("CALLERS.TMP");
  WriteFileBytes(path, "old\r\n");
  TextFile file(StopSite::kCallersFile);
  ASSERT_TRUE(file.OpenForAppend(path));
  ASSERT_EQ(StartAppending({&file}, wait_), nullptr);
  // One byte short of a full buffer, so the file still shows only its old line.
  file.Write(std::string(127, 'x'));
  EXPECT_EQ(ReadFileBytes(path), "old\r\n");
  file.Write("y");  // the 128th byte fills the buffer
  EXPECT_EQ(ReadFileBytes(path), "old\r\n" + std::string(127, 'x') + "y");
  file.Write(std::string(300, 'z'));  // two more full buffers, 44 bytes held
  // 5 bytes of old text plus three full buffers: 128 from the first two writes, then 256 of the
  // 300. The last 44 wait for Close.
  EXPECT_EQ(ReadFileBytes(path).size(), 5u + 384u);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadFileBytes(path), "old\r\n" + std::string(127, 'x') + "y" + std::string(300, 'z'));
}

TEST_F(TextFileTest, TheBufferIsWrittenOutWhenARunEndsEarly) {
  std::string path = dir_.File("SFFILES.BBS");
  WriteFileBytes(path, "");
  TextFile file(StopSite::kListingFile);
  ASSERT_TRUE(file.Create(path));
  file.Write("FOO.ZIP");
  file.WriteLineEnd();
  EXPECT_EQ(ReadFileBytes(path), "");
  // The lambda captures nothing, so ending the run has to find the open file by itself and write
  // out its 9 held bytes.
  EXPECT_EQ(ExitCodeOf([] { EndRun(100); }), 100);
  EXPECT_EQ(ReadFileBytes(path), "FOO.ZIP\r\n");
  // Written once: closing afterwards adds nothing.
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadFileBytes(path), "FOO.ZIP\r\n");
}

TEST_F(TextFileTest, OpeningNeverCreatesAndCreateEmpties) {
  std::string path = dir_.File("CALLERS.TMP");
  TextFile file(StopSite::kCallersFile);
  EXPECT_FALSE(file.OpenForReading(path));
  EXPECT_FALSE(file.OpenForAppend(path));
  EXPECT_FALSE(file.OpenForAppend(dir_.path() + "/nodir/CALLERS.TMP"));
  // None of the failed opens above may leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(path));

  WriteFileBytes(path, "old contents");
  ASSERT_TRUE(file.Create(path));
  // The old contents go as soon as Create returns, before any write.
  EXPECT_EQ(ReadFileBytes(path), "");
  file.Write("new");
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadFileBytes(path), "new");

  EXPECT_FALSE(file.OpenForAppend(dir_.path()));  // a directory is no file
}

// Two ways of not being ready: never opened, and opened for appending without StartAppending
// having been called. Both must stop the same way.
TEST_F(TextFileTest, WritingToAFileNotOpenStopsWith103) {
  std::string path = dir_.File("CALLERS.TMP");
  WriteFileBytes(path, "old\r\n");
  TextFile closed(StopSite::kCallersFile), not_started(StopSite::kCallersFile);
  ASSERT_TRUE(not_started.OpenForAppend(path));
  for (TextFile* file : {&closed, &not_started}) {
    // A fresh capture for each pass, so the text compared holds one message only.
    StdoutCapture capture;
    EXPECT_EQ(ExitCodeOf([&] { file->Write("x"); }), 103);
    EXPECT_EQ(capture.Text(), "Runtime error 103 at 0003:0005.\r\n");
  }
  EXPECT_EQ(ReadFileBytes(path), "old\r\n");
}

// Files started together, one existing, one new, one not opened for it:
// the two are locked (another open file of each cannot take a lock) and
// cut, and the third is passed over.
TEST_F(TextFileTest, StartAppendingLocksAndCutsEveryFileOpenedForIt) {
  std::string callers = dir_.File("CALLERS.TMP"), listing = dir_.File("SFFILES.BBS");
  WriteFileBytes(callers, "old\r\n\x1a");
  TextFile a(StopSite::kCallersFile), b(StopSite::kListingFile), unused(StopSite::kLogFile);
  ASSERT_TRUE(a.OpenForAppend(callers));
  ASSERT_TRUE(b.CreateNew(listing));
  // `b` has just made this file, so CreateNew refuses the existing name and `unused` goes into
  // StartAppending without an open file.
  EXPECT_FALSE(unused.CreateNew(listing));  // there now
  ASSERT_EQ(StartAppending({&a, &unused, &b}, wait_), nullptr);
  EXPECT_EQ(ReadFileBytes(callers), "old\r\n");
  for (const std::string& path : {callers, listing}) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock lock {};
    // The other fields stay zero: start and length 0 cover the whole file, and F_OFD_SETLK
    // requires a zero l_pid.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // These locks belong to the open file description, not the process, so a second open within
    // this same test conflicts. Ordinary F_SETLK locks would not clash inside one process. The
    // call fails at once instead of waiting.
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), -1) << path << " is not locked";
    close(fd);
  }
  a.Write("new");
  EXPECT_TRUE(a.Close());
  EXPECT_TRUE(b.Close());
  EXPECT_EQ(ReadFileBytes(callers), "old\r\nnew");
}

TEST_F(TextFileTest, AFullDiskStopsWith101) {
  // The listing has to exist before the space is used up, since OpenForAppend does not create
  // files.
  FullTmpfs disk({"SFFILES.BBS"});
  if (!disk.Ok()) GTEST_SKIP() << "no tmpfs can be mounted here";
  TextFile file(StopSite::kListingFile);
  ASSERT_TRUE(file.OpenForAppend(disk.File("SFFILES.BBS")));
  ASSERT_EQ(StartAppending({&file}, wait_), nullptr);
  StdoutCapture capture;
  file.Write(std::string(100, 'x'));  // still in the buffer
  // 100 + 28 = 128 bytes fill the buffer, which forces the first real write to the full disk.
  EXPECT_EQ(ExitCodeOf([&] { file.Write(std::string(28, 'x')); }), 101);
  EXPECT_EQ(capture.Text(), "Runtime error 101 at 0002:0005.\r\n");
}

}  // namespace
