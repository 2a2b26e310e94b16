#include "common/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Goes on from a first call of `transfer` that returned `first`, calling
// `transfer(done)` again until `size` bytes are done, a call fails with
// anything but EINTR, or a call transfers nothing.
template <typename Transfer>
IoResult RepeatAfter(ssize_t first, size_t size, Transfer transfer) {
  IoResult result;
  for (ssize_t n = first;; n = transfer(result.done)) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = errno;
      break;
    }
    if (n == 0) break;
    result.done += static_cast<size_t>(n);
    if (result.done >= size) break;
  }
  return result;
}

// The same from the start; nothing to transfer makes no call.
template <typename Transfer>
IoResult Repeat(size_t size, Transfer transfer) {
  return size == 0 ? IoResult{} : RepeatAfter(transfer(0), size, transfer);
}

// A write that ended short with no error found no room.
IoResult AsWrite(IoResult result, size_t size) {
  if (result.done < size && result.error == 0) result.error = ENOSPC;
  return result;
}

// Repeats a call that returns -1 with EINTR until it returns anything
// else; 0 or the errno of its failure.
template <typename Call>
int Retried(Call call) {
  return Uninterrupted(call) < 0 ? errno : 0;
}

}  // namespace

bool IsDirectory(const std::string& host_path) {
  struct stat st;
  return stat(host_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenRegularFile(const std::string& host_path, int flags) {
  // Non-blocking only while it opens: a FIFO or a device where a board
  // file should be must not hold the run in open().
  const int fd =
      Uninterrupted([&] { return open(host_path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666); });
  if (fd < 0) return -1;
  struct stat st;
  int status_flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status_flags < 0 ||
      fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

IoResult io_internal::FinishWriteAll(int fd, const void* data, size_t size, ssize_t first) {
  const char* bytes = static_cast<const char*>(data);
  return AsWrite(
      RepeatAfter(first, size, [&](size_t done) { return write(fd, bytes + done, size - done); }),
      size);
}

IoResult WriteAllAt(int fd, const void* data, size_t size, uint64_t offset) {
  const char* bytes = static_cast<const char*>(data);
  return AsWrite(Repeat(size,
                        [&](size_t done) {
                          return pwrite(fd, bytes + done, size - done,
                                        static_cast<off_t>(offset + done));
                        }),
                 size);
}

IoResult io_internal::FinishReadAllAt(int fd, void* data, size_t size, uint64_t offset,
                                      ssize_t first) {
  char* bytes = static_cast<char*>(data);
  return RepeatAfter(first, size, [&](size_t done) {
    return pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
  });
}

int SyncData(int fd) {
  return Retried([&] { return fdatasync(fd); });
}

int SyncDirectoryOf(const std::string& host_path) {
  size_t slash = host_path.rfind('/');
  std::string directory = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : host_path.substr(0, slash);
  const int fd =
      Uninterrupted([&] { return open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return errno;
  int error = Retried([&] { return fsync(fd); });
  close(fd);
  return error;
}

int SyncDataAndName(int fd, const std::string& created_path) {
  int error = SyncData(fd);
  if (error == 0 && !created_path.empty()) error = SyncDirectoryOf(created_path);
  return error;
}

int Truncate(int fd, uint64_t length) {
  return Retried([&] { return ftruncate(fd, static_cast<off_t>(length)); });
}

int FileHandle::Sync() {
  const int error = SyncDataAndName(fd_, created_path_);
  if (error == 0) created_path_.clear();
  return error;
}

bool FileHandle::Close() {
  if (fd_ < 0) return true;
  const int result = close(fd_);
  fd_ = -1;
  return result == 0;
}
