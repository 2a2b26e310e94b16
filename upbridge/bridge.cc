#include "upbridge/bridge.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/dos_path.h"
#include "common/io.h"
#include "upbridge/program_run.h"
#include "upbridge/request.h"
#include "upbridge/run_log.h"

namespace {

constexpr char kPresenceName[] = "UPBRIDGE.ON";
constexpr uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE |
                                IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;

std::string Errno() { return strerror(errno); }

// The request in an open request file: one byte past the longest line
// is read, so that a longer one is seen to be too long.
Request ReadRequest(int fd) {
  std::string bytes(kMaxRequestBytes + 1, '\0');
  bytes.resize(ReadAllAt(fd, bytes.data(), bytes.size(), 0).done);
  return ParseRequest(bytes);
}

}  // namespace

bool Bridge::TakePresence() {
  std::string path = settings_.work_dir + "/" + kPresenceName;
  // Another bridge on the same board holds the lock.  A file left by a
  // killed bridge is unlocked and is taken over.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      LogLine("cannot create " + path + ": " + Errno());
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      LogLine(errno == EWOULDBLOCK ? "another upbridge already serves this board (" + path + ")"
                                   : "cannot lock " + path + ": " + Errno());
      close(fd);
      return false;
    }
    // The lock must be on the file that the name stands for now, not on
    // one that a bridge stopping at this moment has just removed.
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      std::string pid = std::to_string(getpid()) + "\r\n";
      if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The name is what the batch looks for; its contents are for people.
      }
      presence_fd_ = fd;
      return true;
    }
    close(fd);
  }
  LogLine("cannot take " + path + ": it keeps changing");
  return false;
}

void Bridge::DropPresence() {
  if (presence_fd_ < 0) return;
  unlink((settings_.work_dir + "/" + kPresenceName).c_str());
  close(presence_fd_);
  presence_fd_ = -1;
}

int Bridge::Serve() {
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, sig);
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal_fd_ = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ < 0) {
    LogLine("signalfd: " + Errno());
    return 1;
  }
  if (!TakePresence()) return 1;

  inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd_ < 0 || inotify_add_watch(inotify_fd_, settings_.work_dir.c_str(), kWatchMask) < 0)
    LogLine("inotify on " + settings_.work_dir + ": " + Errno() + "; looking every " +
            std::to_string(settings_.poll_ms) + " ms instead");
  LogLine("serving " + settings_.sfpath + " (WORK is " + settings_.work_dir + "), programs from " +
          settings_.programs_dir);

  Scan();
  while (!stopping_ || !running_.empty()) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    int ready = poll(fds, inotify_fd_ >= 0 ? 2 : 1, stopping_ ? -1 : settings_.poll_ms);
    if (ready < 0 && errno != EINTR) {
      LogLine("poll: " + Errno());
      break;
    }
    rescan_ = ready == 0;
    if (ready > 0 && (fds[0].revents & POLLIN)) HandleSignals();
    if (ready > 0 && inotify_fd_ >= 0 && (fds[1].revents & POLLIN)) HandleEvents();
    if (rescan_ && !stopping_) Scan();
  }
  DropPresence();
  DropWaitingRequests();
  LogLine("stopped");
  return 0;
}

void Bridge::DropWaitingRequests() {
  // Their batches saw the presence file go and went on without an answer;
  // run later, they would credit whoever is on then.
  DIR* dir = opendir(settings_.work_dir.c_str());
  if (!dir) return;
  while (dirent* entry = readdir(dir)) {
    std::optional<NodeFile> file = ParseNodeFileName(entry->d_name);
    if (!file || file->kind != FileKind::kRequest) continue;
    std::string path = settings_.work_dir + "/" + entry->d_name;
    int fd = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) continue;
    Request request = ReadRequest(fd);
    close(fd);
    if (unlink(path.c_str()) == 0)
      LogLine("node " + std::to_string(file->node) +
              ": not run, as the bridge stopped first: " + LogSafe(request.line, 200));
  }
  closedir(dir);
}

void Bridge::HandleSignals() {
  signalfd_siginfo info;
  while (read(signal_fd_, &info, sizeof info) == sizeof info) {
    if (info.ssi_signo == SIGCHLD) {
      Reap();
    } else if (!stopping_) {
      stopping_ = true;
      LogLine(
          std::string("stopping on ") + strsignal(static_cast<int>(info.ssi_signo)) +
          (running_.empty() ? "" : "; waiting for " + std::to_string(running_.size()) + " run(s)"));
    }
  }
}

void Bridge::HandleEvents() {
  alignas(inotify_event) char buffer[8192];
  ssize_t n;
  while ((n = read(inotify_fd_, buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        LogLine(settings_.work_dir +
                " was removed or moved; no request is seen until it is back"
                " and the bridge restarted");
      }
      if (event->mask & IN_Q_OVERFLOW) rescan_ = true;
      if (event->len > 0 && MayBeNodeFile(event->name)) rescan_ = true;
      p += sizeof(inotify_event) + event->len;
    }
  }
}

void Bridge::Reap() {
  int status;
  pid_t pid;
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    for (auto it = running_.begin(); it != running_.end(); ++it) {
      if (it->second == pid) {
        running_.erase(it);
        break;
      }
    }
    rescan_ = true;
  }
}

void Bridge::Scan() {
  std::map<int, NodeFiles> nodes;
  DIR* dir = opendir(settings_.work_dir.c_str());
  if (!dir) {
    if (reported_.insert("/").second) LogLine("cannot read " + settings_.work_dir + ": " + Errno());
    return;
  }
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (!MayBeNodeFile(name)) continue;
    std::optional<NodeFile> file = ParseNodeFileName(name);
    if (!file) continue;
    NodeFiles& files = nodes[file->node];
    switch (file->kind) {
      case FileKind::kRequest:
        files.requests.insert(name);
        break;
      case FileKind::kClaimed:
        files.claims.insert(name);
        break;
      case FileKind::kResult:
        files.results.insert(name);
        break;
    }
  }
  closedir(dir);

  for (auto& [node, files] : nodes) {
    if (running_.count(node)) continue;
    bool free = true;
    for (const std::string& claim : files.claims) free = SettleOrphan(node, claim, files) && free;
    if (free && !files.requests.empty()) Claim(node, *files.requests.begin(), files);
  }
}

bool Bridge::SettleOrphan(int node, const std::string& name, const NodeFiles& files) {
  std::string path = settings_.work_dir + "/" + name;
  int fd = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;  // finished just now, or not a file we handle
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);  // still run by the process of a bridge that was killed: wait for it
    return false;
  }
  // That process may have answered, removed the claim and ended between
  // the scan and the lock: its answer stands.
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_nlink == 0) {
    close(fd);
    return true;
  }
  std::string who = "node " + std::to_string(node) + ": ";
  if (!files.results.empty() || !files.requests.empty()) {
    // The run wrote its answer, or the batch has gone on to a new request.
    LogLine(who + "removed " + name + ", a claim whose answer was given before the restart");
  } else {
    std::string error;
    bool answered = WriteResult(settings_.work_dir, node, kExitInterrupted, &error);
    LogLine(who + "the run of " + name + " was cut off when the bridge was killed: " +
            (answered ? "answered " + std::to_string(kExitInterrupted) +
                            "; the program may have run in part or not at all"
                      : error));
  }
  unlink(path.c_str());
  close(fd);
  return true;
}

void Bridge::Claim(int node, const std::string& name, const NodeFiles& files) {
  std::string path = settings_.work_dir + "/" + name;
  int fd = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT && reported_.insert(name).second)
      LogLine(path + " is not a regular file that can be read; it is left alone");
    return;
  }
  Request request = ReadRequest(fd);
  if (request.state == RequestState::kIncomplete || flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return;
  }
  // An old answer must not be taken for this request's.
  for (const std::string& result : files.results)
    unlink((settings_.work_dir + "/" + result).c_str());
  std::string claimed = settings_.work_dir + "/" + NodeFileName(node, FileKind::kClaimed);
  int renamed = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, claimed.c_str(), RENAME_NOREPLACE);
  // The node's old claims are settled by now, so where the file system
  // has no RENAME_NOREPLACE (an NFS or SMB mount) a plain rename is safe.
  if (renamed != 0 && errno == EINVAL) renamed = rename(path.c_str(), claimed.c_str());
  if (renamed != 0) {
    LogLine("cannot claim " + path + ": " + Errno());
    close(fd);
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // The run's own process: it keeps the claim's lock (fd) to its end and
    // takes no notice of the signals that stop the bridge.
    close(signal_fd_);
    if (inotify_fd_ >= 0) close(inotify_fd_);
    close(presence_fd_);
    prctl(PR_SET_NAME, "upbridge-run");
    SuperviseRun(settings_, node, request);
    _exit(0);
  }
  close(fd);
  if (pid < 0) {
    LogLine("node " + std::to_string(node) + ": cannot start a run (" + Errno() +
            "); the request waits for the next look");
    rename(claimed.c_str(), path.c_str());
    return;
  }
  running_[node] = pid;
}
