/*
 * Gives tests scratch directories, whole-file reads and writes, a file system with no room left,
 * and a capture of standard output. Constructors set these up and destructors undo them, so each
 * lasts as long as its object. Failures in the directory, file and capture helpers are reported as
 * test failures, while a refused mount only leaves `mounted_` false.
 */
#include "tests/support/test_util.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace test_support {

FullTmpfs::FullTmpfs(std::initializer_list<std::string> files,
                     const std::map<std::string, std::string>& contents) {
  // The private mount namespace keeps the tmpfs out of sight of other processes. These calls need
  // privileges; if one fails, nothing is created or filled.
  mounted_ = unshare(CLONE_NEWNS) == 0 &&
             mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
             mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=16k") == 0;
  if (!mounted_) return;
  // The named files and contents must come before the filler, while there is still room.
  for (const std::string& name : files) close(open(File(name).c_str(), O_WRONLY | O_CREAT, 0644));
  for (const auto& [name, bytes] : contents) WriteFileBytes(File(name), bytes);
  int filler = open(File("FILLER").c_str(), O_WRONLY | O_CREAT, 0644);
  char page[4096] = {};
  // Writes pages until one fails. With 4096-byte pages and no contents, four fit in 16k and the
  // fifth is refused.
  while (write(filler, page, sizeof page) > 0) {
  }
  close(filler);
}

FullTmpfs::~FullTmpfs() {
  // A detached unmount works even while a file there is open, and it runs before `dir_` is
  // destroyed.
  if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/uptally-test-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs the string's own buffer. On failure the path
  // stays empty and the destructor removes nothing.
  if (char* made = mkdtemp(pattern.data())) path_ = made;
  EXPECT_FALSE(path_.empty()) << "mkdtemp failed";
}

TempDir::~TempDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& relative) const {
  std::string full = path_ + "/" + relative;
  std::filesystem::create_directories(std::filesystem::path(full).parent_path());
  return full;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing first flushes the buffer, so the check below also sees late write errors such as a
  // full disk.
  out.close();
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

StdoutCapture::StdoutCapture() {
  // Sends text buffered earlier to the real output before descriptor 1 is switched; the destructor
  // flushes likewise before switching back.
  std::fflush(stdout);
  saved_ = dup(STDOUT_FILENO);
  fd_ = open(dir_.File("stdout").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd_, 0) << "cannot make the file standard output goes to";
  dup2(fd_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
  std::fflush(stdout);
  dup2(saved_, STDOUT_FILENO);
  close(saved_);
  close(fd_);
}

std::string StdoutCapture::Text() const {
  std::fflush(stdout);
  std::string text;
  char block[256];
  off_t at = 0;
  ssize_t n;
  // pread leaves the file offset alone. Descriptor 1 shares that offset, so output after this call
  // still lands at the end.
  while ((n = pread(fd_, block, sizeof block, at)) > 0) {
    text.append(block, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

}  // namespace test_support
