/*
 * Runs one request's program for a board node, logs its report as it arrives and delivers its exit
 * code as the answer in WORK. SuperviseRun is the entry point: it records held tallies before
 * anything runs, finishes the node's earlier ones, then runs the request itself and retries
 * TryAnswer until the claim is settled. Held tallies pass through RunHeldTally, which settles
 * whose caller they run for and then uses RunProgram as plain requests do. Held files go before
 * the answer and their records after it, so a stop in between leaves a record without a log, which
 * is dropped rather than tallied twice.
 */
#include "upbridge/program_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "common/dos_path.h"
#include "common/file_names.h"
#include "common/io.h"
#include "upbridge/child_process.h"
#include "upbridge/held_tally.h"
#include "upbridge/protocol_files.h"
#include "upbridge/run_log.h"

namespace {

// For the log only: arguments are joined without quoting, while RunProgram passes each one to the
// program separately.
std::string Join(const Request& request) {
  std::string text = request.program;
  for (const std::string& argument : request.arguments) text += " " + argument;
  return text;
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// What the batch is told of a program that ended with `wait_status`: its
// exit code, or kExitKilled and the signal's name when a signal ended it.
struct RunEnd {
  int code = 0;
  std::string note;  // for the log; empty after a plain exit
};
RunEnd RunEndOf(int wait_status) {
  if (WIFEXITED(wait_status)) return {WEXITSTATUS(wait_status), ""};
  std::string name = WIFSIGNALED(wait_status) ? strsignal(WTERMSIG(wait_status)) : "?";
  return {kExitKilled, "[ended by signal: " + name + "]"};
}

// The program's report, logged a line at a time as it comes, so that a
// line such as "waiting for a lock" is seen while the run goes on.
class ReportStream {
 public:
  explicit ReportStream(std::string who) : who_(std::move(who)) {}

  void Add(const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      // A full line is flushed before the next byte is looked at, so a line of exactly
      // kMaxLogLineBytes followed by its line end is logged once, with no empty line after it.
      if (data[i] == '\n' || pending_.size() >= kMaxLogLineBytes) {
        Flush();
        if (data[i] == '\n') continue;
      }
      pending_ += data[i];
    }
  }
  void Flush() {
    if (logged_ >= kMaxReportBytes) return;
    // The extra 1 counts the line end, so empty lines use up the allowance too. The line that
    // reaches kMaxReportBytes is still logged and carries the notice.
    logged_ += pending_.size() + 1;
    LogLine(who_ + "| " + LogSafe(pending_) +
            (logged_ >= kMaxReportBytes ? "\n[the rest of the report is left out]" : ""));
    pending_.clear();
  }
  // A report may end without a line end; its last piece is logged here.
  void Finish() {
    if (!pending_.empty()) Flush();
  }

 private:
  std::string who_, pending_;
  size_t logged_ = 0;
};

// Runs the program and returns what the batch is told.
// `extra` adds to the programs' environment.
int RunProgram(const BridgeSettings& settings, const Request& request, const std::string& who,
               const std::vector<std::string>& extra = {}) {
  std::vector<std::string> argv = {request.program};
  argv.insert(argv.end(), request.arguments.begin(), request.arguments.end());
  std::vector<std::string> environment = settings.program_environment;
  environment.insert(environment.end(), extra.begin(), extra.end());
  ExecSpec exec(HostFileIn(settings.programs_dir, request.program), std::move(argv),
                std::move(environment), settings.home_dir);
  ChildProcess child;
  Spell no_process;
  for (int attempt = 1;; ++attempt) {
    child = ChildProcess::Start(exec);
    // Only a fork refused for want of processes or memory is worth repeating, since that may pass.
    // Any other failure, such as a program that cannot be executed, ends the tries at once.
    bool busy =
        child.failed == StartStep::kFork && (child.error == EAGAIN || child.error == ENOMEM);
    // The test comes before the pause, so with 3 tries there would be two pauses and no wait after
    // the last failure.
    if (!busy || attempt == kProgramStartTries) break;
    if (no_process.Begin())
      LogLine(who + "cannot start " + exec.path() + " (fork: " + strerror(child.error) +
              "); trying again every " + std::to_string(kStartRetryMs) + " ms");
    Pause(kStartRetryMs);
  }
  if (child.pid < 0) {
    LogLine(
        who + "cannot start " + exec.path() + ": " +
        (child.failed == StartStep::kExec ? "" : std::string(StartStepName(child.failed)) + ": ") +
        strerror(child.error));
    return kExitNotStarted;
  }

  ReportStream report(who);
  char buffer[4096];
  // The output is read to its end before waitpid: a program blocked on a full pipe would never
  // exit if it were waited for first. The end comes only when every process holding the writing
  // side has closed it.
  for (ssize_t n;
       (n = Uninterrupted([&] { return read(child.output_fd, buffer, sizeof buffer); })) > 0;)
    report.Add(buffer, static_cast<size_t>(n));
  report.Finish();
  close(child.output_fd);

  int wait_status = 0;
  Uninterrupted([&] { return waitpid(child.pid, &wait_status, 0); });
  RunEnd end = RunEndOf(wait_status);
  if (!end.note.empty()) LogLine(who + "| " + end.note);
  return end.code;
}

std::string Failure(const AnswerWrite& write) {
  return "cannot write " + write.failed + ": " + strerror(write.error);
}

// One run of a held tally, for its session's caller, continuing where an
// earlier run stopped; after 0 its files and records go.  `live`: see
// SuperviseRun.
int RunHeldTally(const BridgeSettings& settings, const HeldTally& tally, bool live,
                 const std::string& who) {
  std::string whos_on_dos;  // in place of the held snapshot, when not whole
  switch (StateOf(tally)) {
    case HeldState::kEmpty:
      LogLine(who + tally.LogDos() + " holds no whole record: no uploads to tally; removed");
      // Returning 0 makes SuperviseRun treat the tally as finished and remove its records too.
      RemoveHeldFiles(tally);
      return 0;
    case HeldState::kNoCaller:
      // If the snapshot is retaken, whos_on_dos stays empty and the held copy is used; otherwise
      // the program is pointed at the live file itself. Either way the run goes on.
      if (live) {
        // Its batch is in the event: the live file still names the caller.
        if (!RetakeWhosOn(settings, tally))
          whos_on_dos = settings.sfpath + std::string(kSfWhosOnDat.tail);
        break;
      }
      LogLine(who + tally.LogDos() + ": " + tally.WhosOnDos() +
              " is not whole and its caller can no longer be known; not tallied until the "
              "sysop makes it (answered " +
              std::to_string(kExitNoCaller) + ")");
      NoteHeldTally(tally, kNoteCallerUnknown + tally.WhosOnDos() +
                               " is not whole; make it with the caller's user number");
      // Files and records stay, so the node's next pass looks at the tally again and runs it once
      // the snapshot is whole.
      return kExitNoCaller;
    case HeldState::kReady:
      break;
  }
  LogLine(who + "start " + LogSafe(tally.Line()) + " (held; its caller from " + tally.WhosOnDos() +
          ")");
  const bool notes = NotesGoToTheCallsLog(tally, live);
  if (!notes)
    LogLine(who + tally.LogDos() +
            ": its session is over, so its upload notes are left out of CALLERS.TMP, which is "
            "another call's log now");
  // Only this run's copy of the request loses its notes; the tally keeps the request as it was
  // recorded.
  int code = RunProgram(settings, notes ? tally.request : WithoutNotes(tally.request), who,
                        tally.Environment(whos_on_dos));
  if (code == 0) {
    RemoveHeldFiles(tally);  // the records go after the answer: see SuperviseRun
  } else {
    NoteHeldTally(tally, kNoteNotTallied + std::to_string(code) + " (finished again at node " +
                             std::to_string(tally.node) +
                             "'s next request or the bridge's next start)");
  }
  return code;
}

}  // namespace

// False means only "no room yet, call again" with the same `tries`, which holds the time of the
// first refusal. True means the claim needs no more tries, even if no answer could be written.
bool TryAnswer(const std::string& work_dir, int node, int code, AnswerTries* tries) {
  std::string who = NodeTag(node);
  AnswerWrite write = WriteAnswer(work_dir, node, code);
  std::string claim = NodeFilePath(work_dir, node, FileKind::kClaimed);
  if (write.outcome == AnswerWrite::kNoRoom) {
    // A steady clock keeps the bound right when the system time is changed.
    auto now = std::chrono::steady_clock::now();
    if (tries->no_room.Begin()) {
      tries->since = now;
      LogLine(who + Failure(write) + "; the claim stays and the answer is tried every " +
              std::to_string(kAnswerRetryMs) + " ms for " + std::to_string(kAnswerBoundMs / 1000) +
              " s");
    }
    if (now - tries->since < std::chrono::milliseconds(kAnswerBoundMs)) return false;
    // A rename within WORK needs no room for file contents, so it can work where writing the
    // answer did not.
    std::string given_back = NodeFilePath(work_dir, node, FileKind::kTemporary);
    bool let_go = rename(claim.c_str(), given_back.c_str()) == 0;
    LogLine(who + "no room for the answer " + std::to_string(code) + " in " +
            std::to_string(kAnswerBoundMs / 1000) + " s: " +
            (let_go ? "the claim is given back as " + NodeFileName(node, FileKind::kTemporary) +
                          ", so the batch ends 215"
                    : "the claim is gone (" + std::string(strerror(errno)) + ")") +
            "; a held log that did not end 0 is finished later");
    return true;
  }
  if (write.outcome == AnswerWrite::kWritten && tries->no_room.End())
    LogLine(who + "answered " + std::to_string(code) + " now that there is room");
  if (write.in_claim)
    LogLine(who + "no room for a new file in WORK: answered " + std::to_string(code) +
            " in the claim's own file");
  if (write.outcome == AnswerWrite::kFailed) {
    unlink(claim.c_str());
    LogLine(who + Failure(write) + "; the claim is removed, so the batch ends without an answer");
  }
  return true;
}

// A null `request` only finishes the node's held tallies and returns 0, whatever their codes were.
// Otherwise the result is the request's own exit code, even when its answer could not be
// delivered.
int SuperviseRun(const BridgeSettings& settings, int node, const Request* request, bool live) {
  std::string who = NodeTag(node);
  std::optional<HeldTally> own;
  if (request) own = HeldTallyOf(settings, node, *request);
  if (own) {
    // Recording comes before any run, so a tally cut off midway is found again, and logs recorded
    // by the next call are picked up by the loop below in this same pass.
    RecordNewHeldTally(settings, *own);
    RecordUnknownHeldLogs(settings, *own);
  }
  for (const HeldTally& earlier : KnownHeldTallies(settings, node)) {
    // The request's own tally may be among the known ones by now. With own H2_03 and known H2_01
    // and H2_03, the loop runs H2_01 and leaves H2_03 for the answered run below.
    if (own && earlier.name == own->name) continue;
    // An earlier tally is never live, as its session is over. Its failure is logged but neither
    // stops the loop nor changes the answer.
    int code = RunHeldTally(settings, earlier, false, who);
    if (code == 0) RemoveHeldRecords(settings, earlier);
    LogLine(who + "finished " + earlier.LogDos() + ": exit " + std::to_string(code));
  }
  if (!request) return 0;
  std::string what = LogSafe(Join(*request));
  int code;
  if (own) {
    code = RunHeldTally(settings, *own, live, who);
  } else {
    LogLine(who + "start " + what);
    code = RunProgram(settings, *request, who);
  }
  AnswerTries tries;
  while (!TryAnswer(settings.work_dir, node, code, &tries)) Pause(kAnswerRetryMs);
  // Only now: on a full disk, the room they take is not the answer's.
  if (own && code == 0) RemoveHeldRecords(settings, *own);
  LogLine(who + what + ": exit " + std::to_string(code));
  return code;
}
