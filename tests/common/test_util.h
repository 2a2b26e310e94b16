// Small helpers for the unit tests of the shared layer: runs that end by
// throwing, a scratch directory removed afterwards, whole-file reads and
// writes, and a capture of what a stop writes to standard output.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/run_end.h"

// Runs `body`, which must end the run, and returns its exit code; the
// run's end throws instead of exiting while the fixture below is set up.
template <typename Body>
int ExitCodeOf(Body body) {
  try {
    body();
  } catch (const RunEnded& ended) {
    return ended.exit_code;
  }
  ADD_FAILURE() << "the run did not end";
  return -1;
}

class RunEndThrowsTest : public ::testing::Test {
 protected:
  void SetUp() override { ThrowOnRunEndForTesting(true); }
  void TearDown() override { ThrowOnRunEndForTesting(false); }
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "uptally-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A directory on a small tmpfs with no room left, mounted in a mount
// namespace of this test process's own.  `files` are made (empty) before
// the space is taken.  Ok() is false where mounting is not allowed.
class FullTmpfs {
 public:
  explicit FullTmpfs(std::initializer_list<std::string> files) {
    mounted_ = unshare(CLONE_NEWNS) == 0 &&
               mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=16k") == 0;
    if (!mounted_) return;
    for (const std::string& name : files) close(open((dir_ / name).c_str(), O_WRONLY | O_CREAT, 0644));
    int filler = open((dir_ / "FILLER").c_str(), O_WRONLY | O_CREAT, 0644);
    char page[4096] = {};
    while (write(filler, page, sizeof page) > 0) {
    }
    close(filler);
  }
  ~FullTmpfs() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool Ok() const { return mounted_; }
  std::string operator/(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Redirects file descriptor 1 into a temporary file for its lifetime;
// Text() returns what was written so far.
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    char name[] = "/tmp/uptally-stdout-XXXXXX";
    fd_ = mkstemp(name);
    unlink(name);
    dup2(fd_, STDOUT_FILENO);
  }
  ~StdoutCapture() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(fd_);
  }
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  std::string Text() const {
    std::fflush(stdout);
    std::string text;
    char block[256];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(fd_, block, sizeof block, at)) > 0) {
      text.append(block, static_cast<size_t>(n));
      at += n;
    }
    return text;
  }

 private:
  int saved_ = -1;
  int fd_ = -1;
};
