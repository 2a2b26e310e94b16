// Preloaded into a program under test: a Ctrl-C that lands in the instant
// between the start-up wait's last check for one and its sleep.  The first
// sleep of more than 300 ms (nanosleep, or ppoll with a timeout) raises
// SIGINT just before it begins; a wait that holds the signal until the
// sleep has begun ends at once, one that does not sleeps the time out.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

namespace {

bool raised = false;

void RaiseBeforeALongSleep(const timespec* pause) {
  if (raised || pause == nullptr) return;
  if (pause->tv_sec * 1'000'000'000L + pause->tv_nsec <= 300'000'000L) return;
  raised = true;
  raise(SIGINT);
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int nanosleep(const timespec* pause, timespec* left) {
  static auto next = Next<int (*)(const timespec*, timespec*)>("nanosleep");
  RaiseBeforeALongSleep(pause);
  return next(pause, left);
}

extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
  static auto next = Next<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>("ppoll");
  RaiseBeforeALongSleep(timeout);
  return next(fds, count, timeout, mask);
}
