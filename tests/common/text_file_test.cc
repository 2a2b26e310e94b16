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

TEST_F(TextFileTest, OpenForAppendCutsAtTheFirstCtrlZOfTheLast128Bytes) {
  // What is left ends inside a line here: the new text starts a line of
  // its own after it.
  const std::string inside = "\r\n";
  struct Case {
    const char* what;
    std::string before;
    std::string kept;  // what is left before the new text
    std::string lead = "";
  } cases[] = {
      {"empty", "", ""},
      {"no mark", "line\r\n", "line\r\n"},
      {"mark at the end", "line\r\n\x1a", "line\r\n"},
      {"two marks",
       "ab\x1a"
       "cd\x1a",
       "ab", inside},
      {"only a mark", "\x1a", ""},
      {"mark on the window's first byte", WithMarkAt(200, 72), std::string(72, 'a'), inside},
      {"mark just before the window", WithMarkAt(200, 71), WithMarkAt(200, 71), inside},
      {"128 bytes, mark first", WithMarkAt(128, 0), ""},
      {"129 bytes, mark first", WithMarkAt(129, 0), WithMarkAt(129, 0), inside},
      {"mark in the middle of the window", "head" + WithMarkAt(100, 40) + "tail",
       "head" + std::string(40, 'a'), inside},
  };
  for (const Case& c : cases) {
    std::string path = dir_.File("SFFILES.BBS");
    WriteFileBytes(path, c.before);
    TextFile file(StopSite::kListingFile);
    ASSERT_TRUE(file.OpenForAppend(path)) << c.what;
    EXPECT_EQ(ReadFileBytes(path), c.before) << c.what;
    // The cut happens when appending starts, before anything is written.
    ASSERT_EQ(StartAppending({&file}, wait_), nullptr);
    EXPECT_EQ(ReadFileBytes(path), c.kept) << c.what;
    file.Write("NEW");
    file.WriteLineEnd();
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(ReadFileBytes(path), c.kept + c.lead + "NEW\r\n") << c.what;
  }
}

// A file that ends inside a line (a power cut's torn line, an editor, a
// line end cut between its CR and its LF) gets what completes the line
// before the first new one, in the same write; one that gets no new line
// is left as it was.
TEST_F(TextFileTest, NewTextNeverGluesToALineCutShort) {
  struct Case {
    const char* what;
    std::string before;
    std::string lead;
  } cases[] = {
      {"empty", "", ""},
      {"ends in CR LF", "old\r\n", ""},
      {"ends in LF alone", "old\n", ""},
      {"ends in CR alone", "old\r", "\n"},
      {"ends inside a line", "old\r\nFOO.ZIP    12,3", "\r\n"},
      {"ends in NUL bytes", std::string("old\r\n\0\0\0", 8), "\r\n"},
      {"inside a line, then a mark", "old\r\nFOO\x1a", "\r\n"},
      {"a line end, then a mark", "old\r\n\x1a", ""},
  };
  for (const Case& c : cases) {
    std::string path = dir_.File("SFFILES.BBS");
    const std::string kept = c.before.substr(0, c.before.find('\x1a'));
    for (bool with_line : {true, false}) {
      WriteFileBytes(path, c.before);
      TextFile file(StopSite::kListingFile);
      ASSERT_TRUE(file.OpenForAppend(path)) << c.what;
      ASSERT_EQ(StartAppending({&file}, wait_), nullptr);
      EXPECT_EQ(file.Lead(), c.lead) << c.what;
      EXPECT_EQ(file.StartLength(), kept.size()) << c.what;
      if (with_line) {
        file.Write("NEW");
        file.WriteLineEnd();
      }
      EXPECT_TRUE(file.Close());
      EXPECT_EQ(ReadFileBytes(path), with_line ? kept + c.lead + "NEW\r\n" : kept) << c.what;
    }
  }
}

// The buffer is written out only at a line end that finds 128 bytes or
// more in it (and at closing), so the file never ends inside a line.
TEST_F(TextFileTest, NothingReachesTheFileBeforeALineEndAfter128BytesOrClose) {
  std::string path = dir_.File("CALLERS.TMP");
  WriteFileBytes(path, "old\r\n");
  TextFile file(StopSite::kCallersFile);
  ASSERT_TRUE(file.OpenForAppend(path));
  ASSERT_EQ(StartAppending({&file}, wait_), nullptr);
  const std::string line = std::string(98, 'x') + "\r\n";  // 100 bytes
  file.Write(line);
  file.AtLineEnd();
  EXPECT_EQ(ReadFileBytes(path), "old\r\n");
  file.Write(line.substr(0, 60));  // past 128 bytes, inside a line
  EXPECT_EQ(ReadFileBytes(path), "old\r\n");
  file.Write(line.substr(60));
  file.AtLineEnd();  // 200 bytes at a line end
  EXPECT_EQ(ReadFileBytes(path), "old\r\n" + line + line);
  file.Write(line);
  file.AtLineEnd();
  EXPECT_EQ(ReadFileBytes(path), "old\r\n" + line + line);
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadFileBytes(path), "old\r\n" + line + line + line);
}

// Bytes past the buffer's room without a line end are written as it fills:
// nothing is lost, only a file written that way can end inside a line.
TEST_F(TextFileTest, ALongRunWithoutALineEndIsWrittenAsTheBufferFills) {
  std::string path = dir_.File("SFFILES.BBS");
  TextFile file(StopSite::kListingFile);
  ASSERT_TRUE(file.Create(path));
  const std::string run(kTextBufferCapacity + 300, 'z');
  file.Write(run);
  EXPECT_EQ(ReadFileBytes(path), run.substr(0, kTextBufferCapacity));
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(ReadFileBytes(path), run);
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
  FullTmpfs disk({"SFFILES.BBS"});
  if (!disk.Ok()) GTEST_SKIP() << "no tmpfs can be mounted here";
  TextFile file(StopSite::kListingFile);
  ASSERT_TRUE(file.OpenForAppend(disk.File("SFFILES.BBS")));
  ASSERT_EQ(StartAppending({&file}, wait_), nullptr);
  StdoutCapture capture;
  file.Write(std::string(126, 'x') + "\r\n");  // still in the buffer
  EXPECT_EQ(ExitCodeOf([&] { file.AtLineEnd(); }), 101);
  EXPECT_EQ(capture.Text(), "Runtime error 101 at 0002:0005.\r\n");
}

// A write the disk took only in part (room for some of it) is cut off
// again: the file ends where its last whole write ended.
TEST_F(TextFileTest, AWriteTakenInPartIsCutOff) {
  const std::string lines = std::string(4000 - 2, 'o') + "\r\n";
  FullTmpfs disk({}, {{"SFFILES.BBS", lines}});
  if (!disk.Ok()) GTEST_SKIP() << "no tmpfs can be mounted here";
  TextFile file(StopSite::kListingFile);
  ASSERT_TRUE(file.OpenForAppend(disk.File("SFFILES.BBS")));
  ASSERT_EQ(StartAppending({&file}, wait_), nullptr);
  StdoutCapture capture;
  file.Write(std::string(198, 'n') + "\r\n");  // 96 bytes of room are left
  EXPECT_EQ(ExitCodeOf([&] { file.AtLineEnd(); }), 101);
  EXPECT_EQ(ReadFileBytes(disk.File("SFFILES.BBS")), lines);
}

}  // namespace
