// Power cuts: one real run of each program is recorded, every state of the
// board's files that a kill or a power cut can leave is built from it
// (tests/support/crash_states.h), the board's recovery runs on each, and
// the promises are checked:
//
//   uptally: once the batch has deleted the log after exit code 0, every
//   line and the credit of the run are there; before that, no earlier line
//   or credit is lost.
//   upcredit: the rerun (as after a kill) leaves every user's totals at the
//   starting totals plus each credit exactly once, every other byte of
//   SFUSERS.DAT as it was, and UPTALLY.DAT empty.
//
// The rerun of upcredit runs in this process (the program's own driver,
// without the half-second start-up wait a real start would add to each of
// thousands of states); the recorded runs are the real programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>

#include "board_files/user_records.h"
#include "common/clock.h"
#include "common/dos_path.h"
#include "common/io.h"
#include "common/run_end.h"
#include "common/screen.h"
#include "common/tally_progress.h"
#include "tests/support/board_runs.h"
#include "tests/support/crash_states.h"
#include "tests/support/test_util.h"
#include "upcredit/updater.h"
#include "uptally/converter.h"

using namespace test_support;

namespace {

// A board before the recorded run, and the run's arguments.
struct Board {
  BoardFiles files;
  std::string program;
  std::vector<std::string> arguments;
  // Ops the board's batch adds once the program ended with exit code 0.
  std::vector<FileOp> afterwards;
  // Settings besides the board's drive and SFPATH.
  std::vector<std::string> env = {};
};

struct Scenario {
  const char* name;
  std::function<Board()> board;
  // The failure of `state`, or "" when it keeps every promise; `final` is
  // the board after the whole run; `kill` that every call so far reached
  // the disk whole (no power cut).
  std::function<std::string(const BoardFiles& start, const BoardFiles& final,
                            const BoardFiles& state, bool kill)>
      check;
  // States checked, spread over all the scenario gives: a rerun takes a
  // few milliseconds, and the suite must stay quick.
  size_t budget;
  // The file syncs the run may make, besides one directory sync for each
  // file it creates; -1 when not counted here.
  int file_syncs = -1;
};

// Makes `dir` hold `files` and nothing else; "" when it does, else what
// failed, with the call's error.
std::string WriteBoard(const std::string& dir, const BoardFiles& files) {
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  if (!error) std::filesystem::create_directories(dir + "/WORK", error);
  if (error) return "cannot make " + dir + " afresh: " + error.message();
  for (const auto& [name, bytes] : files) {
    const std::string path = dir + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    if (error) return "cannot make the directory of " + path + ": " + error.message();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return "cannot create " + path + ": " + std::strerror(errno);
    const IoResult written = WriteAll(fd, bytes.data(), bytes.size());
    if (close(fd) != 0 && written.error == 0)
      return "cannot close " + path + ": " + std::strerror(errno);
    if (written.error != 0)
      return "cannot write " + path + " (" + std::to_string(written.done) + " of " +
             std::to_string(bytes.size()) + " bytes): " + std::strerror(written.error);
  }
  return "";
}

// --- uptally ---------------------------------------------------------------

Board ConverterBoardFiles(bool with_listing, bool with_credits) {
  ConverterBoard board(with_listing, with_credits);
  return {Snapshot(board.dir.path()),
          UPTALLY_BIN,
          kConverterArguments,
          {OpOn(FileOp::Kind::kUnlink, kLog)}};
}

// What the file must start with: its bytes before the run, less an
// end-of-file mark the run may have cut away.
bool KeepsItsStart(const BoardFiles& start, const BoardFiles& state, const std::string& name) {
  std::optional<std::string> old = FileOf(start, name);
  if (!old) return true;
  std::optional<std::string> now = FileOf(state, name);
  if (!now) return false;
  std::string kept = old->substr(0, old->find('\x1a'));
  return now->compare(0, kept.size(), kept) == 0;
}

std::string CheckConverterState(const BoardFiles& start, const BoardFiles& final,
                                const BoardFiles& state) {
  for (const char* name : {kListing, kCallers, kCredits})
    if (!KeepsItsStart(start, state, name)) return std::string(name) + " lost earlier bytes";
  // The log is gone only after exit code 0: nothing of the run may be
  // missing then, for nothing is left to redo it from.
  if (FileOf(state, kLog)) return "";
  for (const char* name : {kListing, kCallers, kCredits})
    if (FileOf(state, name) != FileOf(final, name))
      return std::string(name) + " lacks what the run wrote, and the log is gone";
  return "";
}

// --- upcredit --------------------------------------------------------------

struct CreditBoard {
  std::vector<TestUser> users;
  std::vector<Credit> credits;
};

Board UpdaterBoardFiles(const CreditBoard& board) {
  return {{{kCredits, CreditFileOf(board.credits)}, {kUsers, UsersFileOf(board.users)}},
          UPCREDIT_BIN,
          {},
          {}};
}

// A directory for the reruns' boards, in memory where the machine has a
// tmpfs (/dev/shm): there a sync costs nothing, and thousands of reruns
// sync.  Removed at exit.
std::string ScratchInMemory() {
  static TempDir fallback;
  static const std::string dir = [] {
    char in_memory[] = "/dev/shm/uptally-power-cut-XXXXXX";
    if (mkdtemp(in_memory) == nullptr) return fallback.path();
    static const std::string made = in_memory;
    std::atexit([] { std::filesystem::remove_all(made); });
    return made;
  }();
  return dir;
}

// Every entry under `dir`, one a line with its kind and size.
std::string Listing(const std::string& dir) {
  std::error_code error;
  std::string listing;
  for (std::filesystem::recursive_directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    struct stat st;
    const std::string path = it->path().string();
    listing += "    " + path.substr(dir.size() + 1);
    if (lstat(path.c_str(), &st) != 0)
      listing += std::string(": ") + std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
      listing += "/";
    else
      listing += " (" + std::to_string(st.st_size) + " bytes" +
                 (S_ISREG(st.st_mode) ? "" : ", not a regular file") + ")";
    listing += "\n";
  }
  if (error) listing += "    (cannot list " + dir + ": " + error.message() + ")\n";
  return listing;
}

// Where the rerun looks for `dos_name`, and what opening it there meets
// when tried again at once.
std::string OpenedAgain(const std::string& dos_name) {
  const std::optional<std::string> host = HostPath(dos_name);
  if (!host) return "  " + dos_name + " names no host file\n";
  const int fd = OpenHostFile(dos_name, O_RDWR);
  const int error = errno;
  if (fd >= 0) close(fd);
  return "  " + dos_name + " is " + *host +
         "; opened again now: " + (fd >= 0 ? std::string("ok") : std::strerror(error)) + "\n";
}

// What a stopped rerun saw, for its failure's message: the names it
// resolves, the files under the board, and this process's descriptors.
std::string WhatTheRerunMet(const std::string& dir, int error_at_end) {
  const char* drive = std::getenv("DOSDRIVE_C");
  const char* sf_path = std::getenv("SFPATH");
  std::error_code ignored;
  const auto descriptors =
      std::distance(std::filesystem::directory_iterator("/proc/self/fd", ignored), {});
  return std::string("\n  errno as the stop left it: ") + std::strerror(error_at_end) +
         "\n  DOSDRIVE_C=" + (drive ? drive : "(unset)") +
         " SFPATH=" + (sf_path ? sf_path : "(unset)") + "; " + std::to_string(descriptors) +
         " descriptors open in this process\n" + OpenedAgain("C:\\WORK\\UPTALLY.DAT") +
         OpenedAgain("C:\\WORK\\SFUSERS.DAT") + "  " + dir + " holds:\n" + Listing(dir);
}

// Runs upcredit's driver on the board in `dir`, as the operator's rerun;
// "" when it ended with exit code 0, else the exit code and the message,
// and what the run met.
std::string RerunUpdater(const std::string& dir) {
  setenv("DOSDRIVE_C", dir.c_str(), 1);
  setenv("SFPATH", "C:", 1);
  Screen screen;
  UpdaterRun run(screen, {});
  StdoutCapture out;
  errno = 0;
  int code = ExitCodeOf([&] { RunUpdater(run); });
  const int error_at_end = errno;
  if (code == 0) return "";
  return "the rerun ended with exit code " + std::to_string(code) + ": " + screen.RowText(12) +
         out.Text() + WhatTheRerunMet(dir, error_at_end);
}

std::function<std::string(const BoardFiles&, const BoardFiles&, const BoardFiles&, bool)>
CheckUpdaterState(const CreditBoard& board) {
  return [board](const BoardFiles& start, const BoardFiles&, const BoardFiles& state, bool) {
    static const std::string dir = ScratchInMemory() + "/board";
    if (std::string failed = WriteBoard(dir, state); !failed.empty())
      return "the state could not be made: " + failed;
    std::string stopped = RerunUpdater(dir);
    if (!stopped.empty()) {
      stopped += "  the state holds:\n";
      for (const auto& [name, bytes] : state)
        stopped += "    " + name + " (" + std::to_string(bytes.size()) + " bytes)\n";
      // A stop the same state does not repeat came from outside it.
      if (std::string failed = WriteBoard(dir, state); !failed.empty())
        return stopped + "  it cannot be made afresh: " + failed + "\n";
      return stopped + "  made afresh and rerun at once, it " +
             (RerunUpdater(dir).empty() ? "does not stop\n" : "stops again\n");
    }
    BoardFiles after;
    try {
      after = Snapshot(dir);
    } catch (const std::filesystem::filesystem_error& error) {
      return std::string("the board cannot be read after the rerun: ") + error.what() + "\n  " +
             dir + " holds:\n" + Listing(dir);
    }
    std::string expected =
        WithTotals(*FileOf(start, kUsers), CreditedTotals(board.users, board.credits));
    if (FileOf(after, kUsers) != expected) {
      std::string users = FileOf(after, kUsers).value_or("");
      if (users.size() != expected.size()) return std::string("SFUSERS.DAT changed its length");
      std::vector<Totals> got = TotalsOfAll(users), want = TotalsOfAll(expected);
      for (size_t u = 0; u < want.size(); ++u)
        if (!(got[u] == want[u]))
          return "user " + std::to_string(u) + " holds " + std::to_string(got[u].kb) + " Kb, " +
                 std::to_string(got[u].files) + " files where " + std::to_string(want[u].kb) +
                 " Kb, " + std::to_string(want[u].files) + " files are owed";
      return std::string("SFUSERS.DAT changed outside the totals");
    }
    if (FileOf(after, kCredits) != std::string())
      return std::string("UPTALLY.DAT is not empty after the rerun");
    return std::string();
  };
}

// Four users credited, two of them twice; user 37's record (bytes 11655 to
// 11969) straddles the sector boundary at 11776, between its two totals.
CreditBoard FourUsers() {
  return {NumberedUsers(40),
          {{3, 14, 2}, {37, 114, 5}, {12, 600, 3}, {37, 20, 1}, {20, 7, 1}, {3, 9, 1}}};
}

// Enough credits for several groups of the updater's commits.
CreditBoard ManyCredits() {
  CreditBoard board{NumberedUsers(20), {}};
  for (int i = 0; i < 80; ++i)
    board.credits.push_back(
        {static_cast<int16_t>(i * 7 % 20), static_cast<int16_t>(i + 1), static_cast<int16_t>(1)});
  return board;
}

// Enough credits that the mark of credit 204 (bytes 2046 to 2049) straddles
// the sector boundary at 2048, so its writes can tear inside the mark.
CreditBoard AMarkAcrossASector() {
  CreditBoard board{NumberedUsers(20), {}};
  for (int i = 0; i < 210; ++i)
    board.credits.push_back({static_cast<int16_t>(i * 3 % 20), static_cast<int16_t>(i % 40),
                             static_cast<int16_t>(1 + i % 2)});
  return board;
}

// --- uptally, finished by its rerun ----------------------------------------

// A held log run through the bridge: the caller from the session's
// snapshot, a progress record in WORK.  Once the run ended 0 the bridge
// removes the held log, makes that removal last, then removes the record.
constexpr const char* kSnapshot = "H1_00.WHO";
constexpr const char* kRecord = "WORK/H1_00.UPT";
const std::vector<std::string> kHeldSettings = {"UPTALLY_WHOSON=C:\\H1_00.WHO",
                                                "UPTALLY_PROGRESS=C:\\WORK\\H1_00.UPT"};

Board HeldBoardFiles(bool with_credits) {
  ConverterBoard board(true, with_credits);
  // The live who-is-on file names the next caller by now.
  WriteFileBytes(board.Path(kSnapshot), WhosOnFile(7));
  return {Snapshot(board.dir.path()),
          UPTALLY_BIN,
          kConverterArguments,
          {OpOn(FileOp::Kind::kUnlink, kLog), OpOn(FileOp::Kind::kSyncDirectory, ""),
           OpOn(FileOp::Kind::kUnlink, kRecord)},
          kHeldSettings};
}

// A power cut is a new boot: the record's boot id is made another's, so
// the rerun cannot take the record's steps as all that happened.
void AsAfterAReboot(BoardFiles& files) {
  auto it = files.find(kRecord);
  if (it == files.end() || it->second.size() < kTallyStartSize) return;
  auto* bytes = reinterpret_cast<uint8_t*>(it->second.data());
  std::optional<TallyStart> start = DecodeTallyStart(bytes, it->second.size());
  if (!start) return;
  start->boot_id[0] ^= 0xFF;
  EncodeTallyStart(*start, bytes);
}

// Runs uptally's driver in this process on the board in `dir` with the
// held log's settings; its exit code, and the message row below it.
std::pair<int, std::string> RerunConverter(const std::string& dir) {
  setenv("DOSDRIVE_C", dir.c_str(), 1);
  setenv("SFPATH", "C:", 1);
  for (const std::string& setting : kHeldSettings) {
    size_t equals = setting.find('=');
    setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
  }
  Screen screen;
  SystemClock clock;
  ConverterRun run(screen, clock, kConverterArguments);
  StdoutCapture out;
  int code = ExitCodeOf([&] { RunConverter(run); });
  for (const std::string& setting : kHeldSettings)
    unsetenv(setting.substr(0, setting.find('=')).c_str());
  return {code, screen.RowText(12) + out.Text()};
}

// Each state, rebooted unless a kill left it, finished by the rerun: the
// run's lines once each (none glued to a cut one, none twice), its notes
// once, its credit once for the snapshot's caller, and the record saying
// done.  A state whose log is gone must already hold all of it.
std::string CheckHeldState(const BoardFiles& start, const BoardFiles& final, BoardFiles state,
                           bool kill) {
  std::string failed = CheckConverterState(start, final, state);
  if (!failed.empty() || !FileOf(state, kLog)) return failed;
  if (!kill) AsAfterAReboot(state);
  static const std::string dir = ScratchInMemory() + "/held";
  if (std::string made = WriteBoard(dir, state); !made.empty()) return "cannot make it: " + made;
  auto [code, said] = RerunConverter(dir);
  if (code != 0) return "the rerun ended " + std::to_string(code) + ": " + said;
  BoardFiles after = Snapshot(dir);
  for (const char* name : {kListing, kCallers})
    if (DigitsMasked(FileOf(after, name).value_or("")) !=
        DigitsMasked(FileOf(final, name).value_or("")))
      return std::string(name) + " is not the run's lines once each:\n" +
             FileOf(after, name).value_or("(none)");
  if (FileOf(after, kCredits) != FileOf(final, kCredits))
    return "UPTALLY.DAT does not hold the credit once";
  TallyProgress progress = DecodeTallyProgress(FileOf(after, kRecord).value_or(""));
  if (progress.step.step != TallyStep::kDone) return "the record does not say done";
  return "";
}

std::string CheckConverterKill(const BoardFiles& start, const BoardFiles& final,
                               const BoardFiles& state, bool) {
  return CheckConverterState(start, final, state);
}

const Scenario kScenarios[] = {
    {"UptallyBothFlagsThenLogDeleted", [] { return ConverterBoardFiles(true, true); },
     CheckConverterKill, 100000, 3},
    {"UptallyOnANewBoard", [] { return ConverterBoardFiles(false, false); }, CheckConverterKill,
     100000, 3},
    // One sync more: the record's start, before the first line.
    {"UptallyHeldLogFinishedByItsRerun", [] { return HeldBoardFiles(true); }, CheckHeldState,
     100000, 4},
    {"UpcreditFourUsersTwoTwiceOneAcrossASector", [] { return UpdaterBoardFiles(FourUsers()); },
     CheckUpdaterState(FourUsers()), 3000},
    // A rerun of these boards takes tens of milliseconds in the sanitizer
    // build: a sample, besides every kill, keeps them well inside the
    // suite's time.
    {"UpcreditSeveralGroups", [] { return UpdaterBoardFiles(ManyCredits()); },
     CheckUpdaterState(ManyCredits()), 800},
    {"UpcreditAMarkAcrossASector", [] { return UpdaterBoardFiles(AMarkAcrossASector()); },
     CheckUpdaterState(AMarkAcrossASector()), 800},
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// The rerun's end throws, so the driver runs in this process.
class PowerCut : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override { ThrowOnRunEndForTesting(true); }
  void TearDown() override { ThrowOnRunEndForTesting(false); }
};

TEST_P(PowerCut, EveryStateKeepsThePromises) {
  if (!HaveStrace()) GTEST_SKIP() << "strace cannot trace here";
  const Scenario& scenario = GetParam();
  Board board = scenario.board();

  // The recorded run, on the board as it starts.
  TempDir recorded;
  const std::string dir = recorded.File("board");
  ASSERT_EQ(WriteBoard(dir, board.files), "");
  const std::string log = recorded.File("calls.log");
  PtyRun recorded_run = BoardRun(dir, board.program, board.arguments);
  recorded_run.prefix = FileCallRecorder(log);
  recorded_run.env.insert(recorded_run.env.end(), board.env.begin(), board.env.end());
  PtyResult result = RunOnPty(recorded_run);
  ASSERT_EQ(result.exit_code, 0) << result.Describe();
  std::vector<FileOp> ops = FileOpsOfTrace(ReadFileBytes(log), dir, board.files);
  ASSERT_FALSE(ops.empty()) << "no file calls were recorded:\n"
                            << ReadFileBytes(log).substr(0, 2000);
  if (scenario.file_syncs >= 0) {
    auto count = [&](FileOp::Kind kind) {
      return std::count_if(ops.begin(), ops.end(),
                           [&](const FileOp& op) { return op.kind == kind; });
    };
    EXPECT_LE(count(FileOp::Kind::kSyncData), scenario.file_syncs);
    EXPECT_LE(count(FileOp::Kind::kSyncDirectory), count(FileOp::Kind::kCreate));
  }
  // The recorded calls, replayed, give the board the run left.
  ASSERT_EQ(CrashStates(board.files, ops).AfterAllCalls(), Snapshot(dir));
  ops.insert(ops.end(), board.afterwards.begin(), board.afterwards.end());

  CrashStates states(board.files, ops);
  const BoardFiles final = states.AfterAllCalls();

  size_t failed = 0, kills = 0, failed_kills = 0;
  std::string first_failures;
  std::vector<size_t> sample = states.Sample(scenario.budget);
  for (size_t index : sample) {
    CrashState state = states.Build(index);
    kills += state.kill;
    std::string failure = scenario.check(board.files, final, state.files, state.kill);
    if (failure.empty()) continue;
    failed_kills += state.kill;
    if (failure.back() != '\n') failure += "\n";
    if (++failed <= 5) first_failures += "  " + state.how + ": " + failure;
    // The first failure's calls in full, so its state can be rebuilt by hand.
    if (failed == 1) first_failures += "  the calls it was built from:\n" + states.Steps(index);
  }
  std::cout << scenario.name << ": " << ops.size() << " calls, " << states.size() << " states, "
            << sample.size() << " checked, " << failed << " failed (kills: " << failed_kills
            << " of " << kills << ")\n";
  EXPECT_EQ(failed, 0u) << first_failures;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PowerCut, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
