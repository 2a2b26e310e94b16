// How soon upbridge starts a program once a request appears in WORK: the
// request is renamed into WORK, and a stand-in uptally (this program under
// that name) notes the moment it starts.  Prints one measure line:
//   requests=N median_ms=M worst_ms=W
//   bridge_latency UPBRIDGE [REQUESTS]
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The file is closed even after a short write, and a failed close counts as failure because
// buffered bytes may be lost there.
bool WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    fclose(f);
  }
  return bytes;
}

// Polls for `path` every 0.2 ms, up to `ms`.
bool AwaitFile(const std::string& path, int ms) {
  int64_t end = NowNs() + int64_t{ms} * 1000000;
  while (!Exists(path)) {
    // Checked only after a failed look, so the path is tried at least once.
    if (NowNs() > end) return false;
    usleep(200);
  }
  return true;
}

int Fail(const char* what) {
  fprintf(stderr, "bridge_latency: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = argv[0];
  // The size test keeps the subtraction from wrapping on names shorter than 7 characters.
  if (self.size() >= 7 && self.compare(self.size() - 7, 7, "uptally") == 0) {
    // The stand-in: the bridge runs it in the board's home.
    int64_t started = NowNs();
    // A relative name, so the stamp lands where main looks for it only if the working directory is
    // root/SF.
    return WriteFile("STARTED.NS", std::to_string(started)) ? 0 : 1;
  }
  if (argc < 2) return Fail("usage: bridge_latency UPBRIDGE [REQUESTS]");
  int requests = argc > 2 ? atoi(argv[2]) : 50;

  const char* tmp = getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/bridge-bench-XXXXXX";
  // mkdtemp fills in the X's inside `root` itself, so the paths below must be built after it.
  if (!mkdtemp(root.data())) return Fail("mkdtemp");
  std::string work = root + "/SF/WORK", stubs = root + "/stubs";
  mkdir((root + "/SF").c_str(), 0755);
  mkdir(work.c_str(), 0755);
  mkdir(stubs.c_str(), 0755);
  char own[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", own, sizeof own - 1);
  if (n <= 0) return Fail("readlink /proc/self/exe");
  // readlink adds no terminator; the byte held back in its size argument leaves room for this one.
  own[n] = '\0';
  if (symlink(own, (stubs + "/uptally").c_str()) != 0) return Fail("symlink");

  pid_t bridge = fork();
  if (bridge == 0) {
    std::string drive = "DOSDRIVE_C=" + root, programs = "UPBRIDGE_PROGRAMS=" + stubs;
    char sfpath[] = "SFPATH=C:\\SF";
    // This replaces the whole environment: the bridge inherits no other variable, not even PATH.
    char* envp[] = {drive.data(), sfpath, programs.data(), nullptr};
    int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    char* bridge_argv[] = {argv[1], nullptr};
    execve(argv[1], bridge_argv, envp);
    // _exit skips the parent's exit handlers and stdio buffers copied by fork. The parent notices
    // a failed exec only as a missing UPBRIDGE.ON.
    _exit(127);
  }
  int status = 0;
  std::vector<double> latencies;
  std::string request = root + "/request.tmp", in_work = work + "/UPBR1.REQ",
              answer = work + "/UPBR1.BAT", started = root + "/SF/STARTED.NS";
  if (!AwaitFile(work + "/UPBRIDGE.ON", 5000)) {
    kill(bridge, SIGKILL);
    return Fail("the bridge did not start");
  }
  for (int i = 0; i < requests; ++i) {
    unlink(started.c_str());
    if (!WriteFile(request, "UPTALLY C:\\BIMODEM.LOG C:\\SF\\SFFILES.BBS Y Y\r\n"))
      return Fail("write");
    // Read before the rename, so the rename's own cost is part of the latency.
    int64_t appeared = NowNs();
    if (rename(request.c_str(), in_work.c_str()) != 0) return Fail("rename");
    if (!AwaitFile(answer, 5000)) {
      kill(bridge, SIGKILL);
      return Fail("no answer within 5 s");
    }
    int64_t began = atoll(ReadFile(started).c_str());
    latencies.push_back(static_cast<double>(began - appeared) / 1e6);
    // A leftover answer would end the next round's wait at once.
    unlink(answer.c_str());
    usleep(20000);  // a batch's pace, not a flood
  }
  kill(bridge, SIGTERM);
  // The bridge must be gone before its directory tree is removed.
  waitpid(bridge, &status, 0);
  std::string cleanup = "rm -rf '" + root + "'";
  if (system(cleanup.c_str()) != 0)
    fprintf(stderr, "bridge_latency: could not remove %s\n", root.c_str());

  std::sort(latencies.begin(), latencies.end());
  // With 50 sorted values this takes index 25, the upper of the two middle ones.
  printf("requests=%d median_ms=%.2f worst_ms=%.2f\n", requests, latencies[latencies.size() / 2],
         latencies.back());
  return 0;
}
