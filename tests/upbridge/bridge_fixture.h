// A board for the bridge under a temporary directory mapped as drive C:
// (SFPATH C:\SF, WORK C:\SF\WORK), the real upbridge started on it, and
// the batch's side: writing a request and waiting for its answer.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board_files/record_builders.h"
#include "board_files/user_records.h"
#include "tests/support/board_runs.h"
#include "tests/support/test_util.h"

namespace bridge_test {

using namespace test_support;

inline bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The directory of the real uptally and upcredit.
inline std::string ProgramsDir() {
  return std::filesystem::path(UPTALLY_BIN).parent_path().string();
}

struct Board {
  TempDir root;
  std::string Path(const std::string& relative) const { return root.path() + "/" + relative; }
  std::string Work(const std::string& name) const { return Path("SF/WORK/" + name); }

  // An empty board: the home directory and its WORK.
  Board() { std::filesystem::create_directories(Path("SF/WORK")); }

  // The batch's ECHO ... > WORK\UPBR<node>.REQ, written at once.
  void Request(int node, const std::string& line) const {
    std::string temporary = Path("request.tmp");
    WriteFileBytes(temporary, line + "\r\n");
    ASSERT_EQ(rename(temporary.c_str(), Work("UPBR" + std::to_string(node) + ".REQ").c_str()), 0);
  }
  std::string ResultName(int node) const { return Work("UPBR" + std::to_string(node) + ".BAT"); }
  // The answer's bytes, once it is given; nothing after `ms`.  The answer
  // is put in place before the claim goes, and the exchange is over only
  // when the claim has gone too: a batch of the node that starts before
  // then ends 204, and a request written then is a second batch's.
  std::optional<std::string> AwaitResult(int node, int ms = 10000) const {
    if (!WaitUntil([&] { return Exists(ResultName(node)); }, ms)) return std::nullopt;
    std::string answer = ReadFileBytes(ResultName(node));
    std::string claim = Work("UPBR" + std::to_string(node) + ".RUN");
    if (!WaitUntil([&] { return !Exists(claim); }, ms))
      ADD_FAILURE() << claim << " stayed after its answer " << answer;
    return answer;
  }
  // The answer as it stands now; empty when there is none.
  std::string ResultNow(int node) const {
    std::ifstream in(ResultName(node), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // What the batch does with the answer: CALL it, then DEL it.
  std::optional<std::string> TakeResult(int node, int ms = 10000) const {
    std::optional<std::string> result = AwaitResult(node, ms);
    if (result) unlink(ResultName(node).c_str());
    return result;
  }
  // The nodes' files left in WORK, sorted.
  std::vector<std::string> ProtocolFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Path("SF/WORK"))) {
      std::string name = entry.path().filename().string();
      if (name.rfind("UPBR", 0) == 0 && name != "UPBRIDGE.ON") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

// `program` (uptally or upcredit) run straight on `board`, no terminal, as
// the bridge would run it: for a twin board to compare with.
inline void RunDirectly(const Board& board, const std::string& program,
                        const std::vector<std::string>& args) {
  PtyRun run;
  run.argv = {ProgramsDir() + "/" + program};
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.env = {"DOSDRIVE_C=" + board.root.path(), "SFPATH=C:\\SF"};
  run.no_tty = true;
  RunOnPty(run);
}

// Programs that stand in for uptally and upcredit where a test needs a run
// of a known length: "UPTALLY <tag> <seconds> <exit code>" records its
// start and end in the board's home (RUNS.LOG) and reports a line at each;
// exit code KILL makes it end by SIGKILL instead.
inline void WriteStubPrograms(const std::string& dir) {
  std::filesystem::create_directories(dir);
  const char* script =
      "#!/bin/sh\n"
      "echo \"start $1\" >> RUNS.LOG\n"
      "echo \"begun $1\" >&2\n"
      "sleep \"${2:-0}\"\n"
      "[ \"$3\" = KILL ] && kill -KILL $$\n"
      "echo \"end $1\" >> RUNS.LOG\n"
      "echo \"report of $1\"\n"
      "exit \"${3:-0}\"\n";
  for (const char* name : {"uptally", "upcredit"}) {
    std::string path = dir + "/" + name;
    WriteFileBytes(path, script);
    chmod(path.c_str(), 0755);
  }
}

// The real upbridge on a board, in a process group of its own, its stderr
// in a file; `wrapper` (e.g. a StraceFault) runs it when given.
class BridgeProcess {
 public:
  BridgeProcess(const Board& board, const std::string& programs_dir = ProgramsDir(),
                std::vector<std::string> extra_env = {}, std::vector<std::string> wrapper = {})
      : board_(board), log_path_(board.Path("bridge-" + std::to_string(++starts_) + ".log")) {
    std::vector<std::string> env = {"DOSDRIVE_C=" + board.root.path(), "SFPATH=C:\\SF",
                                    "UPBRIDGE_PROGRAMS=" + programs_dir, "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      int log = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      dup2(log, 2);
      int null_fd = open("/dev/null", O_RDWR);
      dup2(null_fd, 0);
      dup2(null_fd, 1);
      std::vector<char*> envp;
      for (std::string& entry : env) envp.push_back(entry.data());
      envp.push_back(nullptr);
      wrapper.insert(wrapper.end(), {UPBRIDGE_BIN, "--poll-ms", "200"});
      std::vector<char*> argv;
      for (std::string& word : wrapper) argv.push_back(word.data());
      argv.push_back(nullptr);
      execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    setpgid(pid_, pid_);
  }
  ~BridgeProcess() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

  // Whether it serves: the presence file is up and WORK watched, as its
  // log says.  The file alone comes a moment before the bridge has it.
  bool AwaitServing(int ms = 5000) const {
    return WaitUntil(
        [&] {
          return Exists(board_.Work("UPBRIDGE.ON")) && Log().find("serving ") != std::string::npos;
        },
        ms);
  }
  // Sends `sig` and waits for the exit code (-1 after a signal or timeout).
  int Stop(int sig = SIGTERM, int ms = 15000) {
    kill(pid_, sig);
    return Wait(ms);
  }
  int Wait(int ms = 15000) {
    int status = 0;
    bool done = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, ms);
    if (!done) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // SIGKILL to the bridge alone, or to its whole process group (the
  // bridge and the processes that run its requests).
  void Kill(bool whole_group) {
    kill(whole_group ? -pid_ : pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string Log() const { return Exists(log_path_) ? ReadFileBytes(log_path_) : ""; }

 private:
  const Board& board_;
  std::string log_path_;
  pid_t pid_ = -1;
  static inline int starts_ = 0;
};

}  // namespace bridge_test

namespace bridge_test {

// A session's files on `board`: a Bimodem log of two received files (and
// one sent), CALLERS.TMP, the games area's listing, SFWHOSON.DAT naming
// user 2 and a user file of three users; `log` names the Bimodem log.
inline void LayOutSession(const Board& board, const std::string& log = "BIMODEM/BIMODEM.LOG") {
  WriteFileBytes(board.Path(log),
                 LogOf({ReceivedFile("C:\\RECV\\FOO.ZIP", 12345, "Foo, a game of skill"),
                        LogRecordBuilder().Kind('S').Path("C:\\SEND\\OUT.ZIP").Size(999).Build(),
                        ReceivedFile("C:\\RECV\\BAR.ARC", 2600, "Bar archive")}));
  WriteFileBytes(board.Path("SF/CALLERS.TMP"), "Caller 2 logged on\r\n");
  WriteFileBytes(board.Path("SF/GAMES/SFFILES.BBS"), kOldListingLine);
  WriteFileBytes(board.Work("SFWHOSON.DAT"), WhosOnFile(2));
  WriteFileBytes(board.Work("SFUSERS.DAT"), UsersFileOf(NumberedUsers(3)));
}

// The board's files apart from the bridge's own, text files with their
// clock masked, for comparing a board served by the bridge with a twin on
// which the programs ran directly.
inline std::map<std::string, std::string> BoardFiles(const Board& board) {
  std::map<std::string, std::string> files = Snapshot(board.root.path());
  for (auto it = files.begin(); it != files.end();) {
    std::string base = std::filesystem::path(it->first).filename().string();
    if (base.rfind("UPBR", 0) == 0 || base.rfind("bridge-", 0) == 0 || base == "request.tmp") {
      it = files.erase(it);
      continue;
    }
    if (base == "SFFILES.BBS" || base == "CALLERS.TMP") it->second = WithoutClock(it->second);
    ++it;
  }
  return files;
}

}  // namespace bridge_test

namespace bridge_test {

using Clock = std::chrono::steady_clock;

inline std::string RunsLog(const Board& board) {
  return Exists(board.Path("SF/RUNS.LOG")) ? ReadFileBytes(board.Path("SF/RUNS.LOG")) : "";
}

inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

inline void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The most runs under way at once, from the stand-ins' RUNS.LOG.
inline int MostAtOnce(const std::string& runs) {
  std::istringstream lines(runs);
  std::string line;
  int now = 0, most = 0;
  while (std::getline(lines, line)) {
    now += line.rfind("start ", 0) == 0 ? 1 : -1;
    most = std::max(most, now);
  }
  return most;
}

// The CPU time a process has used, in clock ticks.
inline long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stol(field);  // utime, stime
  return ticks;
}

// The bridge that strace (the process started) runs.
inline pid_t TracedChild(pid_t tracer) {
  std::ifstream in("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                   "/children");
  pid_t child = -1;
  in >> child;
  return child;
}

// A row of a table of the bridge's faults: a board with the stand-in
// programs in `stubs`, and what the row does to it and expects.
struct Row {
  const char* name;
  std::function<void(Board&, const std::string& stubs)> run;
};
inline void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }
inline std::string RowName(const testing::TestParamInfo<Row>& row) { return row.param.name; }
// A row on a fresh board with the stand-ins.
inline void RunRow(const Row& row) {
  Board board;
  std::string stubs = board.Path("stubs");
  WriteStubPrograms(stubs);
  row.run(board, stubs);
}

}  // namespace bridge_test
