#include "common/io.h"

#include <unistd.h>

#include <cerrno>

namespace {

// Repeats `transfer(done)` until `size` bytes are done, a call fails with
// anything but EINTR, or a call transfers nothing.
template <typename Transfer>
IoResult Repeat(size_t size, Transfer transfer) {
  IoResult result;
  while (result.done < size) {
    ssize_t n = transfer(result.done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.error = errno;
      break;
    }
    if (n == 0) break;
    result.done += static_cast<size_t>(n);
  }
  return result;
}

}  // namespace

IoResult WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  return Repeat(size, [&](size_t done) { return write(fd, bytes + done, size - done); });
}

IoResult WriteAllAt(int fd, const void* data, size_t size, uint64_t offset) {
  const char* bytes = static_cast<const char*>(data);
  return Repeat(size, [&](size_t done) {
    return pwrite(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
  });
}

IoResult ReadAllAt(int fd, void* data, size_t size, uint64_t offset) {
  char* bytes = static_cast<char*>(data);
  return Repeat(size, [&](size_t done) {
    return pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
  });
}
