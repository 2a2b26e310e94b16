// The one POSIX file layer: how a file is opened, written whole, synced
// and cut.  A call cut short by a signal or a partial transfer goes on
// where it stopped; a write that transfers nothing is a full disk; every
// failure comes back as an errno for the caller to name.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

struct IoResult {
  size_t done = 0;  // bytes transferred
  // The errno of the call that failed, or for a write ENOSPC when a call
  // transferred nothing (no room).  0 when all was done, and for a read
  // that ended short at the end of the file.
  int error = 0;
};

// `call()` made again while it fails with EINTR; what it last returned,
// with errno as it left it.
template <typename Call>
auto Uninterrupted(Call call) {
  decltype(call()) result;
  while ((result = call()) < 0 && errno == EINTR) {
  }
  return result;
}

// Opens `host_path` with `flags` (and mode 0666 when creating),
// close-on-exec.  Only a regular file opens (a directory, FIFO, socket or
// device does not), and opening never blocks.  Returns the descriptor, or
// -1 with errno from the open, or EINVAL when what is there is not a
// regular file.
int OpenRegularFile(const std::string& host_path, int flags);

// Whether `host_path` is a directory (or a link to one).
bool IsDirectory(const std::string& host_path);

// `size` bytes at the descriptor's current position, which moves on.
inline IoResult WriteAll(int fd, const void* data, size_t size);
// `size` bytes at `offset`; the descriptor's position is not used.
IoResult WriteAllAt(int fd, const void* data, size_t size, uint64_t offset);
// `size` bytes from `offset`, or as many as the file holds there (done
// tells); the descriptor's position is not used.
inline IoResult ReadAllAt(int fd, void* data, size_t size, uint64_t offset);

// The file's data, and its length, on the disk (fdatasync).  0 or errno.
int SyncData(int fd);
// The directory entry of `host_path` on the disk: the directory that
// holds it is synced, so a file just created keeps its name through a
// power cut.  0 or errno.
int SyncDirectoryOf(const std::string& host_path);
// SyncData, and then SyncDirectoryOf(`created_path`) unless it is empty:
// a file and, when this run made it, its name.  0 or errno.
int SyncDataAndName(int fd, const std::string& created_path);
// The file cut (or extended) to `length` bytes.  0 or errno.
int Truncate(int fd, uint64_t length);

// One open file: its descriptor, the name the run gave it, and for a file
// its open created, the directory sync still owed so that its name
// survives a power cut.  Sync pays that once; closed when it goes.
class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle() { Close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // Holds `fd` (-1 when the open failed) under `name`, after closing the
  // file held before.  `created_path`: the host path of a file this open
  // created, whose name is not yet on the disk; empty otherwise.
  void Hold(int fd, std::string_view name, std::string created_path = {}) {
    Close();
    fd_ = fd;
    name_ = name;
    created_path_ = std::move(created_path);
  }
  int fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }
  // SyncDataAndName with the name still owed, which is then paid.  0 or
  // errno.
  int Sync();
  // False when the close failed; a handle with nothing open closes at no
  // cost.
  bool Close();

 private:
  int fd_ = -1;
  std::string name_;
  std::string created_path_;
};

// WriteAll and ReadAllAt make their first call where they are called, and
// return at once when it did all: measured on a long run, the calls a
// transfer returns through right after the kernel cost more than their
// instructions.  What is left (a short transfer, EINTR, a failure) goes
// on out of line.
namespace io_internal {
IoResult FinishWriteAll(int fd, const void* data, size_t size, ssize_t first);
IoResult FinishReadAllAt(int fd, void* data, size_t size, uint64_t offset, ssize_t first);
}  // namespace io_internal

inline IoResult WriteAll(int fd, const void* data, size_t size) {
  if (size == 0) return {};  // nothing to write makes no call
  const ssize_t first = write(fd, data, size);
  if (first == static_cast<ssize_t>(size)) return {size, 0};
  return io_internal::FinishWriteAll(fd, data, size, first);
}

inline IoResult ReadAllAt(int fd, void* data, size_t size, uint64_t offset) {
  if (size == 0) return {};  // nothing to read makes no call
  const ssize_t first = pread(fd, data, size, static_cast<off_t>(offset));
  if (first == static_cast<ssize_t>(size)) return {size, 0};
  return io_internal::FinishReadAllAt(fd, data, size, offset, first);
}
