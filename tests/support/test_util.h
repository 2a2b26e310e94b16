// Helpers every test program shares: a scratch directory removed
// afterwards, whole files in and out, the exit code of a run that ends,
// and a capture of what a stop writes to standard output.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "board_files/record_builders.h"
#include "board_files/user_records.h"
#include "common/run_end.h"

namespace test_support {

// Tests build their board files with the builders the demo and the
// benchmarks use.
using namespace board_files;

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + relative; makes the directories on the way.
  std::string File(const std::string& relative) const;

 private:
  std::string path_;
};

// A directory on a small tmpfs with no room left, mounted in a mount
// namespace of this test process's own (ctest runs each test as a process
// of its own).  `files` are made, empty, and `contents` (name -> bytes)
// written before the space is taken; what is left of a file's last page
// is room a write can still use.  Ok() is false where mounting is not
// allowed.
class FullTmpfs {
 public:
  explicit FullTmpfs(std::initializer_list<std::string> files,
                     const std::map<std::string, std::string>& contents = {});
  ~FullTmpfs();
  FullTmpfs(const FullTmpfs&) = delete;
  FullTmpfs& operator=(const FullTmpfs&) = delete;
  bool Ok() const { return mounted_; }
  std::string File(const std::string& name) const { return dir_.path() + "/" + name; }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// Whole files, bytes in and out; a file that cannot be written or read
// fails the calling test.
void WriteFileBytes(const std::string& path, const std::string& bytes);
std::string ReadFileBytes(const std::string& path);
bool FileExists(const std::string& path);

// Runs `body` and returns the exit code it ended the run with, or nothing
// when it returned.  The run's end throws instead of exiting only while
// ThrowOnRunEndForTesting is on: in a RunEndThrowsTest, or set by the
// fixture.
template <typename Body>
std::optional<int> RunEndOf(Body body) {
  try {
    body();
  } catch (const RunEnded& ended) {
    return ended.exit_code;
  }
  return std::nullopt;
}

// The same for a `body` that must end the run; its returning fails the test.
template <typename Body>
int ExitCodeOf(Body body) {
  std::optional<int> code = RunEndOf(body);
  if (!code) ADD_FAILURE() << "the run did not end";
  return code.value_or(-1);
}

// Waits until `done` holds, up to `ms`; returns whether it did.
template <typename Condition>
bool WaitUntil(Condition done, int ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A test in which the run's end throws RunEnded instead of exiting.
class RunEndThrowsTest : public ::testing::Test {
 protected:
  void SetUp() override { ThrowOnRunEndForTesting(true); }
  void TearDown() override { ThrowOnRunEndForTesting(false); }
};

// Redirects file descriptor 1 into a temporary file for its lifetime;
// Text() returns what was written so far.  The stops write to the
// descriptor itself, so this works below stdio (gtest's own capture is
// internal API).
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;
  std::string Text() const;

 private:
  TempDir dir_;
  int saved_ = -1;
  int fd_ = -1;
};

}  // namespace test_support
