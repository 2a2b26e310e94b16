// The real bridge on a temporary board, meeting what an unattended board
// meets: no process to be had, WORK taken away, more requests than runs,
// names that are not files, requests not whole yet or of odd nodes, a
// second batch of one node number, a full disk.  One row each, each ends
// within seconds; stand-in programs of known length do the runs.
#include <fcntl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "tests/upbridge/bridge_fixture.h"

namespace bridge_test {
namespace {

using Clock = std::chrono::steady_clock;

std::string RunsLog(const Board& board) {
  return Exists(board.Path("SF/RUNS.LOG")) ? ReadFileBytes(board.Path("SF/RUNS.LOG")) : "";
}

// Overlapping matches count too, since the search resumes one character further on: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// For checks that something does not happen, where there is no condition to hand to WaitUntil, and
// for spacing out writes.
void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The most runs under way at once, from the stand-ins' RUNS.LOG.
int MostAtOnce(const std::string& runs) {
  // Expects a log of start and end lines, as whatever does not begin with "start " counts as an
  // end. Start a, start b, end a, start c gives 1, 2, 1, 2, so the answer is 2.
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
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field is the command name in parentheses, which may itself hold spaces or a ')'.
  // Cutting after the last ')' and the space behind it makes the first word read field 3, hence
  // the loop's start at 3. The process must still exist, or there is no text to cut.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::stol(field);  // utime, stime
  return ticks;
}

// The bridge that strace (the process started) runs.
pid_t TracedChild(pid_t tracer) {
  // Lists the children of the tracer's main thread. The first one is taken, and the result stays
  // -1 when none is listed.
  std::ifstream in("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                   "/children");
  pid_t child = -1;
  in >> child;
  return child;
}

struct Row {
  const char* name;
  std::function<void(Board&, const std::string& stubs)> run;
};

const Row kRows[] = {
    {"ForkFailingWaitsBeforeTheNextTryAndThenRuns",
     [](Board& board, const std::string& stubs) {
       if (!HaveStrace()) GTEST_SKIP() << "strace cannot trace here";
       // The first three starts fail as under `prlimit --nproc=1`.
       BridgeProcess bridge(board, stubs, {}, StraceFault({}, "clone", "1..3", "error=EAGAIN"));
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       // bridge.pid() is strace here, so its CPU time would say nothing about how the bridge
       // waits.
       pid_t traced = TracedChild(bridge.pid());
       long cpu_before = CpuTicks(traced);
       board.Request(1, "UPTALLY late 0 3");
       // Claimed at once all the same: the batch knows a bridge is there.
       EXPECT_TRUE(WaitUntil([&] { return !Exists(board.Work("UPBR1.REQ")); }, 1000));
       // The wait is longer than usual because three failed starts, with the pauses after them,
       // come before the run.
       EXPECT_EQ(board.TakeResult(1, 8000), "SET UPEXIT=3\r\n") << bridge.Log();
       long cpu = CpuTicks(traced) - cpu_before;
       // Half a second's worth of ticks: 50 where the clock has 100 a second. A bridge that
       // retried without pausing would use far more in that time.
       EXPECT_LT(cpu, sysconf(_SC_CLK_TCK) / 2) << "ticks of CPU over about 3 s: " << cpu;
       std::string log = bridge.Log();
       // Three starts fail but the log tells of it once, and once more when starts work again.
       EXPECT_EQ(Count(log, "cannot start a run (fork: Resource temporarily unavailable)"), 1u)
           << log;
       EXPECT_EQ(Count(log, "runs start again"), 1u) << log;
       EXPECT_LT(Count(log, "\n"), 10u) << log;
       EXPECT_EQ(RunsLog(board), "start late\nend late\n");
     }},
    {"WorkRemovedEndsTheBridgeWithExitOne",
     [](Board& board, const std::string& stubs) {
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       // No request is pending, so the bridge has to notice the loss of its directory by itself.
       std::filesystem::remove_all(board.Path("SF/WORK"));
       EXPECT_EQ(bridge.Wait(3000), 1) << bridge.Log();
       EXPECT_EQ(Count(bridge.Log(), "the bridge stops (exit 1)"), 1u) << bridge.Log();
       EXPECT_NE(bridge.Log().find("/SF/WORK was removed"), std::string::npos) << bridge.Log();
     }},
    {"WorkMovedEndsTheBridgeWithExitOne",
     [](Board& board, const std::string& stubs) {
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       std::filesystem::rename(board.Path("SF/WORK"), board.Path("SF/WORK.OLD"));
       // A new directory takes the old path at once, so finding that WORK exists is not enough:
       // the bridge must see that it is no longer the directory it serves.
       std::filesystem::create_directories(board.Path("SF/WORK"));
       EXPECT_EQ(bridge.Wait(3000), 1) << bridge.Log();
       EXPECT_EQ(Count(bridge.Log(), "the bridge stops (exit 1)"), 1u) << bridge.Log();
       // Seen as the move itself, or as another directory in its place.
       std::string log = bridge.Log();
       EXPECT_TRUE(log.find("/SF/WORK was moved") != std::string::npos ||
                   log.find("/SF/WORK was replaced by another directory") != std::string::npos)
           << log;
     }},
    {"AFloodRunsAtMostTheLimitAtOnceInClaimOrder",
     [](Board& board, const std::string& stubs) {
       // The requests are written before the bridge starts, so all eight are waiting when it first
       // looks. Every node asks for its own number as exit code, which would show an answer given
       // to the wrong node.
       for (int node = 1; node <= 8; ++node)
         board.Request(node, "UPTALLY n" + std::to_string(node) + " 0.3 " + std::to_string(node));
       BridgeProcess bridge(board, stubs, {"UPBRIDGE_MAX_RUNS=2"});
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       // Every request is claimed at once, though only two run.
       EXPECT_TRUE(WaitUntil([&] { return !Exists(board.Work("UPBR8.REQ")); }, 1000));
       for (int node = 1; node <= 8; ++node)
         EXPECT_EQ(board.TakeResult(node), "SET UPEXIT=" + std::to_string(node) + "\r\n");
       std::string runs = RunsLog(board);
       // Exactly 2: more would break the limit, and fewer would mean that the bridge does not make
       // use of it.
       EXPECT_EQ(MostAtOnce(runs), 2) << runs;
       // In claim order: two starting together may log in either order,
       // but none starts before a node claimed two places ahead of it.
       for (int node = 3; node <= 8; ++node)
         EXPECT_LT(runs.find("start n" + std::to_string(node - 2) + "\n"),
                   runs.find("start n" + std::to_string(node) + "\n"))
             << runs;
       EXPECT_NE(bridge.Log().find("node 8: claimed; waits its turn (2 runs at once)"),
                 std::string::npos)
           << bridge.Log();
     }},
    {"NamesThatAreNotRegularFilesAreLoggedOnceAndNeverBlock",
     [](Board& board, const std::string& stubs) {
       // Nodes 1 to 4 each have one of the names the bridge needs for them taken by something
       // else, and node 5's request is itself a FIFO. Opening a FIFO in the ordinary way waits for
       // the other end, which would hold up the whole bridge.
       ASSERT_EQ(mkfifo(board.Work("UPBR1.TMP").c_str(), 0644), 0);
       ASSERT_EQ(mkfifo(board.Work("UPBR5.REQ").c_str(), 0644), 0);
       std::filesystem::create_directories(board.Work("UPBR2.BAT"));
       std::filesystem::create_directories(board.Work("UPBR3.RUN"));
       std::filesystem::create_directories(board.Work("UPBR4.TMP"));
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       for (int node = 1; node <= 4; ++node)
         board.Request(node, "UPTALLY no" + std::to_string(node));
       // An ordinary request among the others shows that the bridge gets past them.
       board.Request(6, "UPTALLY yes 0 6");
       EXPECT_EQ(board.TakeResult(6), "SET UPEXIT=6\r\n") << bridge.Log();
       Pause(500);  // more looks: each name is still logged once
       // Nothing ran that could not be answered; each batch goes on without a claim.
       EXPECT_EQ(RunsLog(board), "start yes\nend yes\n");
       for (int node = 1; node <= 4; ++node)
         EXPECT_TRUE(Exists(board.Work("UPBR" + std::to_string(node) + ".REQ")));
       std::string log = bridge.Log();
       for (const char* name : {"UPBR1.TMP", "UPBR2.BAT", "UPBR3.RUN", "UPBR4.TMP", "UPBR5.REQ"})
         EXPECT_EQ(Count(log, std::string("/SF/WORK/") + name + " is not a regular file"), 1u)
             << name << "\n"
             << log;
       // The short limit also shows that none of these names keeps the bridge from stopping.
       EXPECT_EQ(bridge.Stop(SIGTERM, 3000), 0) << bridge.Log();
     }},
    {"NodeNamesOutsideTheRangeAreLoggedOnce",
     [](Board& board, const std::string& stubs) {
       // Below the range, a leading zero, not a number, and above the range. The request inside is
       // a good one, so the name alone keeps it from running.
       for (const char* name : {"UPBR0.REQ", "UPBR01.REQ", "UPBRA.REQ", "UPBR10000.REQ"})
         WriteFileBytes(board.Work(name), "UPTALLY odd 0 0\r\n");
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       board.Request(1, "UPTALLY even 0 0");
       EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=0\r\n");
       Pause(500);
       EXPECT_EQ(RunsLog(board), "start even\nend even\n");
       for (const char* name : {"UPBR0.REQ", "UPBR01.REQ", "UPBRA.REQ", "UPBR10000.REQ"}) {
         EXPECT_TRUE(Exists(board.Work(name)));
         EXPECT_EQ(Count(bridge.Log(),
                         std::string("/SF/WORK/") + name + ": not a node number from 1 to 9999"),
                   1u)
             << bridge.Log();
       }
     }},
    {"ANameWithoutADriveBeforeItsColonIsTheHostsAndRefused",
     [](Board& board, const std::string& stubs) {
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       // The first argument has a backslash where a drive letter belongs, while the second is an
       // ordinary board name, so the refusal must point to argument 1.
       board.Request(1, "UPTALLY \\:\\ETC\\PASSWD C:\\SF\\X.BBS Y Y");
       EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=200\r\n");
       EXPECT_EQ(RunsLog(board), "");
       EXPECT_NE(bridge.Log().find("refused: argument 1 reaches outside the board's drives"),
                 std::string::npos)
           << bridge.Log();
     }},
    {"ALineEndBeforeItsWordsIsWaitedOn",
     [](Board& board, const std::string& stubs) {
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       std::string line = "UPTALLY late 0 4\r\n";
       // The line's length and end on the disk, its words still zeros.
       WriteFileBytes(board.Work("UPBR1.REQ"), std::string(line.size() - 2, '\0') + "\r\n");
       // Long enough for several looks, yet below the 3000 ms after which a request that is still
       // not whole is refused.
       Pause(1000);
       EXPECT_TRUE(Exists(board.Work("UPBR1.REQ")));
       // Opened without O_TRUNC and overwritten in place, so the file keeps its length and is at
       // no moment empty.
       int fd = open(board.Work("UPBR1.REQ").c_str(), O_WRONLY);
       ASSERT_EQ(pwrite(fd, line.data(), line.size(), 0), static_cast<ssize_t>(line.size()));
       close(fd);
       EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=4\r\n") << bridge.Log();
     }},
    {"AnEmptyRequestIsAnsweredTwoHundredWithinTheBound",
     [](Board& board, const std::string& stubs) {
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       Clock::time_point written = Clock::now();
       WriteFileBytes(board.Work("UPBR1.REQ"), "");  // the disk was full for its line
       EXPECT_EQ(board.TakeResult(1, 6000), "SET UPEXIT=200\r\n") << bridge.Log();
       // The bridge gives an unfinished request 3000 ms; the rest up to 4500 leaves room for the
       // time between its looks.
       EXPECT_LT(Clock::now() - written, std::chrono::milliseconds(4500));
       EXPECT_NE(bridge.Log().find("node 1: refused: not whole after 3000 ms: an empty file"),
                 std::string::npos)
           << bridge.Log();
       EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{});
     }},
    {"ALineOfTheLongestLengthIsTaken",
     [](Board& board, const std::string& stubs) {
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       // The 8 characters of "UPTALLY " and 1016 times L make 1024 in all, the longest line taken.
       // Node 2's line is one character longer and is refused.
       std::string longest = "UPTALLY " + std::string(1024 - 8, 'L');
       board.Request(1, longest);
       EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=0\r\n") << bridge.Log();
       board.Request(2, longest + "L");
       EXPECT_EQ(board.TakeResult(2), "SET UPEXIT=200\r\n") << bridge.Log();
       EXPECT_EQ(RunsLog(board).find("start L"), 0u);
     }},
    {"AnOldAnswerGoesWhenTheNodesNextRequestIsClaimed",
     [](Board& board, const std::string& stubs) {
       // Written before the bridge starts, so it is an answer this bridge did not give.
       WriteFileBytes(board.Work("UPBR1.BAT"), "SET UPEXIT=9\r\n");  // a batch never took it
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       board.Request(1, "UPTALLY slow 1 3");
       // The claim file is the signal that the old answer must be gone already. The run lasts 1 s,
       // which leaves time to look before the new answer comes.
       ASSERT_TRUE(WaitUntil([&] { return Exists(board.Work("UPBR1.RUN")); })) << bridge.Log();
       // While the run goes on, the batch must not find the old answer.
       EXPECT_FALSE(Exists(board.ResultName(1)));
       EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=3\r\n");
     }},
    {"AFreshAnswerBeingReadHoldsOffTheNodesNextClaim",
     [](Board& board, const std::string& stubs) {
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       board.Request(1, "UPTALLY first 0 3");
       // AwaitResult leaves the file in place, where TakeResult would delete it, so the answer
       // stays unread as far as the bridge can tell.
       ASSERT_EQ(board.AwaitResult(1), "SET UPEXIT=3\r\n");
       // A second batch of the number writes before the first has read its answer.
       board.Request(1, "UPTALLY second 0 4");
       Pause(500);
       // Claiming the second request now would remove or replace an answer the first batch still
       // needs, so both files have to stay as they are.
       EXPECT_EQ(board.ResultNow(1), "SET UPEXIT=3\r\n");
       EXPECT_TRUE(Exists(board.Work("UPBR1.REQ")));
       unlink(board.ResultName(1).c_str());  // read: now the claim comes
       EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=4\r\n") << bridge.Log();
     }},
    {"AStopRunsTheClaimsWaitingTheirTurnFirst",
     [](Board& board, const std::string& stubs) {
       BridgeProcess bridge(board, stubs, {"UPBRIDGE_MAX_RUNS=1"});
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       board.Request(1, "UPTALLY one 0.5 1");
       board.Request(2, "UPTALLY two 0 2");
       // With a limit of 1 the second request is claimed while the first still runs, so its .RUN
       // file means a claim waiting its turn and not a program at work.
       ASSERT_TRUE(WaitUntil([&] { return Exists(board.Work("UPBR2.RUN")); })) << bridge.Log();
       // A claim is a promise to answer: on SIGTERM the bridge finishes run one and then starts
       // run two before it exits with 0.
       EXPECT_EQ(bridge.Stop(SIGTERM, 5000), 0) << bridge.Log();
       EXPECT_EQ(ReadFileBytes(board.ResultName(1)), "SET UPEXIT=1\r\n");
       EXPECT_EQ(ReadFileBytes(board.ResultName(2)), "SET UPEXIT=2\r\n");
       EXPECT_EQ(RunsLog(board), "start one\nend one\nstart two\nend two\n");
     }},
    {"TheAnswerAppearsOnlyByARename",
     [](Board& board, const std::string& stubs) {
       // The watch is set before the bridge starts, so no event of the answer's name can be
       // missed. It does not block, which lets the reading loop below end once the queue is empty.
       int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
       ASSERT_GE(inotify_add_watch(watch, board.Path("SF/WORK").c_str(),
                                   IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO),
                 0);
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       board.Request(1, "UPTALLY whole 0 5");
       EXPECT_EQ(board.AwaitResult(1), "SET UPEXIT=5\r\n");
       std::string events;
       // The bytes are read as inotify_event records, so the buffer needs their alignment.
       alignas(inotify_event) char buffer[8192];
       ssize_t n;
       while ((n = read(watch, buffer, sizeof buffer)) > 0) {
         for (char* p = buffer; p < buffer + n;) {
           const auto* event = reinterpret_cast<const inotify_event*>(p);
           if (event->len > 0 && std::string(event->name) == "UPBR1.BAT")
             events += event->mask & IN_MOVED_TO ? "moved-to " : "written ";
           // Records differ in length: a fixed header, then len bytes of name with its padding.
           p += sizeof(inotify_event) + event->len;
         }
       }
       close(watch);
       // A single rename and no create, write or close under the name, so a batch that sees the
       // file finds it whole.
       EXPECT_EQ(events, "moved-to ");
     }},
    {"ASecondRequestOfARunningNodeIsNeverTaken",
     [](Board& board, const std::string& stubs) {
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       board.Request(1, "UPTALLY first 0.6 5");
       ASSERT_TRUE(WaitUntil([&] { return Exists(board.Work("UPBR1.RUN")); }));
       // This request comes during the run, unlike in the row on fresh answers, where the run was
       // over and the request was claimed later.
       board.Request(1, "UPTALLY second 0 6");
       EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=5\r\n") << bridge.Log();
       Pause(500);  // more looks, the node free again: still not taken
       // The answer has been taken and the node is idle, yet the request stays where it is until
       // its own batch removes it.
       EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{"UPBR1.REQ"});
       unlink(board.Work("UPBR1.REQ").c_str());  // its batch gives up
       board.Request(1, "UPTALLY third 0 7");
       EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=7\r\n") << bridge.Log();
       EXPECT_EQ(RunsLog(board), "start first\nend first\nstart third\nend third\n");
       EXPECT_EQ(Count(bridge.Log(), "node 1: UPBR1.REQ came while the node's run is in progress"),
                 1u)
           << bridge.Log();
     }},
    {"TheReportReachesTheLogWhileTheRunGoesOn",
     [](Board& board, const std::string& stubs) {
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       // The run lasts 1.5 s and the line must be in the log within 1 s, so a report passed on
       // only at the end would come too late.
       board.Request(1, "UPTALLY locked 1.5 0");
       EXPECT_TRUE(WaitUntil(
           [&] { return bridge.Log().find("node 1: | begun locked\n") != std::string::npos; },
           1000))
           << bridge.Log();
       EXPECT_FALSE(Exists(board.ResultName(1)));
       EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=0\r\n");
     }},
    {"TheSlowLookIsNotPutOffByEvents",
     [](Board& board, const std::string& stubs) {
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       // The board writes its own files all the while.
       std::atomic<bool> done = false;
       // With an event every 20 ms, a bridge that began its waiting time anew at each event would
       // not get to its slow look.
       std::thread board_files([&] {
         while (!done) {
           WriteFileBytes(board.Work("SFWHOSON.DAT"), "\x02\x00");
           Pause(20);
         }
       });
       // A request whose line end comes with no event the bridge watches
       // (a write, no close): only a look finds it whole.
       int fd = open(board.Work("UPBR1.REQ").c_str(), O_WRONLY | O_CREAT, 0644);
       // The 16 bytes are the request without its line end. The descriptor stays open until the
       // answer has come, so no close reports the file either.
       ASSERT_EQ(write(fd, "UPTALLY look 0 2", 16), 16);
       Pause(300);
       // Taken before the line end is written, so the time measured includes the whole wait for
       // the next look.
       Clock::time_point ended = Clock::now();
       ASSERT_EQ(write(fd, "\r\n", 2), 2);
       EXPECT_EQ(board.AwaitResult(1, 5000), "SET UPEXIT=2\r\n") << bridge.Log();
       EXPECT_LT(Clock::now() - ended, std::chrono::milliseconds(1500));
       close(fd);
       done = true;
       board_files.join();
     }},
    {"AFullDiskKeepsTheClaimUntilTheAnswerCanBeWritten",
     [](Board& board, const std::string& stubs) {
       if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
       // The bridge is started after this and inherits the new mount namespace. Making the mounts
       // private next keeps the tmpfs from spreading to the rest of the system, so both steps must
       // come before the mount.
       ASSERT_EQ(unshare(CLONE_NEWNS), 0);
       ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
       ASSERT_EQ(mount("tmpfs", board.Path("SF/WORK").c_str(), "tmpfs", 0, "size=64k"), 0);
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       WriteFileBytes(board.Work("UPBR1.REQ"), "UPTALLY full 0.5 5\r\n");
       // The claim must be made before the space is taken, so that the answer is what meets the
       // full disk.
       ASSERT_TRUE(WaitUntil([&] { return Exists(board.Work("UPBR1.RUN")); })) << bridge.Log();
       std::string filler = board.Work("FILLER");
       {
         std::ofstream out(filler, std::ios::binary);
         std::string block(4096, 'x');
         // Writes until the tmpfs refuses a block; leaving the scope closes the file, which goes
         // on holding the space.
         while (out.write(block.data(), block.size())) {
         }
       }
       Pause(2500);  // the run is over; its answer finds no room
       EXPECT_FALSE(Exists(board.ResultName(1)));
       EXPECT_TRUE(Exists(board.Work("UPBR1.RUN")));  // the batch keeps waiting
       // Deleting the filler frees the space, and the bridge must now deliver the exit code it has
       // kept since the run ended, without running the program again.
       unlink(filler.c_str());
       EXPECT_EQ(board.TakeResult(1, 3000), "SET UPEXIT=5\r\n") << bridge.Log();
       EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{});
       std::string log = bridge.Log();
       // The bridge may try several times while the disk is full, but it says so once.
       EXPECT_EQ(Count(log, "UPBR1.TMP: No space left on device; the claim stays"), 1u) << log;
       EXPECT_EQ(Count(log, "node 1: answered 5 now that there is room"), 1u) << log;
       // Detached lazily, because the bridge is still running and has the directory in use.
       umount2(board.Path("SF/WORK").c_str(), MNT_DETACH);
     }},
};

// googletest finds this by the type's namespace and prints the name; without it a failing row
// would be shown as raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class BridgeFault : public testing::TestWithParam<Row> {};

TEST_P(BridgeFault, Row) {
  Board board;
  std::string stubs = board.Path("stubs");
  WriteStubPrograms(stubs);
  // An ASSERT or a skip inside a row returns from its lambda and not from this test, so nothing
  // that relies on the row's success may follow the call.
  GetParam().run(board, stubs);
}

INSTANTIATE_TEST_SUITE_P(Table, BridgeFault, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& row) { return row.param.name; });

}  // namespace
}  // namespace bridge_test
