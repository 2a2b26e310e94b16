// The ways a node's event meets a fault, each run in DOSBox through the
// shipped helper batches and the README's own event lines: the batch ends
// within its bound with the documented %UPEXIT%, a log not tallied is held
// with who was on and the code, and the next caller's session lists and
// credits only its own files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <utility>

#include "tests/upbridge/dosbox_fixture.h"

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
};

struct Way {
  const char* name;
  Fault fault;
  const char* code;          // %UPEXIT% after the first session
  bool held;                 // the first session's log held, not deleted
  bool lists;                // the first session's files listed all the same
  double most_seconds;       // the batch's bound, with room for a loaded host
  char finish = 0;           // the README's way of finishing the held log, run at the end
  const char* or_code = "";  // a second code the way may end with, by a race
};

// The helper's bound is about 10 s; a busy test host may double it.
constexpr double kBound = 30;

const Way kWays[] = {
    {"AllWell", Fault::kNone, "0", false, true, 10},
    {"NoBridge", Fault::kNoBridge, "210", true, false, 10, 'A'},
    {"DeadBridge", Fault::kDeadBridge, "212", true, false, kBound},
    {"WorkNotWritable", Fault::kWorkNotWritable, "211", true, false, 10},
    {"RequestLineEdited", Fault::kRequestLineEdited, "211", true, false, 10},
    {"FullDiskForTheRequest", Fault::kFullDiskForTheRequest, "200", true, false, kBound},
    {"FullDiskForTheAnswer", Fault::kFullDiskForTheAnswer, "0", false, true, kBound},
    {"DirectoryTmp", Fault::kDirectoryTmp, "212", true, false, kBound},
    {"DirectoryBat", Fault::kDirectoryBat, "204", true, false, 10},
    {"DirectoryRun", Fault::kDirectoryRun, "204", true, false, 10},
    {"Node0", Fault::kNode0, "212", true, false, kBound},
    {"Node01", Fault::kNode01, "212", true, false, kBound},
    {"HaltAfterThePass", Fault::kHaltAfterThePass, "103", true, true, 10, 'B'},
    // The run goes on after the batch has ended: it lists and credits the
    // held log (its late answer says 0), as "After a halt" warns for 213.
    // A claim removed before the batch's first look after its request
    // leaves it seeing none of its files: 211, by a race.
    {"ClaimRemovedByHand", Fault::kClaimRemoved, "213", true, true, kBound, 0, "211"},
    // Without RESCAN, DOSBox sees none of the files the host wrote: 211
    // when the claim came before its first look, else 213. The run has
    // listed and credited the held log all the same.
    {"NetworkHelperInDosbox", Fault::kNetworkHelper, "213", true, true, kBound, 0, "211"},
};

bool NeedsRoot(Fault fault) {
  return fault == Fault::kWorkNotWritable || fault == Fault::kFullDiskForTheRequest ||
         fault == Fault::kFullDiskForTheAnswer;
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

// The next caller's session: user 3 sent one file.
void LayOutNextSession(const Board& board) {
  WriteFileBytes(board.Path("BIMODEM/BIMODEM.LOG"),
                 LogOf({ReceivedFile("C:\\RECV\\NEXT.ZIP", 5000, "The next caller's file")}));
  WriteFileBytes(board.Work("SFWHOSON.DAT"), WhosOnFile(3));
}

// The README's commands that finish a held log ("After a halt"), the
// common ones and those of `way` (A or B), run on `board`: its exit code.
int FinishHeldLog(const Board& board, char way) {
  std::string readme = ReadmeText();
  size_t section = readme.find("### After a halt");
  size_t start = readme.find("```sh\n", section);
  size_t end = readme.find("```\n", start + 6);
  EXPECT_TRUE(section != std::string::npos && start != std::string::npos &&
              end != std::string::npos);
  std::istringstream block(readme.substr(start + 6, end - start - 6));
  std::string script, line;
  char part = 0;
  while (std::getline(block, line)) {
    if (line.rfind("# (", 0) == 0) {
      part = line[3];
    } else if (line.rfind("# then", 0) == 0) {
      part = 0;
    } else if (part == 0 || part == way) {
      script += line + "\n";
    }
  }
  for (auto [from, to] : {std::pair<std::string, std::string>{"/srv/bbs/c", board.root.path()},
                          {"/tmp/fix", board.Path("fix")}})
    for (size_t at = script.find(from); at != std::string::npos; at = script.find(from, at))
      script.replace(at, from.size(), to), at += to.size();
  PtyRun run;
  run.argv = {"/bin/sh", "-e", "-c", script};
  run.env = {"PATH=" + ProgramsDir() + ":/usr/bin:/bin"};
  run.no_tty = true;
  PtyResult result = RunOnPty(run);
  EXPECT_EQ(result.exit_code, 0) << script << result.Describe();
  return result.exit_code;
}

// What finishing a held log must come to on the twin: the session's log
// run again for its caller (user 2), its lines (A) or only its credit (B).
void FinishOnTwin(const Board& twin, char way, const std::string& log) {
  WriteFileBytes(twin.Path("BIMODEM/HELD.LOG"), log);
  std::string whos_on = ReadFileBytes(twin.Work("SFWHOSON.DAT"));
  WriteFileBytes(twin.Work("SFWHOSON.DAT"), WhosOnFile(2));
  RunDirectly(twin, "uptally",
              {"C:\\BIMODEM\\HELD.LOG",
               way == 'A' ? "C:\\SF\\GAMES\\SFFILES.BBS" : "C:\\SCRATCH.BBS", "N", "Y"});
  WriteFileBytes(twin.Work("SFWHOSON.DAT"), whos_on);
  std::filesystem::remove(twin.Path("BIMODEM/HELD.LOG"));
  std::filesystem::remove(twin.Path("SCRATCH.BBS"));
}

// A tmpfs on the board's WORK in a mount namespace of this test's own,
// holding WORK's files; Fill() takes the space that is left.
class SmallWork {
 public:
  explicit SmallWork(const Board& board) : work_(board.Path("SF/WORK")) {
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

void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

class EventWays : public testing::TestWithParam<Way> {};

TEST_P(EventWays, EndInTimeWithTheirCodeAndTheNextCallerGetsOnlyHisOwn) {
  const Way& way = GetParam();
  if (!HaveDosbox())
    GTEST_SKIP() << "dosbox is not installed (scripts/install-deps.sh installs it)";
  if (NeedsRoot(way.fault) && geteuid() != 0) GTEST_SKIP() << "needs root (mount, setpriv)";
  if (way.fault == Fault::kWorkNotWritable && !HaveSetpriv()) GTEST_SKIP() << "no setpriv";
  Board board, twin;
  LayOutSession(board);
  LayOutSession(twin);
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
  std::vector<std::string> dos_wrapper;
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
    case Fault::kClaimRemoved:
      WriteFileBytes(board.Work("UPTALLY.DAT"), "");
      WriteFileBytes(twin.Work("UPTALLY.DAT"), "");
      break;
    case Fault::kHaltAfterThePass:
      std::filesystem::create_directories(board.Work("UPTALLY.DAT"));
      std::filesystem::create_directories(twin.Work("UPTALLY.DAT"));
      break;
    default:
      break;
  }

  std::unique_ptr<BridgeProcess> bridge;
  if (way.fault != Fault::kNoBridge) {
    bridge = std::make_unique<BridgeProcess>(board);
    ASSERT_TRUE(bridge->AwaitServing()) << bridge->Log();
    if (way.fault == Fault::kDeadBridge) bridge->Kill(true);  // UPBRIDGE.ON stays
  }
  if (way.fault == Fault::kFullDiskForTheRequest) small->Fill();
  std::unique_ptr<HeldLock> lock;
  if (way.fault == Fault::kFullDiskForTheAnswer || way.fault == Fault::kClaimRemoved)
    lock = std::make_unique<HeldLock>(board.Work("UPTALLY.DAT"));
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
      // The disk fills while the run waits for the lock; the answer cannot
      // be written until there is room again.
      EXPECT_TRUE(WaitUntil([&] { return Exists(board.Work("UPBR1.RUN")); }));
      small->Fill();
      lock->Release();
      std::this_thread::sleep_for(std::chrono::seconds(1));
      EXPECT_FALSE(Exists(board.Path("CODE.TXT"))) << "the batch went on without its answer";
      EXPECT_TRUE(Exists(board.Work("UPBR1.RUN"))) << "the claim must stay until the answer is in";
      small->Free();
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
    ASSERT_TRUE(dosbox.Finish(40000)) << (bridge ? bridge->Log() : "");
    EXPECT_LE(dosbox.Seconds(), way.most_seconds);
    std::cout << way.name << ": the event took " << dosbox.Seconds() << " s\n";
  }
  std::string code = ReadFileBytes(board.Path("CODE.TXT"));
  EXPECT_TRUE(code == std::string("CODE ") + way.code + "\r\n" ||
              (*way.or_code && code == std::string("CODE ") + way.or_code + "\r\n"))
      << code << (bridge ? bridge->Log() : "");
  bool answer_comes_late = way.fault == Fault::kClaimRemoved || way.fault == Fault::kNetworkHelper;
  if (answer_comes_late) {
    // The run goes on and its answer comes late: kept aside until the
    // next session starts, whose helper must not take it for its own.
    if (lock) lock->Release();
    EXPECT_TRUE(WaitUntil([&] {
      return Exists(board.Work("UPBR1.BAT")) && !Exists(board.Work("UPBR1.RUN"));
    })) << bridge->Log();
    std::filesystem::rename(board.Work("UPBR1.BAT"), board.Path("LATE.BAT"));
  }
  std::vector<std::string> in_the_way;
  for (const char* name : {"UPBR1.TMP", "UPBR1.BAT", "UPBR1.RUN"})
    if (std::filesystem::is_directory(board.Work(name))) in_the_way.push_back(name);
  EXPECT_EQ(board.ProtocolFiles(), in_the_way) << "the node's request or answer left behind";
  EXPECT_FALSE(Exists(board.Path("BIMODEM/BIMODEM.LOG"))) << "a log left for the next session";
  std::string held = "BIMODEM/H" + node + "_00.";
  if (way.held) {
    EXPECT_EQ(ReadFileBytes(board.Path(held + "LOG")), session_log);
    struct stat held_stat;
    ASSERT_EQ(stat(board.Path(held + "LOG").c_str(), &held_stat), 0);
    EXPECT_EQ(held_stat.st_mtime, log_stat.st_mtime) << "the held log keeps the session's time";
    EXPECT_EQ(ReadFileBytes(board.Path(held + "WHO")), session_whos_on);
    std::string note = ReadFileBytes(board.Path(held + "TXT"));
    EXPECT_TRUE(
        note.find(std::string("code ") + way.code) != std::string::npos ||
        (*way.or_code && note.find(std::string("code ") + way.or_code) != std::string::npos))
        << note;
  } else {
    for (const char* kind : {"LOG", "WHO", "TXT"})
      EXPECT_FALSE(Exists(board.Path(held + kind))) << "held after a 0: " << kind;
  }
  if (way.lists)
    RunDirectly(twin, "uptally",
                {"C:\\BIMODEM\\BIMODEM.LOG", "C:\\SF\\GAMES\\SFFILES.BBS", "Y", "Y"});

  // The fault mended, a bridge serving: the next caller's session.
  if (way.fault == Fault::kWorkNotWritable) chmod(board.Path("SF/WORK").c_str(), 0777);
  if (answer_comes_late) std::filesystem::rename(board.Path("LATE.BAT"), board.Work("UPBR1.BAT"));
  if (way.fault == Fault::kHaltAfterThePass) {
    std::filesystem::remove(board.Work("UPTALLY.DAT"));
    std::filesystem::remove(twin.Work("UPTALLY.DAT"));
  }
  for (const char* name : {"UPBR1.TMP", "UPBR1.BAT", "UPBR1.RUN"})
    if (std::filesystem::is_directory(board.Work(name))) std::filesystem::remove(board.Work(name));
  WriteFileBytes(board.Path("EVENT.BAT"), EventBatch("1"));
  WriteFileBytes(board.Path("SF/UPRUN.BAT"), ShippedHelper("UPRUN.BAT"));
  if (!bridge || way.fault == Fault::kDeadBridge) {
    bridge = std::make_unique<BridgeProcess>(board);
    ASSERT_TRUE(
        WaitUntil([&] { return bridge->Log().find("serving") != std::string::npos; }, 3000) ||
        Exists(board.Work("UPBRIDGE.ON")));
  }
  LayOutNextSession(board);
  LayOutNextSession(twin);
  {
    Dosbox dosbox(board, "EVENT.BAT", dos_wrapper);
    ASSERT_TRUE(dosbox.Finish(60000)) << bridge->Log();
  }
  EXPECT_EQ(ReadFileBytes(board.Path("CODE.TXT")), "CODE 0\r\n") << bridge->Log();
  RunDirectly(twin, "uptally",
              {"C:\\BIMODEM\\BIMODEM.LOG", "C:\\SF\\GAMES\\SFFILES.BBS", "Y", "Y"});
  if (way.finish) {
    EXPECT_EQ(FinishHeldLog(board, way.finish), 0);
    FinishOnTwin(twin, way.finish, session_log);
    EXPECT_FALSE(Exists(board.Path(held + "LOG"))) << "the README's commands remove the held files";
  }
  std::map<std::string, std::string> files = WithoutDosbox(BoardFiles(board));
  std::map<std::string, std::string> expected = WithoutDosbox(BoardFiles(twin));
  expected.erase("BIMODEM/BIMODEM.LOG");  // the event deleted it after its 0
  for (const char* kind : {"LOG", "WHO", "TXT"}) files.erase(held + kind);
  files.erase("SF/UPBR1.REQ");  // where the edited request line wrote
  EXPECT_EQ(files, expected);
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
