// The ways a node's event meets a fault, each run in DOSBox through the
// shipped helper batches and the README's own event lines: the batch ends
// within its bound with the documented %UPEXIT%, a log not tallied is held
// with who was on and the code, and after the node's next two sessions
// and the night's upcredit, with no command from the sysop, every file is
// listed once and every credit is applied once to its own caller, with
// nothing left in WORK or beside the log: the board ends as a twin on
// which the programs ran directly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <utility>

#include "tests/upbridge/dosbox_fixture.h"
#include "tests/upbridge/stopped_runs.h"

namespace bridge_test {
namespace {

enum class Fault {
  kNone,
  kNoBridge,
  kDeadBridge,
  kWorkNotWritable,
  kRequestLineEdited,
  kFullDiskForTheRequest,
  kFullDiskForTheAnswer,
  kDirectoryTmp,
  kDirectoryBat,
  kDirectoryRun,
  kNode0,
  kNode01,
  kHaltAfterThePass,
  kClaimRemoved,
  kNetworkHelper,
  kEmptyLog,
  kDosboxClosedDuringTheWait,
  kStaleRequestAfterARestart,
  kBridgeKilledDuringTheRun,
  kFullDiskAtTheHold,
  kDosboxClosedBeforeTheHold,
  kBridgeRestartedDuringTheWait,
  kProgramKilled,
  kBridgeKilledAfterTheAnswer,
  kDosboxKilledAfterTheAnswer,
  kFullDiskInThePass,
};

struct Way {
  const char* name;
  Fault fault;
  const char* code;          // %UPEXIT% after the first session ("" when the batch is cut off)
  bool held;                 // the first session's log held after its event
  double most_seconds;       // the batch's bound, with room for a loaded host
  const char* or_code = "";  // a second code the way may end with, by a race
  const char* cue = "";      // where the program is killed (kProgramKilled: stop_on_cue's cue)
};

// The helper's bound is 5.8 s on our host; a slower or busy one may take several times that.
constexpr double kBound = 30;

const Way kWays[] = {
    {"AllWell", Fault::kNone, "0", false, 10},
    // Never reached a bridge: finished at the node's next session.
    {"NoBridge", Fault::kNoBridge, "210", true, 10},
    {"DeadBridge", Fault::kDeadBridge, "212", true, kBound},
    {"WorkNotWritable", Fault::kWorkNotWritable, "211", true, 10},
    {"RequestLineEdited", Fault::kRequestLineEdited, "211", true, 10},
    {"FullDiskForTheRequest", Fault::kFullDiskForTheRequest, "200", true, kBound},
    {"FullDiskForTheAnswer", Fault::kFullDiskForTheAnswer, "0", false, kBound},
    {"DirectoryTmp", Fault::kDirectoryTmp, "212", true, kBound},
    {"DirectoryBat", Fault::kDirectoryBat, "204", true, 10},
    {"DirectoryRun", Fault::kDirectoryRun, "204", true, 10},
    // Held under a name no node has: left for the sysop.
    {"Node0", Fault::kNode0, "212", true, kBound},
    {"Node01", Fault::kNode01, "212", true, kBound},
    // The credit file cannot be opened: the run halts before its first
    // line, and is finished at the next session.
    {"HaltAfterThePass", Fault::kHaltAfterThePass, "103", true, 10},
    // The run goes on after the batch has ended, lists and credits the
    // held log and removes it (its late answer says 0). A claim removed
    // before the batch's first look after its request leaves it seeing
    // none of its files: 211, by a race.
    {"ClaimRemovedByHand", Fault::kClaimRemoved, "213", false, kBound, "211"},
    // Without RESCAN, DOSBox sees none of the files the host wrote: 211
    // when the claim came before its first look, else 213.
    {"NetworkHelperInDosbox", Fault::kNetworkHelper, "213", false, kBound, "211"},
    // A session without transfers: nothing to tally, nothing kept.
    {"EmptyLog", Fault::kEmptyLog, "0", false, 10},
    // DOSBox closed while the run waits for a lock: the run ends, removes
    // the held log, and its answer, which no batch reads, goes.
    {"DosboxClosedDuringTheWait", Fault::kDosboxClosedDuringTheWait, "", false, kBound},
    // The host went down with the batch waiting and no bridge: the request
    // is run when a bridge starts, after the next caller has logged on.
    {"StaleRequestAfterARestart", Fault::kStaleRequestAfterARestart, "", false, kBound},
    // Killed with its run while it waits for its files: the restarted
    // bridge answers 202 and finishes the tally from its progress record.
    {"BridgeKilledDuringTheRun", Fault::kBridgeKilledDuringTheRun, "202", true, kBound},
    // The snapshot of who was on cannot be written beside the log: the
    // bridge runs the tally while the live file still names the caller.
    {"FullDiskAtTheHold", Fault::kFullDiskAtTheHold, "0", false, kBound},
    // DOSBox closed at the first thing the hold writes to WORK: the log is
    // out of the next session's way with who was on, and finished then.
    {"DosboxClosedBeforeTheHold", Fault::kDosboxClosedBeforeTheHold, "", true, kBound},
    // The bridge stopped while the batch waits for its claim, and started
    // again: the next bridge takes the request, and the batch has its 0.
    {"BridgeRestartedDuringTheWait", Fault::kBridgeRestartedDuringTheWait, "0", false, kBound},
    // The program killed (203) at a known point of its run: the bridge
    // finishes the tally from its progress record at the node's next
    // session. In the start-up wait, before anything is written:
    {"ProgramKilledInTheStartUpWait", Fault::kProgramKilled, "203", true, kBound, "", "sleep"},
    // with the notes in CALLERS.TMP written, the listing's lines not:
    {"ProgramKilledMidPass", Fault::kProgramKilled, "203", true, kBound, "", "write:1"},
    // with every line written, none of it recorded as done:
    {"ProgramKilledAfterThePass", Fault::kProgramKilled, "203", true, kBound, "", "write:2"},
    // with the credit written, the run not yet recorded as done:
    {"ProgramKilledAfterItsCredit", Fault::kProgramKilled, "203", true, kBound, "", "pwrite:4"},
    // Killed as it removes its progress record, the answer 0 in place:
    // the batch has its 0, and the next bridge clears what is left.
    {"BridgeKilledAfterTheAnswer", Fault::kBridgeKilledAfterTheAnswer, "0", false, kBound},
    // Closed as the batch opens the answer 0: the held files are gone,
    // and the answer nobody read does not hold up the next session.
    {"DosboxKilledAfterTheAnswer", Fault::kDosboxKilledAfterTheAnswer, "", false, kBound},
    // The listing's disk fills within the run's lines: the run halts,
    // and its tally is finished once there is room.
    {"FullDiskInThePass", Fault::kFullDiskInThePass, "101", true, kBound},
};

bool NeedsRoot(Fault fault) {
  return fault == Fault::kWorkNotWritable || fault == Fault::kFullDiskForTheRequest ||
         fault == Fault::kFullDiskForTheAnswer || fault == Fault::kFullDiskAtTheHold ||
         fault == Fault::kFullDiskInThePass;
}

// Whether the first session's log is first run only after its event is
// over (it never reached a bridge, or its first run ended before its start
// was recorded): that run leaves its upload notes out of CALLERS.TMP,
// which is a later call's log by then.
bool NotesLeftOut(const Way& way) {
  switch (way.fault) {
    case Fault::kNoBridge:
    case Fault::kDeadBridge:
    case Fault::kWorkNotWritable:
    case Fault::kRequestLineEdited:
    case Fault::kFullDiskForTheRequest:
    case Fault::kDirectoryTmp:
    case Fault::kDirectoryBat:
    case Fault::kDirectoryRun:
    case Fault::kHaltAfterThePass:
    case Fault::kBridgeKilledDuringTheRun:
    case Fault::kDosboxClosedBeforeTheHold:
      return true;
    case Fault::kProgramKilled:
      return std::string(way.cue) == "sleep";
    default:
      return false;
  }
}

// The README's event lines for node `node`, then the code into CODE.TXT.
std::string EventBatch(const std::string& node) {
  std::string lines = ReadmeEventLines();
  for (const char* helper : {"UPRUN.BAT 1 ", "UPHOLD.BAT 1 "}) {
    size_t at = lines.find(helper);
    if (at != std::string::npos)
      lines.replace(at, strlen(helper), std::string(helper, strlen(helper) - 2) + node + " ");
  }
  return "@ECHO OFF\r\n" + lines + "ECHO CODE %UPEXIT%> C:\\CODE.TXT\r\n";
}

// A later caller's session: user `user` sent one file, `name`, added to
// a log left in place as Bimodem adds to it (`keep`), or in a log of its
// own.
void LayOutNextSession(const Board& board, int user, const std::string& name, bool keep = false) {
  std::string log = board.Path("BIMODEM/BIMODEM.LOG");
  WriteFileBytes(log, (keep && Exists(log) ? ReadFileBytes(log) : "") +
                          LogOf({ReceivedFile("C:\\RECV\\" + name, 1000 * (user + 2),
                                              "The file of caller " + std::to_string(user))}));
  WriteFileBytes(board.Work("SFWHOSON.DAT"), WhosOnFile(static_cast<int16_t>(user)));
}

// A tmpfs on a directory of the board (WORK unless named) in a mount
// namespace of this test's own, holding its files; Fill() takes the space
// that is left.
class SmallWork {
 public:
  explicit SmallWork(const Board& board, const std::string& dir = "SF/WORK")
      : work_(board.Path(dir)) {
    std::map<std::string, std::string> files = Snapshot(work_);
    mounted_ = unshare(CLONE_NEWNS) == 0 &&
               mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               mount("tmpfs", work_.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (mounted_)
      for (const auto& [name, bytes] : files) WriteFileBytes(work_ + "/" + name, bytes);
  }
  ~SmallWork() {
    if (mounted_) umount2(work_.c_str(), MNT_DETACH);
  }
  bool Ok() const { return mounted_; }
  void Fill() {
    int filler = open((work_ + "/FILLER").c_str(), O_WRONLY | O_CREAT, 0644);
    char page[4096] = {};
    while (write(filler, page, sizeof page) > 0) {
    }
    close(filler);
  }
  void Free() { unlink((work_ + "/FILLER").c_str()); }

 private:
  std::string work_;
  bool mounted_ = false;
};

// The real programs, for a bridge that strace traces with its children:
// a sanitizer build's leak check cannot work in a traced process.
std::string ProgramsWithoutLeakCheck(const std::string& dir) {
  for (const char* name : {"uptally", "upcredit"}) {
    WriteFileBytes(dir + "/" + name, "#!/bin/sh\nASAN_OPTIONS=detect_leaks=0 exec " +
                                         ProgramsDir() + "/" + name + " \"$@\"\n");
    chmod((dir + "/" + name).c_str(), 0755);
  }
  return dir;
}

void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

class EventWays : public testing::TestWithParam<Way> {};

// The files a held tally leaves beside the log or in WORK.
std::vector<std::string> HeldFiles(const Board& board) {
  std::vector<std::string> names;
  for (const char* dir : {"BIMODEM", "SF/WORK"})
    for (const auto& entry : std::filesystem::directory_iterator(board.Path(dir))) {
      std::string name = entry.path().filename().string();
      if (name[0] == 'H' || name.find(".UPN") != std::string::npos)
        names.push_back(std::string(dir) + "/" + name);
    }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_P(EventWays, EndInTimeWithTheirCodeAndEveryUploadIsCreditedOnceToItsOwnCaller) {
  const Way& way = GetParam();
  if (!HaveDosbox())
    GTEST_SKIP() << "dosbox is not installed (scripts/install-deps.sh installs it)";
  if (NeedsRoot(way.fault) && geteuid() != 0) GTEST_SKIP() << "needs root (mount, setpriv)";
  if (way.fault == Fault::kWorkNotWritable && !HaveSetpriv()) GTEST_SKIP() << "no setpriv";
  Board board, twin;
  LayOutSession(board);
  LayOutSession(twin);
  if (way.fault == Fault::kEmptyLog)
    for (const Board* b : {&board, &twin}) WriteFileBytes(b->Path("BIMODEM/BIMODEM.LOG"), "");
  InstallHelper(board);
  const std::string session_log = ReadFileBytes(board.Path("BIMODEM/BIMODEM.LOG"));
  const std::string session_whos_on = ReadFileBytes(board.Work("SFWHOSON.DAT"));
  // The session ended an hour ago.
  struct timespec an_hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, board.Path("BIMODEM/BIMODEM.LOG").c_str(), an_hour_ago, 0), 0);
  struct stat log_stat;
  ASSERT_EQ(stat(board.Path("BIMODEM/BIMODEM.LOG").c_str(), &log_stat), 0);
  std::string node = way.fault == Fault::kNode0 ? "0" : way.fault == Fault::kNode01 ? "01" : "1";
  WriteFileBytes(board.Path("EVENT.BAT"), EventBatch(node));

  std::unique_ptr<SmallWork> small;
  std::vector<std::string> dos_wrapper, bridge_wrapper;
  TempDir own_programs;
  std::string programs = ProgramsDir();
  switch (way.fault) {
    case Fault::kWorkNotWritable:
      // DOSBox as a user who may write everything of the board but WORK.
      for (const std::string& dir : {std::string(), std::string("BIMODEM"), std::string("SF")})
        chmod(board.Path(dir).c_str(), 0777);
      chmod(board.Path("SF/WORK").c_str(), 0755);
      dos_wrapper = AsNobody();
      break;
    case Fault::kRequestLineEdited: {
      std::string helper = ShippedHelper("UPRUN.BAT");
      std::string line = "> C:\\SF\\WORK\\UPBR%1.REQ";
      size_t at = helper.find(line);
      ASSERT_NE(at, std::string::npos);
      helper.replace(at, line.size(), "> C:\\SF\\UPBR%1.REQ");
      WriteFileBytes(board.Path("SF/UPRUN.BAT"), helper);
      break;
    }
    case Fault::kFullDiskForTheRequest:
    case Fault::kFullDiskForTheAnswer:
      if (way.fault == Fault::kFullDiskForTheAnswer) {
        // A credit already there, so that uptally's own appends fit in
        // the space the file has.
        WriteFileBytes(board.Work("UPTALLY.DAT"), CreditBytes(1, 1, 1));
        WriteFileBytes(twin.Work("UPTALLY.DAT"), CreditBytes(1, 1, 1));
      }
      small = std::make_unique<SmallWork>(board);
      if (!small->Ok()) GTEST_SKIP() << "no tmpfs can be mounted here";
      break;
    case Fault::kFullDiskAtTheHold:
      small = std::make_unique<SmallWork>(board, "BIMODEM");
      if (!small->Ok()) GTEST_SKIP() << "no tmpfs can be mounted here";
      ASSERT_EQ(utimensat(AT_FDCWD, board.Path("BIMODEM/BIMODEM.LOG").c_str(), an_hour_ago, 0), 0);
      break;
    case Fault::kDirectoryTmp:
    case Fault::kDirectoryBat:
    case Fault::kDirectoryRun: {
      const char* name = way.fault == Fault::kDirectoryTmp   ? "UPBR1.TMP"
                         : way.fault == Fault::kDirectoryBat ? "UPBR1.BAT"
                                                             : "UPBR1.RUN";
      std::filesystem::create_directories(board.Work(name));
      break;
    }
    case Fault::kNetworkHelper:
      WriteFileBytes(board.Path("SF/UPRUN.BAT"), ShippedHelper("UPRUNNET.BAT"));
      break;
    case Fault::kDosboxClosedBeforeTheHold:
      // Closed as the hold first writes to WORK (its node-number probe).
      if (!HaveStrace()) GTEST_SKIP() << "no strace";
      dos_wrapper = StraceFault({board.Work("1XXXX.UPN")}, "openat", 1, "signal=SIGKILL");
      break;
    case Fault::kBridgeRestartedDuringTheWait:
      WriteFileBytes(board.Work("UPTALLY.DAT"), "");
      WriteFileBytes(twin.Work("UPTALLY.DAT"), "");
      break;
    case Fault::kClaimRemoved:
    case Fault::kDosboxClosedDuringTheWait:
    case Fault::kBridgeKilledDuringTheRun:
      WriteFileBytes(board.Work("UPTALLY.DAT"), "");
      WriteFileBytes(twin.Work("UPTALLY.DAT"), "");
      break;
    case Fault::kHaltAfterThePass:
      // Only the board's: the twin is the session as it should have gone.
      std::filesystem::create_directories(board.Work("UPTALLY.DAT"));
      break;
    case Fault::kProgramKilled:
      programs = ProgramsThatStopOnce(own_programs.path());
      StopTheNextRun(programs, way.cue);
      break;
    case Fault::kBridgeKilledAfterTheAnswer:
      // The bridge's process of the claim killed as it removes the
      // progress record, just after the answer; then the whole bridge.
      if (!HaveStrace()) GTEST_SKIP() << "no strace";
      bridge_wrapper = StraceFault({board.Work("H1_00.UPT")}, "unlink", 1, "signal=SIGKILL");
      programs = ProgramsWithoutLeakCheck(own_programs.path());
      break;
    case Fault::kDosboxKilledAfterTheAnswer:
      // Closed as the batch opens the answer to CALL it.
      if (!HaveStrace()) GTEST_SKIP() << "no strace";
      dos_wrapper = StraceFault({board.Work("UPBR1.BAT")}, "openat", 1, "signal=SIGKILL");
      break;
    case Fault::kFullDiskInThePass: {
      // A listing that fills its disk's last page but for part of the
      // run's lines: the run's first write of them fits only in part.
      std::string listing;
      while (listing.size() + kOldListingLine.size() < 4096 - 100) listing += kOldListingLine;
      listing += std::string(4096 - 100 - listing.size() - 2, 'x') + "\r\n";
      for (const Board* b : {&board, &twin})
        WriteFileBytes(b->Path("SF/GAMES/SFFILES.BBS"), listing);
      small = std::make_unique<SmallWork>(board, "SF/GAMES");
      if (!small->Ok()) GTEST_SKIP() << "no tmpfs can be mounted here";
      small->Fill();
      break;
    }
    default:
      break;
  }

  std::unique_ptr<BridgeProcess> bridge;
  if (way.fault != Fault::kNoBridge) {
    bridge = std::make_unique<BridgeProcess>(board, programs, std::vector<std::string>{},
                                             bridge_wrapper);
    ASSERT_TRUE(bridge->AwaitServing()) << bridge->Log();
    if (way.fault == Fault::kDeadBridge || way.fault == Fault::kStaleRequestAfterARestart)
      bridge->Kill(true);  // UPBRIDGE.ON stays
  }
  if (way.fault == Fault::kFullDiskForTheRequest || way.fault == Fault::kFullDiskAtTheHold)
    small->Fill();
  std::unique_ptr<HeldLock> lock;
  if (way.fault == Fault::kFullDiskForTheAnswer || way.fault == Fault::kClaimRemoved ||
      way.fault == Fault::kDosboxClosedDuringTheWait ||
      way.fault == Fault::kBridgeKilledDuringTheRun)
    lock = std::make_unique<HeldLock>(board.Work("UPTALLY.DAT"));
  if (way.fault == Fault::kBridgeRestartedDuringTheWait) {
    // A run of node 2, waiting for a lock, keeps the bridge from stopping
    // at once while node 1 asks.
    lock = std::make_unique<HeldLock>(board.Work("UPTALLY.DAT"));
    board.Request(2, "UPCREDIT");
    EXPECT_TRUE(WaitUntil([&] { return Exists(board.Work("UPBR2.RUN")); })) << bridge->Log();
    kill(bridge->pid(), SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return bridge->Log().find("stopping") != std::string::npos; }));
  }
  {
    Dosbox dosbox(board, "EVENT.BAT", dos_wrapper);
    if (way.fault == Fault::kFullDiskForTheRequest) {
      // Space again once the request has been written: the answer can go.
      EXPECT_TRUE(WaitUntil(
          [&] { return Exists(board.Work("UPBR1.REQ")) || Exists(board.Work("UPBR1.RUN")); }));
      std::this_thread::sleep_for(std::chrono::seconds(1));
      small->Free();
    }
    if (way.fault == Fault::kFullDiskForTheAnswer) {
      // The disk fills while the run waits for the lock (the bridge has
      // recorded the held tally by then): its answer has no room for a
      // new file, and the batch has its code all the same.
      EXPECT_TRUE(WaitUntil([&] {
        return bridge->Log().find("Waiting for C:\\SF\\WORK\\UPTALLY.DAT") != std::string::npos;
      })) << bridge->Log();
      small->Fill();
      lock->Release();
      ASSERT_TRUE(dosbox.Finish(40000)) << bridge->Log();
      EXPECT_LE(dosbox.Seconds(), way.most_seconds);
      small->Free();
    }
    if (way.fault == Fault::kDosboxClosedBeforeTheHold) {
      EXPECT_FALSE(dosbox.Finish(40000)) << "not closed";
      EXPECT_FALSE(Exists(board.Path("CODE.TXT")));
    }
    if (way.fault == Fault::kBridgeRestartedDuringTheWait) {
      EXPECT_TRUE(WaitUntil([&] { return Exists(board.Work("UPBR1.REQ")); }));
      lock->Release();
      EXPECT_EQ(bridge->Wait(), 0) << bridge->Log();
      EXPECT_TRUE(board.TakeResult(2));  // node 2's batch takes its answer
      bridge = std::make_unique<BridgeProcess>(board);
    }
    if (way.fault == Fault::kClaimRemoved) {
      // The claim deleted while the run waits for a lock.
      EXPECT_TRUE(WaitUntil([&] { return Exists(board.Work("UPBR1.RUN")); }));
      // What a power cut now would leave: the log held, and a note saying
      // that its tally started.
      EXPECT_FALSE(Exists(board.Path("BIMODEM/BIMODEM.LOG")));
      EXPECT_EQ(ReadFileBytes(board.Path("BIMODEM/H1_00.TXT")),
                "BIMODEM.LOG held when its tally started\r\n");
      unlink(board.Work("UPBR1.RUN").c_str());
    }
    if (way.fault == Fault::kDosboxClosedDuringTheWait) {
      EXPECT_TRUE(WaitUntil([&] { return Exists(board.Work("UPBR1.RUN")); }));
      dosbox.Kill();
      lock->Release();
      EXPECT_TRUE(WaitUntil([&] { return !Exists(board.Work("UPBR1.RUN")); })) << bridge->Log();
    }
    if (way.fault == Fault::kStaleRequestAfterARestart) {
      EXPECT_TRUE(WaitUntil([&] { return Exists(board.Work("UPBR1.REQ")); }));
      dosbox.Kill();  // the host went down
    }
    if (way.fault == Fault::kBridgeKilledDuringTheRun) {
      // The run waits for the credit file, which a run keeping a progress
      // record takes with its text files, before its first line.
      EXPECT_TRUE(WaitUntil([&] {
        return bridge->Log().find("Waiting for C:\\SF\\WORK\\UPTALLY.DAT") != std::string::npos;
      })) << bridge->Log();
      bridge->Kill(true);
      lock->Release();
      bridge = std::make_unique<BridgeProcess>(board);
      ASSERT_TRUE(bridge->AwaitServing()) << bridge->Log();
    }
    if (way.fault == Fault::kFullDiskAtTheHold) {
      EXPECT_TRUE(WaitUntil([&] { return !Exists(board.Path("BIMODEM/BIMODEM.LOG")); }));
    }
    if (way.fault == Fault::kProgramKilled) {
      const pid_t stopped = AwaitTheStoppedRun(programs);
      ASSERT_GT(stopped, 0) << bridge->Log();
      kill(stopped, SIGKILL);
    }
    if (way.fault == Fault::kBridgeKilledAfterTheAnswer) {
      EXPECT_TRUE(WaitUntil([&] {
        return bridge->Log().find("the process running its claim was killed") != std::string::npos;
      })) << bridge->Log();
      bridge->Kill(true);
      EXPECT_TRUE(Exists(board.Work("H1_00.UPT")) && Exists(board.Work("H1_00.UPQ")));
    }
    if (way.fault == Fault::kDosboxKilledAfterTheAnswer) {
      EXPECT_FALSE(dosbox.Finish(40000)) << "not closed";
      EXPECT_FALSE(Exists(board.Path("CODE.TXT")));
      EXPECT_EQ(ReadFileBytes(board.Work("UPBR1.BAT")), "SET UPEXIT=0\r\n");
    }
    if (*way.code && way.fault != Fault::kFullDiskForTheAnswer) {
      ASSERT_TRUE(dosbox.Finish(40000)) << (bridge ? bridge->Log() : "");
      EXPECT_LE(dosbox.Seconds(), way.most_seconds);
      std::cout << way.name << ": the event took " << dosbox.Seconds() << " s\n";
    }
  }
  if (small && (way.fault == Fault::kFullDiskAtTheHold || way.fault == Fault::kFullDiskInThePass))
    small->Free();
  if (*way.code) {
    std::string code = ReadFileBytes(board.Path("CODE.TXT"));
    EXPECT_TRUE(code == std::string("CODE ") + way.code + "\r\n" ||
                (*way.or_code && code == std::string("CODE ") + way.or_code + "\r\n"))
        << code << (bridge ? bridge->Log() : "");
  }
  bool answer_comes_late = way.fault == Fault::kClaimRemoved || way.fault == Fault::kNetworkHelper;
  if (answer_comes_late) {
    // The run goes on and its answer comes late: no batch takes it.
    if (lock) lock->Release();
    EXPECT_TRUE(WaitUntil([&] {
      return Exists(board.Work("UPBR1.BAT")) && !Exists(board.Work("UPBR1.RUN"));
    })) << bridge->Log();
  }
  if (Exists(board.Work("UPBR1.BAT")) && !std::filesystem::is_directory(board.Work("UPBR1.BAT"))) {
    // An answer nobody read, as the node's next session finds it later.
    ASSERT_EQ(utimensat(AT_FDCWD, board.Work("UPBR1.BAT").c_str(), an_hour_ago, 0), 0);
  }
  EXPECT_FALSE(Exists(board.Path("BIMODEM/BIMODEM.LOG"))) << "a log left for the next session";
  std::string held = "BIMODEM/H" + node + "_00.";
  if (way.held) {
    EXPECT_EQ(ReadFileBytes(board.Path(held + "LOG")), session_log);
    struct stat held_stat;
    ASSERT_EQ(stat(board.Path(held + "LOG").c_str(), &held_stat), 0);
    EXPECT_EQ(held_stat.st_mtime, log_stat.st_mtime) << "the held log keeps the session's time";
    EXPECT_EQ(ReadFileBytes(board.Path(held + "WHO")), session_whos_on);
  } else if (way.fault != Fault::kStaleRequestAfterARestart) {
    for (const char* kind : {"LOG", "WHO", "TXT"})
      EXPECT_FALSE(Exists(board.Path(held + kind))) << "held after a 0: " << kind;
  }
  // The twin: the session's log run for its caller, as it should have been.
  if (way.fault != Fault::kNode0 && way.fault != Fault::kNode01 && way.fault != Fault::kEmptyLog)
    RunDirectly(twin, "uptally",
                {"C:\\BIMODEM\\BIMODEM.LOG", "C:\\SF\\GAMES\\SFFILES.BBS",
                 NotesLeftOut(way) ? "N" : "Y", "Y"});

  // The fault mended, a bridge serving: the next callers, users 3 and 4,
  // log on in turn and each of the node's next two sessions ends with its
  // event, then the night's upcredit runs as cron runs it, no sysop in
  // between.
  if (way.fault == Fault::kWorkNotWritable) chmod(board.Path("SF/WORK").c_str(), 0777);
  if (way.fault == Fault::kDosboxClosedBeforeTheHold ||
      way.fault == Fault::kDosboxKilledAfterTheAnswer)
    dos_wrapper.clear();
  if (way.fault == Fault::kHaltAfterThePass) {
    std::filesystem::remove(board.Work("UPTALLY.DAT"));
  }
  for (const char* name : {"UPBR1.TMP", "UPBR1.BAT", "UPBR1.RUN"})
    if (std::filesystem::is_directory(board.Work(name))) std::filesystem::remove(board.Work(name));
  WriteFileBytes(board.Path("EVENT.BAT"), EventBatch("1"));
  WriteFileBytes(board.Path("SF/UPRUN.BAT"), ShippedHelper("UPRUN.BAT"));
  if (!bridge || way.fault == Fault::kDeadBridge ||
      way.fault == Fault::kStaleRequestAfterARestart ||
      way.fault == Fault::kBridgeKilledAfterTheAnswer) {
    bridge = std::make_unique<BridgeProcess>(board, programs);
    ASSERT_TRUE(
        WaitUntil([&] { return bridge->Log().find("serving") != std::string::npos; }, 3000) ||
        Exists(board.Work("UPBRIDGE.ON")));
  }
  if (way.fault == Fault::kStaleRequestAfterARestart) {
    EXPECT_TRUE(WaitUntil([&] { return !Exists(board.Path(held + "LOG")); })) << bridge->Log();
  }
  for (const auto& [user, upload] : {std::pair(3, "NEXT.ZIP"), std::pair(4, "LATER.ZIP")}) {
    SCOPED_TRACE("the session of user " + std::to_string(user));
    LayOutNextSession(board, user, upload, /*keep=*/true);
    LayOutNextSession(twin, user, upload);
    {
      Dosbox dosbox(board, "EVENT.BAT", dos_wrapper);
      ASSERT_TRUE(dosbox.Finish(60000)) << bridge->Log();
      EXPECT_LE(dosbox.Seconds(), kBound);
    }
    EXPECT_EQ(ReadFileBytes(board.Path("CODE.TXT")), "CODE 0\r\n") << bridge->Log();
    RunDirectly(twin, "uptally",
                {"C:\\BIMODEM\\BIMODEM.LOG", "C:\\SF\\GAMES\\SFFILES.BBS", "Y", "Y"});
    // Any finishing the bridge does is over once the node's claim has gone.
    EXPECT_TRUE(WaitUntil([&] { return board.ProtocolFiles().empty(); })) << bridge->Log();
  }
  for (const Board* b : {&board, &twin}) RunDirectly(*b, "upcredit", {});
  EXPECT_EQ(bridge->Log().find("upload notes are left out") != std::string::npos, NotesLeftOut(way))
      << bridge->Log();

  std::vector<std::string> left;
  if (way.fault == Fault::kNode0 || way.fault == Fault::kNode01)
    for (const char* kind : {"LOG", "TXT", "WHO"}) left.push_back(held + kind);
  EXPECT_EQ(HeldFiles(board), left) << bridge->Log();
  std::map<std::string, std::string> files = WithoutDosbox(BoardFiles(board));
  std::map<std::string, std::string> expected = WithoutDosbox(BoardFiles(twin));
  expected.erase("BIMODEM/BIMODEM.LOG");  // the event deleted it after its 0
  for (const std::string& name : left) files.erase(name);
  files.erase("SF/UPBR1.REQ");  // where the edited request line wrote
  EXPECT_EQ(files, expected) << bridge->Log();
}

// Node 2's batch copied from node 1's with only its log changed: while
// node 1's run goes on, node 2 is refused (204) and holds its log; node 1
// gets its own answer; nothing is lost, and each log is credited once.
TEST(EventWaysTwoNodes, OneNumberOnTwoNodesLosesNothing) {
  if (!HaveDosbox())
    GTEST_SKIP() << "dosbox is not installed (scripts/install-deps.sh installs it)";
  Board board, twin;
  for (const Board* b : {&board, &twin}) {
    LayOutSession(*b);
    WriteFileBytes(b->Path("BIMODEM/NODE2.LOG"),
                   LogOf({ReceivedFile("C:\\RECV\\TWO.ZIP", 7000, "Node two's upload")}));
    WriteFileBytes(b->Work("UPTALLY.DAT"), "");
  }
  InstallHelper(board);
  std::string node1 = EventBatch("1");
  std::string node2 = node1;
  for (size_t at = node2.find("BIMODEM.LOG"); at != std::string::npos;
       at = node2.find("BIMODEM.LOG", at))
    node2.replace(at, 11, "NODE2.LOG");
  for (size_t at = node2.find("CODE.TXT"); at != std::string::npos; at = node2.find("CODE.TXT", at))
    node2.replace(at, 8, "CODE2.TXT");
  WriteFileBytes(board.Path("NODE1.BAT"), node1);
  WriteFileBytes(board.Path("NODE2.BAT"), node2);
  BridgeProcess bridge(board);
  ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
  {
    // Node 1's run waits for a lock another run holds, so its claim stays.
    HeldLock lock(board.Work("UPTALLY.DAT"));
    Dosbox first(board, "NODE1.BAT");
    ASSERT_TRUE(WaitUntil([&] { return Exists(board.Work("UPBR1.RUN")); })) << bridge.Log();
    Dosbox second(board, "NODE2.BAT");
    ASSERT_TRUE(second.Finish()) << bridge.Log();
    EXPECT_EQ(ReadFileBytes(board.Path("CODE2.TXT")), "CODE 204\r\n");
    EXPECT_TRUE(Exists(board.Work("UPBR1.RUN"))) << "node 2 touched node 1's claim";
    lock.Release();
    ASSERT_TRUE(first.Finish()) << bridge.Log();
  }
  EXPECT_EQ(ReadFileBytes(board.Path("CODE.TXT")), "CODE 0\r\n") << bridge.Log();
  // Node 1's log was held as H1_00 while it ran, so node 2's is H1_01.
  EXPECT_EQ(ReadFileBytes(board.Path("BIMODEM/H1_01.LOG")),
            ReadFileBytes(twin.Path("BIMODEM/NODE2.LOG")));
  EXPECT_FALSE(Exists(board.Path("BIMODEM/H1_00.LOG")));
  EXPECT_FALSE(Exists(board.Path("BIMODEM/NODE2.LOG")));
  EXPECT_FALSE(Exists(board.Path("BIMODEM/BIMODEM.LOG")));
  EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{});

  RunDirectly(twin, "uptally",
              {"C:\\BIMODEM\\BIMODEM.LOG", "C:\\SF\\GAMES\\SFFILES.BBS", "Y", "Y"});
  std::map<std::string, std::string> files = WithoutDosbox(BoardFiles(board));
  std::map<std::string, std::string> expected = WithoutDosbox(BoardFiles(twin));
  for (const char* kind : {"LOG", "WHO", "TXT"}) files.erase(std::string("BIMODEM/H1_01.") + kind);
  expected.erase("BIMODEM/BIMODEM.LOG");
  expected.erase("BIMODEM/NODE2.LOG");
  EXPECT_EQ(files, expected);
}

INSTANTIATE_TEST_SUITE_P(Board, EventWays, testing::ValuesIn(kWays),
                         [](const testing::TestParamInfo<Way>& row) { return row.param.name; });

}  // namespace
}  // namespace bridge_test
