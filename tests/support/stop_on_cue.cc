// Preloaded into a program under test: stops it (SIGSTOP) at a point of
// its run that STOP_ON_CUE names, so that a test can act on it there and
// then let it go on (SIGCONT) without racing it.
//   STOP_ON_CUE=sleep    just before its first sleep of more than 300 ms
//                        (the start-up wait)
//   STOP_ON_CUE=write:N  just after its Nth write to a regular file
//   STOP_ON_CUE=pwrite:N just after its Nth write at an offset to one (the
//                        record files: the credit, a progress record)
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

bool cued = false;

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

const char* Cue() {
  const char* cue = std::getenv("STOP_ON_CUE");
  return cue == nullptr ? "" : cue;
}

void StopOnce() {
  if (cued) return;
  cued = true;
  raise(SIGSTOP);
}

// How many writes of the cue's kind ("write:", "pwrite:") to wait for; -1
// for a cue of another kind.
long WritesToWait(const char* kind) {
  const size_t length = std::strlen(kind);
  return std::strncmp(Cue(), kind, length) == 0 ? std::atol(Cue() + length) : -1;
}

void CountWrite(int fd, long& writes_left) {
  struct stat file;
  if (writes_left > 0 && fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && --writes_left == 0)
    StopOnce();
}

}  // namespace

extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  static auto next = Next<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
  if (timeout != nullptr && std::strcmp(Cue(), "sleep") == 0 &&
      timeout->tv_sec * 1'000'000'000L + timeout->tv_nsec > 300'000'000L)
    StopOnce();
  return next(fds, count, timeout, mask);
}

extern "C" ssize_t write(int fd, const void* bytes, size_t count) {
  static auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  static long writes_left = WritesToWait("write:");
  const ssize_t written = next(fd, bytes, count);
  CountWrite(fd, writes_left);
  return written;
}

extern "C" ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  static auto next = Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  static long writes_left = WritesToWait("pwrite:");
  const ssize_t written = next(fd, bytes, count, offset);
  CountWrite(fd, writes_left);
  return written;
}
