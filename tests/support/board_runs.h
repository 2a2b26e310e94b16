// Running the real programs in end-to-end tests: a small board in a
// temporary directory (drive C: through DOSDRIVE_C, SFPATH "C:"), the
// wrappers that fail, freeze or restrict them (strace, faketime, setpriv),
// a snapshot of every file of the board for comparing what survived, and
// the checks of a halt and a run-time error stop.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "board_files/record_builders.h"
#include "board_files/user_records.h"
#include "tests/support/pty_run.h"
#include "tests/support/test_util.h"

namespace test_support {

// Every file under `dir` (relative name -> bytes).
inline std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    files[std::filesystem::relative(entry.path(), dir).string()] =
        ReadFileBytes(entry.path().string());
  }
  return files;
}

inline std::optional<std::string> FileOf(const std::map<std::string, std::string>& snapshot,
                                         const std::string& name) {
  auto it = snapshot.find(name);
  if (it == snapshot.end()) return std::nullopt;
  return it->second;
}

// Text files carry today's date and the time of each upload; two runs a
// second apart differ only there.
inline std::string WithoutClock(const std::string& text) {
  static const std::regex date(R"(\d\d-\d\d-\d\d  )");
  static const std::regex time(R"( at \d\d:\d\d:\d\d\r\n)");
  return std::regex_replace(std::regex_replace(text, date, "MM-DD-YY  "), time, " at HH:MM:SS\r\n");
}
// The same for a file that may end inside a time stamp: every digit masked.
inline std::string DigitsMasked(const std::string& text) {
  std::string masked = text;
  for (char& c : masked)
    if (c >= '0' && c <= '9') c = '#';
  return masked;
}

// An exclusive lock on `length` bytes of `path` from `start` (0: all), as
// a board node or the other program holds it; released when it goes.
class HeldLock {
 public:
  HeldLock(const std::string& path, off_t start = 0, off_t length = 0) {
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);  // a run must not inherit it
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    EXPECT_EQ(fcntl(fd_, F_OFD_SETLK, &lock), 0) << path;
  }
  ~HeldLock() { Release(); }
  void Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Whether strace is there and may trace here, to inject faults with.
inline bool HaveStrace() {
  static const bool can = system("strace -f -o /dev/null -e trace=none true >/dev/null 2>&1") == 0;
  return can;
}

// strace failing (or killing at) the `when`-th `syscall`, of those that
// touch one of `paths` (all of them when `paths` is empty), with its own
// log in `log`.  `when` as strace takes it: "3", or "1+2" for the 1st,
// 3rd, 5th ...  `fault` is "error=EIO", "retval=0" or "signal=SIGKILL".
inline std::vector<std::string> StraceFault(const std::vector<std::string>& paths,
                                            const std::string& syscall, const std::string& when,
                                            const std::string& fault,
                                            const std::string& log = "/dev/null") {
  std::vector<std::string> prefix = {"strace", "-f", "-o", log};
  for (const std::string& path : paths) {
    prefix.push_back("-P");
    prefix.push_back(path);
  }
  prefix.insert(prefix.end(), {"-e", "trace=" + syscall, "-e",
                               "inject=" + syscall + ":" + fault + ":when=" + when});
  prefix.push_back("--");
  return prefix;
}

inline std::vector<std::string> StraceFault(const std::vector<std::string>& paths,
                                            const std::string& syscall, int when,
                                            const std::string& fault,
                                            const std::string& log = "/dev/null") {
  return StraceFault(paths, syscall, std::to_string(when), fault, log);
}

// The prefix that runs a program as user nobody, where root would ignore
// file modes.
inline std::vector<std::string> AsNobody() {
  return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}
inline bool HaveSetpriv() {
  static const bool have = system("setpriv --version >/dev/null 2>&1") == 0;
  return have;
}
// Whether user nobody may run `program` and read and write `path`.
inline bool NobodyCanRun(const std::string& program, const std::string& path) {
  std::string probe;
  for (const std::string& word : AsNobody()) probe += word + " ";
  probe += "test -x " + program + " -a -r " + path + " 2>/dev/null";
  return system(probe.c_str()) == 0;
}

// `run` under faketime with the wall clock frozen at `when`
// ("YYYY-MM-DD hh:mm:ss").  The start-up wait still runs on the real
// monotonic clock, and a sanitizer build accepts faketime's preload
// coming first.
inline void FreezeClock(PtyRun& run, const std::string& when) {
  run.prefix.insert(run.prefix.end(), {"faketime", "-f", when});
  run.env.push_back("FAKETIME_DONT_FAKE_MONOTONIC=1");
  run.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
}

// The run of `program` with `arguments` on a pty, drive C: being `dir`,
// for tests that need more of the runner than RunOn offers.
inline PtyRun BoardRun(const std::string& dir, const std::string& program,
                       const std::vector<std::string>& arguments) {
  PtyRun run;
  run.argv = {program};
  run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
  run.env = {"DOSDRIVE_C=" + dir, "SFPATH=C:"};
  run.cwd = dir;
  run.timeout_ms = 60000;
  return run;
}

// Runs `program` with `arguments` on a pty, drive C: being `dir`.  The
// clock is the real one: these runs are often killed, and libfaketime
// leaves a named semaphore behind for every run that does not exit.
inline PtyResult RunOn(const std::string& dir, const std::string& program,
                       const std::vector<std::string>& arguments,
                       const std::vector<std::string>& prefix = {},
                       const std::vector<PtyRun::Step>& steps = {}) {
  PtyRun run = BoardRun(dir, program, arguments);
  run.prefix = prefix;
  run.steps = steps;
  return RunOnPty(run);
}

// Whether the process is stopped, as the preloaded stop_on_cue helper
// stops a run at its cue.
inline bool StoppedByItsCue(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name_end = text.rfind(')');
  return name_end != std::string::npos && name_end + 2 < text.size() &&
         (text[name_end + 2] == 'T' || text[name_end + 2] == 't');
}

// Whether the process, or one it started, sleeps in ppoll: in a run
// before its banner, that is the start-up wait, as nothing else it does
// there sleeps.
inline bool AsleepInAWait(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream wchan(proc + "/wchan");
  std::string where;
  if (wchan >> where && where == "do_sys_poll") return true;
  std::ifstream children(proc + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; children >> child;)
    if (AsleepInAWait(child)) return true;
  return false;
}

// The two as a step's condition (PtyRun::Step::until).
inline bool InItsStartUpWait(pid_t pid, int) { return AsleepInAWait(pid); }
inline bool StoppedAtItsCue(pid_t pid, int) { return StoppedByItsCue(pid); }

#ifdef STOP_ON_CUE_LIB
// A run with the stop_on_cue helper preloaded, to stop itself at `cue`
// (see tests/support/stop_on_cue.cc).
inline void StopAtCue(PtyRun& run, const std::string& cue) {
  run.env.push_back("LD_PRELOAD=" STOP_ON_CUE_LIB);
  run.env.push_back("STOP_ON_CUE=" + cue);
  run.env.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
}
#endif

// The bytes the process has written so far (to its terminal, pipes and
// files alike), as the kernel counts them; 0 when that cannot be read.
inline uint64_t BytesWrittenBy(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string field; io >> field;) {
    uint64_t value = 0;
    io >> value;
    if (field == "wchar:") return value;
  }
  return 0;
}

// The board's files, as names relative to the board's directory.
constexpr const char* kCallers = "CALLERS.TMP";
constexpr const char* kLog = "LOG.DAT";
constexpr const char* kListing = "SFFILES.BBS";
constexpr const char* kWhosOn = "WORK/SFWHOSON.DAT";
constexpr const char* kCredits = "WORK/UPTALLY.DAT";
constexpr const char* kUsers = "WORK/SFUSERS.DAT";

// The one line of the converter board's listing before a run.
inline const std::string kOldListingLine = "OLD.ZIP         1,000  01-02-94  An older upload\r\n";

inline const std::vector<std::string> kConverterArguments = {"C:\\LOG.DAT", "C:\\SFFILES.BBS", "Y",
                                                             "Y"};

// The converter's board: a log of four received files (one unlisted) and
// one other record, CALLERS.TMP and the listing each ending in an
// end-of-file mark, SFWHOSON.DAT naming user 2, and one earlier credit.
struct ConverterBoard {
  TempDir dir;
  explicit ConverterBoard(bool with_listing = true, bool with_credits = true) {
    WriteFileBytes(dir.File(kLog),
                   LogOf({ReceivedFile("C:\\RECV\\FOO.ZIP", 12345, "Foo, a game of skill"),
                          LogRecordBuilder().Kind('S').Path("C:\\SEND\\OUT.ZIP").Size(999).Build(),
                          ReceivedFile("C:\\RECV\\BAR.ARC", 2600, "Bar archive"),
                          ReceivedFile("C:\\RECV\\HIDDEN.ZIP", 4000, "\\private upload"),
                          ReceivedFile("C:\\RECV\\BAZ.LZH", 1000000, "Baz, a very large file")}));
    WriteFileBytes(dir.File(kCallers), "Earlier caller logged on\r\n\x1a");
    if (with_listing) WriteFileBytes(dir.File(kListing), kOldListingLine + "\x1a");
    WriteFileBytes(dir.File(kWhosOn), WhosOnFile(2, 0x11223344));
    if (with_credits) WriteFileBytes(dir.File(kCredits), CreditBytes(5, 10, 1));
  }
  std::string Path(const std::string& name) const { return dir.path() + "/" + name; }
};

// The updater's board: three users and three credits, two of them for
// the same user.
struct UpdaterBoard {
  TempDir dir;
  std::vector<TestUser> users = NumberedUsers(3);
  std::vector<Credit> credits;
  explicit UpdaterBoard(std::vector<Credit> credits_in = {{0, 14, 2}, {2, 600, 3}, {0, 5, 1}})
      : credits(std::move(credits_in)) {
    WriteFileBytes(dir.File(kCredits), CreditFileOf(credits));
    WriteFileBytes(dir.File(kUsers), UsersFileOf(users));
  }
  std::string Path(const std::string& name) const { return dir.path() + "/" + name; }
  std::string Users() const { return ReadFileBytes(Path(kUsers)); }
  std::string CreditFile() const { return ReadFileBytes(Path(kCredits)); }
  // SFUSERS.DAT as it is once the first `applied` credits are in.
  std::string UsersAfter(size_t applied) const {
    std::vector<Credit> some(credits.begin(), credits.begin() + static_cast<long>(applied));
    return WithTotals(UsersFileOf(users), CreditedTotals(users, some));
  }
};

// The halting pattern: its two rows, white on black, one bell, exit code 1.
inline void ExpectHalt(const PtyResult& result, const std::string& message) {
  EXPECT_EQ(result.exit_code, 1) << result.Describe();
  EXPECT_EQ(result.screen.Row(12), message) << result.screen.Dump();
  EXPECT_EQ(result.screen.Row(13), "Halting!!!") << result.screen.Dump();
  EXPECT_EQ(result.screen.At(1, 12).fg, kVtWhite);
  EXPECT_EQ(result.screen.At(1, 12).bg, kVtBlack);
  EXPECT_EQ(CountBells(result.raw), 1);
  EXPECT_EQ(result.out, "");
}

// The run-time error stop: its one line on stdout and the exit code.
inline void ExpectRuntimeError(const PtyResult& result, const std::string& line) {
  ASSERT_EQ(line.size(), 31u) << line;
  int code = std::stoi(line.substr(14, 3));
  EXPECT_EQ(result.exit_code, code) << result.Describe();
  EXPECT_EQ(result.out, line + "\r\n");
  EXPECT_EQ(result.screen.Text(1, 13, 10), "          ") << result.screen.Dump();
}

}  // namespace test_support
