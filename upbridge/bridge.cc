/*
 * Runs the whole bridge as one single-threaded loop: poll waits on a signal descriptor and a
 * directory watch, whose handlers mostly just note that a look is due. Look then takes one listing
 * of WORK and works from it: it settles or claims node by node, queues unfinished tallies, forks
 * runs and writes answers. The claims table carries each request between these steps, and a file
 * lock on the claim, shared with the forked process, shows other bridges that a run is alive.
 * Whatever must be tried again later sets a wake time, which Look's caller clears just before each
 * look.
 */
#include "upbridge/bridge.h"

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
#include <optional>

#include "common/io.h"
#include "upbridge/held_tally.h"
#include "upbridge/protocol_files.h"

namespace {

// The first five events are changes of names or contents in WORK, which may call for a look; the
// two SELF events tell that the watched directory itself was removed or moved.
constexpr uint32_t kWatchMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE |
                                IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;

// Reads errno at the moment of the call, so it must come before anything that could change it.
std::string Errno() { return strerror(errno); }
// A request line as the log shows it: its first kLoggedRequestBytes.
std::string LoggedLine(const Request& request) {
  std::string_view line = request.line;
  // A line of exactly kLoggedRequestBytes is still shown whole. The cut mark is added after
  // LogSafe, so its line break does not pass through it.
  if (line.size() <= kLoggedRequestBytes) return LogSafe(line);
  return LogSafe(line.substr(0, kLoggedRequestBytes)) + "\n[report cut]";
}

std::string Refusal(const Request& request) {
  std::string line = LoggedLine(request);
  return "refused: " + request.refusal + ": " + (line.empty() ? "(nothing)" : line);
}

}  // namespace

// Failures before the loop return 1 with nothing claimed. Once in the loop, a stop signal lets the
// held claims run out, while must_restart_ ends it without waiting for them.
int Bridge::Serve() {
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&handled, sig);
  // The signals must be blocked before signalfd can deliver them; otherwise SIGTERM would end the
  // process at once, with claims unanswered. Forked processes inherit this mask.
  sigprocmask(SIG_BLOCK, &handled, nullptr);
  // A write to a pipe nobody reads then fails with EPIPE instead of killing the bridge.
  signal(SIGPIPE, SIG_IGN);
  signal_fd_ = signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ < 0) {
    LogLine("signalfd: " + Errno());
    return 1;
  }
  struct stat work;
  if (stat(settings_.work_dir.c_str(), &work) != 0) {
    LogLine("cannot look at " + settings_.work_dir + ": " + Errno());
    return 1;
  }
  // Kept so that Look can tell a different directory under the same path from the one served since
  // the start.
  work_id_ = HostFileIdOf(work);
  if (!presence_.Take(settings_.work_dir)) return 1;
  // Gathered before the first look starts any run, so the set names only tallies left from before
  // this bridge.
  for (int node : NodesWithHeldTallies(settings_.work_dir)) to_finish_.insert(node);

  // The watch is set before the first listing, so a request arriving in between shows up in one or
  // the other. Without a watch the bridge still works, at the pace of poll_ms.
  inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd_ < 0 || inotify_add_watch(inotify_fd_, settings_.work_dir.c_str(), kWatchMask) < 0)
    LogLine("inotify on " + settings_.work_dir + ": " + Errno() + "; looking every " +
            std::to_string(settings_.poll_ms) + " ms instead");
  LogLine("serving " + settings_.sfpath + " (WORK is " + settings_.work_dir + "), programs from " +
          settings_.programs_dir + ", at most " + std::to_string(settings_.max_runs) +
          " runs at once");

  const auto poll_every = std::chrono::milliseconds(settings_.poll_ms);
  next_look_ = Clock::now();
  // On a stop the loop goes on while any claim is held, including those still waiting for a run.
  while (!must_restart_ && (!stopping_ || !claims_.empty())) {
    Clock::time_point now = Clock::now();
    // The slow look keeps its own deadline: no stream of events puts it off.
    if (rescan_ || now >= next_look_ || now >= wake_at_) {
      // Moved on only when its own time has come. With poll_ms at 1000, a look caused by an event
      // at 300 ms leaves the slow look due at 1000 ms.
      if (now >= next_look_) next_look_ = now + poll_every;
      rescan_ = false;
      // Cleared before Look, not after it: Look sets new wake times through WakeBy, and clearing
      // them afterwards would lose every retry it asked for.
      wake_at_ = Clock::time_point::max();
      Look();
      if (must_restart_) break;
    }
    Clock::time_point until = std::min(next_look_, wake_at_);
    // Rounded up, because 0.4 ms cut down to 0 would make the loop spin until the deadline passed.
    // A deadline already past gives a negative wait, which becomes 0 below.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    int ready = poll(fds, inotify_fd_ >= 0 ? 2 : 1, static_cast<int>(std::max<long>(wait, 0)));
    // EINTR is no failure: the loop simply goes round and works out its wait afresh.
    if (ready < 0 && errno != EINTR) {
      LogLine("poll: " + Errno() + "; the bridge stops");
      must_restart_ = true;
      break;
    }
    if (ready > 0 && (fds[0].revents & POLLIN)) HandleSignals();
    if (ready > 0 && inotify_fd_ >= 0 && (fds[1].revents & POLLIN)) HandleEvents();
  }
  presence_.Drop();
  if (must_restart_) return 1;
  LeaveWaitingRequests();
  LogLine("stopped");
  return 0;
}

void Bridge::LeaveWaitingRequests() {
  // A batch still waiting sees the next bridge take it within its bound; a
  // batch gone on leaves a held log, whose run then counts as its finish.
  for (const auto& [node, files] : ListWork(settings_.work_dir).nodes) {
    // These requests are only read for the log. They keep their names, which is what lets the next
    // bridge find them.
    for (const FoundFile& found : files.Of(FileKind::kRequest)) {
      int fd =
          OpenRegularFile(ListedWorkFile(settings_.work_dir, found.name), O_RDONLY | O_NOFOLLOW);
      if (fd < 0) continue;
      Request request = ReadRequestFile(fd);
      close(fd);
      LogLine(NodeTag(node) + "left for the next bridge: " + LoggedLine(request));
    }
  }
}

void Bridge::WorkGone(const std::string& why) {
  // Nothing the bridge could do would reach the board's batches again:
  // it ends, so that the service manager starts it afresh.
  if (must_restart_) return;
  // Logged once even when several events tell of the same loss, since the flag set below stops
  // later calls. Runs in progress are processes of their own and are not waited for.
  LogLine(settings_.work_dir + " " + why + "; the bridge stops (exit 1) to be started again" +
          (claims_.running() > 0 ? "; the runs in progress still answer" : ""));
  must_restart_ = true;
}

void Bridge::HandleSignals() {
  signalfd_siginfo info;
  // The descriptor does not block, so the loop empties it and ends when no whole record is left.
  while (read(signal_fd_, &info, sizeof info) == sizeof info) {
    if (info.ssi_signo == SIGCHLD) {
      Reap();
    } else if (!stopping_) {
      // Only the first stop signal counts; a second one neither hurries the stop nor logs again.
      stopping_ = true;
      LogLine(std::string("stopping on ") + strsignal(static_cast<int>(info.ssi_signo)) +
              (claims_.empty() ? ""
                               : "; answering " + std::to_string(claims_.size()) +
                                     " claimed request(s) first"));
    }
  }
}

void Bridge::HandleEvents() {
  // Events vary in length: a fixed header, then `len` bytes of padded name. The buffer is aligned
  // for the header, and each step adds both parts.
  alignas(inotify_event) char buffer[8192];
  ssize_t n;
  while ((n = read(inotify_fd_, buffer, sizeof buffer)) > 0) {
    for (char* p = buffer; p < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(p);
      if (event->mask & IN_DELETE_SELF) WorkGone("was removed");
      if (event->mask & IN_MOVE_SELF) WorkGone("was moved");
      // The kernel dropped events here, so only a full listing can tell what changed.
      if (event->mask & IN_Q_OVERFLOW) rescan_ = true;
      if (event->len > 0 && MayBeProtocolName(event->name)) rescan_ = true;
      p += sizeof(inotify_event) + event->len;
    }
  }
}

void Bridge::Reap() {
  int status;
  pid_t pid;
  // Several ended children may be reported by one SIGCHLD, so every one that is ready is
  // collected, not just one.
  while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
    std::optional<int> node = claims_.Ended(pid);
    if (node && WIFSIGNALED(status))
      LogLine(NodeTag(*node) + "the process running its claim was killed (" +
              strsignal(WTERMSIG(status)) + ")");
    // Runs are started only from Look, so the place this process leaves is filled by the look
    // asked for here, even without a directory watch.
    rescan_ = true;
  }
}

// The order matters: claims queued by ServeNode or FinishHeldTallies can start in this same look,
// and a request refused in it can be answered in it.
void Bridge::Look() {
  WorkListing listing = ListWork(settings_.work_dir);
  if (listing.error == ENOENT || listing.error == ENOTDIR) return WorkGone("was removed or moved");
  if (listing.error != 0) {
    // Logged at the start of a spell of failures, not at each look. Returning here also leaves
    // first_look_ set, so orphans found later are still put down to an earlier bridge.
    if (work_unreadable_.Begin())
      LogLine("cannot read " + settings_.work_dir + ": " + strerror(listing.error));
    return;
  }
  if (work_unreadable_.End()) LogLine(settings_.work_dir + " can be read again");
  // The watch stays with the old directory, not with its path, so a replacement would otherwise go
  // unnoticed.
  if (listing.directory != work_id_) return WorkGone("was replaced by another directory");

  ReportOddNames(listing);
  std::set<FileIdentity> requests;
  for (const auto& [node, files] : listing.nodes) {
    // Requests are noted even while stopping, when no node is served any more, so that KeepOnly
    // forgets just those really gone.
    for (const FoundFile& request : files.Of(FileKind::kRequest)) requests.insert(request.identity);
    if (!stopping_) ServeNode(node, files);
  }
  seen_.KeepOnly(requests);
  FinishHeldTallies(listing);
  StartRuns();
  AnswerClaims();
  first_look_ = false;
}

void Bridge::SeenRequests::KeepOnly(const std::set<FileIdentity>& there) {
  std::erase_if(partial, [&](const auto& entry) { return !there.count(entry.first); });
  std::erase_if(second, [&](const FileIdentity& id) { return !there.count(id); });
  std::erase_if(unclaimable, [&](const FileIdentity& id) { return !there.count(id); });
}

void Bridge::FinishHeldTallies(const WorkListing& listing) {
  for (auto it = to_finish_.begin(); it != to_finish_.end();) {
    int node = *it;
    // The listing is older than the claims made in this look: a request just claimed still counts
    // as busy here. That is why the claim's state is tested first.
    auto files = listing.nodes.find(node);
    bool busy = files != listing.nodes.end() && (!files->second.Of(FileKind::kRequest).empty() ||
                                                 !files->second.Of(FileKind::kClaimed).empty());
    const Claim* claim = claims_.Find(node);
    if (stopping_ || (claim && claim->state != Claim::kAnswering)) {
      it = to_finish_.erase(it);  // the node's run finishes them first
    } else if (busy || claim) {
      ++it;  // a request is claimed next, or a killed bridge's run is answered first
    } else {
      // Such a claim has no request and no claim file; StartRuns passes a null request for it.
      claims_.Queue(node).finish_only = true;
      LogLine(NodeTag(node) + "finishing the held tallies a run did not finish before");
      it = to_finish_.erase(it);
    }
  }
}

void Bridge::ReportOddNames(const WorkListing& listing) {
  // Built anew at each look and then put in place of reported_, so a name is logged once while it
  // stays and again if it goes and comes back.
  std::set<std::string> odd;
  for (const std::string& name : listing.bad_node_names)
    if (odd.insert(name).second && !reported_.count(name))
      LogLine(ListedWorkFile(settings_.work_dir, name) + ": not a node number from 1 to " +
              std::to_string(kMaxNode) + " (no leading zeros); left alone");
  for (const auto& [node, files] : listing.nodes) {
    for (const auto& kind : files.by_kind) {
      for (const FoundFile& file : kind) {
        // The insert must come before the test of reported_. The other way round, a name already
        // logged would drop out of the new set and be logged again at every second look.
        if (file.regular || !odd.insert(file.name).second || reported_.count(file.name)) continue;
        LogLine(NodeTag(node) + ListedWorkFile(settings_.work_dir, file.name) +
                " is not a regular file (a directory?); the node is not served until it is "
                "removed, and its batch goes on without a claim");
      }
    }
  }
  reported_ = std::move(odd);
}

void Bridge::ServeNode(int node, const NodeFiles& files) {
  for (const auto& kind : files.by_kind)
    for (const FoundFile& file : kind)
      if (!file.regular) return;  // a name the claim or answer needs is taken: logged
  bool ours = claims_.Find(node) != nullptr;
  // A claim in our table counts as held only while its claim file is listed too; an orphan that
  // cannot be settled yet holds the node in the same way.
  bool held = ours && !files.Of(FileKind::kClaimed).empty();
  if (!ours)
    for (const FoundFile& claim : files.Of(FileKind::kClaimed))
      if (!SettleOrphan(node, claim, files)) held = true;
  RemoveStaleAnswers(node, files);
  if (files.Of(FileKind::kRequest).empty()) return;
  // One request per look and node; any further one waits for a later look.
  const FoundFile& request = files.Of(FileKind::kRequest).front();
  if (held) {
    // Another batch of the same node number: it is not run, and its batch
    // removes it when no claim comes.
    if (seen_.second.insert(request.identity).second)
      LogLine(NodeTag(node) + request.name +
              " came while the node's run is in progress: another batch with the same node "
              "number?  It is not taken");
    return;
  }
  // Our run has answered and removed its claim a moment ago: its end comes next.
  if (claims_.Find(node) || seen_.second.count(request.identity)) return;
  std::optional<Clock::time_point> answered = claims_.AnsweredAt(node);
  // With an answer given at second 0 and still there at second 4, the new request waits until
  // second 10. If the batch has already removed the answer, the claim goes ahead at once.
  if (answered && !files.Of(FileKind::kResult).empty()) {
    auto read_by = *answered + std::chrono::milliseconds(kBatchBoundMs);
    if (Clock::now() < read_by) return WakeBy(read_by);  // the last answer is being read
  }
  ClaimRequest(node, request, files);
}

void Bridge::RemoveStaleAnswers(int node, const NodeFiles& files) {
  for (const FoundFile& result : files.Of(FileKind::kResult)) {
    std::string path = ListedWorkFile(settings_.work_dir, result.name);
    struct stat st;
    if (stat(path.c_str(), &st) != 0) continue;
    // The age comes from the file's own time on the wall clock. An answer 4 s old sets a wake in 6
    // s; at 10 s or more it is removed. A file time in the future counts as young.
    auto age =
        std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(st.st_mtime);
    auto bound = std::chrono::milliseconds(kBatchBoundMs);
    if (age < bound) {
      WakeBy(Clock::now() + std::chrono::ceil<std::chrono::milliseconds>(bound - age));
    } else if (unlink(path.c_str()) == 0) {
      LogLine(NodeTag(node) + "removed " + result.name +
              ", an answer no batch took within its bound (its batch was cut off)");
    }
  }
}

// Returns true when the node is no longer held by a foreign run, which may mean that an answer has
// just been queued for it. ServeNode checks the table again before claiming.
bool Bridge::SettleOrphan(int node, const FoundFile& claim, const NodeFiles& files) {
  std::string path = ListedWorkFile(settings_.work_dir, claim.name);
  int fd = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;  // finished just now, or not a file we handle
  // The lock belongs to the open file that bridge and run share through fork, so it outlives a
  // killed bridge and goes when the run's process ends. Getting it proves that nobody runs this
  // claim.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);  // still run by the process of a bridge that was killed: wait for it
    return false;
  }
  // That process may have answered, removed the claim and ended between
  // the look and the lock: its answer stands.
  struct stat st;
  // No links left means the name was removed while this descriptor was open.
  if (fstat(fd, &st) == 0 && st.st_nlink == 0) {
    close(fd);
    return true;
  }
  std::string result = NodeFilePath(settings_.work_dir, node, FileKind::kResult);
  if (std::optional<int> code = AnswerInClaim(fd)) {
    // Its run was stopped between the answer's two renames: the answer
    // it gave is put in place, and no other.
    bool put = rename(path.c_str(), result.c_str()) == 0;
    LogLine(NodeTag(node) + claim.name + " holds the answer " + std::to_string(*code) +
            " of a run stopped before it put it in place: " +
            (put ? "put in place" : "cannot be put in place: " + Errno()));
    // Removed when it cannot be put in place, so that the same claim is not tried again at every
    // look.
    if (!put) unlink(path.c_str());
    close(fd);
    return true;
  }
  if (!files.Of(FileKind::kResult).empty() || !files.Of(FileKind::kRequest).empty()) {
    // The run wrote its answer, or the batch has gone on to a new request.
    LogLine(NodeTag(node) + "removed " + claim.name + ", a claim whose answer was given before");
    unlink(path.c_str());
    close(fd);
    return true;
  }
  LogLine(NodeTag(node) + "the run of " + claim.name + " was cut off" +
          (first_look_ ? " when an earlier bridge was killed (or the host went down)"
                       : ": the process running it was killed") +
          ": answered " + std::to_string(kExitInterrupted) +
          "; the program may have run in part or not at all");
  // TryAnswer is given the node number and not a file name, so a claim listed under another
  // spelling is first brought to the standard one.
  if (claim.name != NodeFileName(node, FileKind::kClaimed))
    rename(path.c_str(), NodeFilePath(settings_.work_dir, node, FileKind::kClaimed).c_str());
  // The descriptor passes to the claim and stays open, so the lock is kept while the answer is
  // pending.
  claims_.Answer(node, kExitInterrupted).lock_fd = fd;
  return true;
}

void Bridge::ClaimRequest(int node, const FoundFile& found, const NodeFiles& files) {
  std::string path = ListedWorkFile(settings_.work_dir, found.name);
  int fd = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
  Request request;
  bool live = false;
  if (fd < 0) {
    if (errno == ENOENT || errno == EINVAL) return;  // gone, or not a file: left alone
    // It can be claimed, not read: answered as a request that is not one.
    request.state = RequestState::kRefused;
    request.refusal = "it cannot be read (" + Errno() + ")";
  } else {
    request = ReadRequestFile(fd);
    struct stat st;
    // Whole seconds are compared: a request 29 s old is live, one 30 s old is not. If its time
    // cannot be read it counts as not live.
    if (fstat(fd, &st) == 0) live = time(nullptr) - st.st_mtime < kLiveRequestMs / 1000;
    if (request.state == RequestState::kIncomplete) {
      // emplace keeps the time first stored, so later looks do not extend the wait: first seen at
      // second 0, it is given up at second 3 however often it is read in between.
      Clock::time_point since = seen_.partial.emplace(found.identity, Clock::now()).first->second;
      auto give_up = since + std::chrono::milliseconds(kWholeRequestWaitMs);
      if (Clock::now() < give_up) {
        close(fd);
        return WakeBy(give_up);
      }
      request.state = RequestState::kRefused;
      request.refusal =
          "not whole after " + std::to_string(kWholeRequestWaitMs) + " ms: " + request.refusal;
    }
    // Locked before the rename, because the lock follows the file and not its name: the claim then
    // appears already locked, and another bridge cannot take it for an orphan.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return;
    }
  }
  // An old answer must not be taken for this request's.
  for (const FoundFile& result : files.Of(FileKind::kResult))
    unlink(ListedWorkFile(settings_.work_dir, result.name).c_str());
  std::string claimed = NodeFilePath(settings_.work_dir, node, FileKind::kClaimed);
  // NOREPLACE makes the rename fail if a claim of this node already exists, instead of overwriting
  // it.
  int renamed = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, claimed.c_str(), RENAME_NOREPLACE);
  // The node's old claims are settled by now, so where the file system
  // has no RENAME_NOREPLACE (an NFS or SMB mount) a plain rename is safe.
  if (renamed != 0 && errno == EINVAL) renamed = rename(path.c_str(), claimed.c_str());
  if (renamed != 0) {
    // The request stays and is tried again at later looks, but its failure is logged once. Closing
    // the descriptor below also gives up the lock.
    if (seen_.unclaimable.insert(found.identity).second)
      LogLine("cannot claim " + path + ": " + Errno());
    if (fd >= 0) close(fd);
    return;
  }
  bool run = request.state == RequestState::kRun;
  Claim& claim = run ? claims_.Queue(node) : claims_.Answer(node, kExitRefused);
  claim.lock_fd = fd;
  // The request is moved from here, so the lines below read claim.request. An unreadable request
  // leaves lock_fd at -1.
  claim.request = std::move(request);
  claim.live = live;
  if (!run)
    LogLine(NodeTag(node) + Refusal(claim.request));
  else if (claims_.running() + static_cast<int>(claims_.waiting()) > settings_.max_runs)
    LogLine(NodeTag(node) + "claimed; waits its turn (" + std::to_string(settings_.max_runs) +
            " runs at once)");
}

void Bridge::AnswerClaims() {
  for (int node : claims_.Answering()) {
    Claim& claim = *claims_.Find(node);
    // A failed try leaves the claim in the table with its count of tries, so the node takes no new
    // request and a stopping bridge stays until the answer is out.
    if (!TryAnswer(settings_.work_dir, node, claim.code, &claim.answer_tries)) {
      WakeBy(Clock::now() + std::chrono::milliseconds(kAnswerRetryMs));
      continue;
    }
    LogLine(NodeTag(node) + "exit " + std::to_string(claim.code));
    claims_.Answered(node);
  }
}

void Bridge::StartRuns() {
  while (claims_.running() < settings_.max_runs && claims_.waiting() > 0) {
    // After a failed fork no look, whatever caused it, tries again before this time.
    if (Clock::now() < start_retry_at_) return WakeBy(start_retry_at_);
    int node = claims_.Next();
    const Claim& claim = *claims_.Find(node);
    pid_t pid = fork();
    if (pid == 0) {
      // The run's own process: it keeps the claim's lock to its end, and
      // nothing else of the bridge's, and takes no notice of the signals
      // that stop the bridge.
      close(signal_fd_);
      if (inotify_fd_ >= 0) close(inotify_fd_);
      close(presence_.fd());
      // Inherited locks are shared: if this process kept those of other claims, they would seem to
      // be running after the bridge was killed. Closing the copies here does not unlock them for
      // the bridge.
      claims_.CloseLocksBut(node);
      prctl(PR_SET_NAME, "upbridge-run");
      SuperviseRun(settings_, node, claim.finish_only ? nullptr : &claim.request, claim.live);
      // _exit leaves out the exit handlers and buffered output copied from the bridge, and keeps
      // this process from ever returning into its loop.
      _exit(0);
    }
    if (pid < 0) {
      Clock::time_point now = Clock::now();
      // The start of the failures is noted only once per spell, so the 10 s run from the first
      // failed fork and not from the latest.
      if (start_failing_.Begin()) {
        failing_since_ = now;
        LogLine(NodeTag(node) + "cannot start a run (fork: " + Errno() +
                "); the claims wait, and a start is tried every " + std::to_string(kStartRetryMs) +
                " ms");
      }
      if (now - failing_since_ >= std::chrono::milliseconds(kStartGiveUpMs)) {
        // Every waiting claim is given up, not just the one tried, since none of them could get a
        // process.
        for (int waiting : claims_.AnswerWaiting(kExitNotStarted))
          LogLine(NodeTag(waiting) + "no run could be started for " +
                  std::to_string(kStartGiveUpMs / 1000) + " s: answered " +
                  std::to_string(kExitNotStarted));
      }
      start_retry_at_ = now + std::chrono::milliseconds(kStartRetryMs);
      return WakeBy(start_retry_at_);
    }
    if (start_failing_.End()) LogLine("runs start again");
    // Recorded only once the fork has worked; until then the claim keeps waiting, and a failed
    // start loses nothing.
    claims_.Started(pid);
  }
}
