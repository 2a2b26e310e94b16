// The real bridge as a long-running service on a temporary board, meeting
// what an unattended host meets: no process to be had, WORK taken away,
// more requests than runs, a stop with claims waiting, a board busy with
// its own files, a full disk.  One row each, each ends within seconds;
// stand-in programs of known length do the runs.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <atomic>

#include "tests/upbridge/bridge_fixture.h"

namespace bridge_test {
namespace {

using Clock = std::chrono::steady_clock;

// How long the bridge tries an answer on a full disk.
constexpr int kAnswerBoundMs = 5000;

// A run whose answer finds WORK full; `wrapper` runs the bridge.
void FullDiskForTheAnswer(Board& board, const std::string& stubs,
                          const std::vector<std::string>& wrapper) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  if (!wrapper.empty() && !HaveStrace()) GTEST_SKIP() << "no strace";
  ASSERT_EQ(unshare(CLONE_NEWNS), 0);
  ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  ASSERT_EQ(mount("tmpfs", board.Path("SF/WORK").c_str(), "tmpfs", 0, "size=64k"), 0);
  BridgeProcess bridge(board, stubs, {}, wrapper);
  ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
  WriteFileBytes(board.Work("UPBR1.REQ"), "UPTALLY full 0.5 5\r\n");
  ASSERT_TRUE(WaitUntil([&] { return Exists(board.Work("UPBR1.RUN")); })) << bridge.Log();
  std::string filler = board.Work("FILLER");
  {
    std::ofstream out(filler, std::ios::binary);
    std::string block(4096, 'x');
    while (out.write(block.data(), block.size())) {
    }
  }
  ASSERT_TRUE(WaitUntil([&] { return RunsLog(board) == "start full\nend full\n"; }))
      << bridge.Log();
  Clock::time_point ended = Clock::now();
  // The batch's look: an answer, or its claim given back.
  ASSERT_TRUE(WaitUntil([&] { return !Exists(board.Work("UPBR1.RUN")); }, kAnswerBoundMs + 10000))
      << bridge.Log();
  double waited = std::chrono::duration<double>(Clock::now() - ended).count();
  std::string log = bridge.Log();
  EXPECT_EQ(Count(log, "UPBR1.TMP: No space left on device"), wrapper.empty() ? 0u : 1u) << log;
  if (wrapper.empty()) {
    EXPECT_EQ(board.TakeResult(1, 0), "SET UPEXIT=5\r\n") << log;
    EXPECT_LT(waited, 2.0);
    EXPECT_EQ(Count(log,
                    "node 1: no room for a new file in WORK: answered 5 in the claim's own "
                    "file"),
              1u)
        << log;
  } else {
    EXPECT_FALSE(Exists(board.ResultName(1)));
    EXPECT_TRUE(Exists(board.Work("UPBR1.TMP")));  // the batch reads it as 215, and deletes it
    EXPECT_GE(waited, kAnswerBoundMs / 1000.0 - 1.5);
    EXPECT_EQ(Count(log,
                    "node 1: no room for the answer 5 in 5 s: the claim is given back as "
                    "UPBR1.TMP, so the batch ends 215"),
              1u)
        << log;
    unlink(board.Work("UPBR1.TMP").c_str());
  }
  unlink(filler.c_str());
  EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{});
  umount2(board.Path("SF/WORK").c_str(), MNT_DETACH);
}

const Row kRows[] = {
    {"ForkFailingWaitsBeforeTheNextTryAndThenRuns",
     [](Board& board, const std::string& stubs) {
       if (!HaveStrace()) GTEST_SKIP() << "strace cannot trace here";
       // The first three starts fail, as under `prlimit --nproc=1`.
       BridgeProcess bridge(board, stubs, {}, StraceFault({}, "clone", "1..3", "error=EAGAIN"));
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       pid_t traced = TracedChild(bridge.pid());
       long cpu_before = CpuTicks(traced);
       board.Request(1, "UPTALLY late 0 3");
       // Claimed at once all the same: the batch knows a bridge is there.
       EXPECT_TRUE(WaitUntil([&] { return !Exists(board.Work("UPBR1.REQ")); }, 1000));
       EXPECT_EQ(board.TakeResult(1, 8000), "SET UPEXIT=3\r\n") << bridge.Log();
       long cpu = CpuTicks(traced) - cpu_before;
       EXPECT_LT(cpu, sysconf(_SC_CLK_TCK) / 2) << "ticks of CPU over about 3 s: " << cpu;
       std::string log = bridge.Log();
       EXPECT_EQ(Count(log, "cannot start a run (fork: Resource temporarily unavailable)"), 1u)
           << log;
       EXPECT_EQ(Count(log, "runs start again"), 1u) << log;
       // strace counts per process: the run's own start of the program
       // fails three times too, and is tried again the same way.
       EXPECT_EQ(Count(log, "(fork: Resource temporarily unavailable); trying again every 1000 ms"),
                 1u)
           << log;
       EXPECT_LT(Count(log, "\n"), 10u) << log;
       EXPECT_EQ(RunsLog(board), "start late\nend late\n");
     }},
    {"ForkFailingForGoodIsAnsweredTwoHundredOneAfterTheBound",
     [](Board& board, const std::string& stubs) {
       if (!HaveStrace()) GTEST_SKIP() << "strace cannot trace here";
       BridgeProcess bridge(board, stubs, {}, StraceFault({}, "clone", "1+", "error=EAGAIN"));
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       pid_t traced = TracedChild(bridge.pid());
       long cpu_before = CpuTicks(traced);
       Clock::time_point asked = Clock::now();
       board.Request(1, "UPTALLY never 0 3");
       EXPECT_EQ(board.TakeResult(1, 15000), "SET UPEXIT=201\r\n") << bridge.Log();
       EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(12500));
       long cpu = CpuTicks(traced) - cpu_before;
       EXPECT_LT(cpu, sysconf(_SC_CLK_TCK) / 2) << "ticks of CPU over about 10 s: " << cpu;
       std::string log = bridge.Log();
       EXPECT_EQ(Count(log, "cannot start a run"), 1u) << log;
       EXPECT_EQ(Count(log, "node 1: no run could be started for 10 s: answered 201"), 1u) << log;
       EXPECT_LT(Count(log, "\n"), 6u) << log;
       EXPECT_EQ(RunsLog(board), "");
     }},
    {"WorkRemovedEndsTheBridgeWithExitOne",
     [](Board& board, const std::string& stubs) {
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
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
       std::filesystem::create_directories(board.Path("SF/WORK"));
       EXPECT_EQ(bridge.Wait(3000), 1) << bridge.Log();
       EXPECT_EQ(Count(bridge.Log(), "the bridge stops (exit 1)"), 1u) << bridge.Log();
       // Seen as the move itself, as no WORK in the moment before the new
       // one is made, or as another directory in its place.
       std::string log = bridge.Log();
       EXPECT_TRUE(log.find("/SF/WORK was moved") != std::string::npos ||
                   log.find("/SF/WORK was removed or moved") != std::string::npos ||
                   log.find("/SF/WORK was replaced by another directory") != std::string::npos)
           << log;
     }},
    {"AFailedPollEndsTheBridgeWithExitOne",
     [](Board& board, const std::string& stubs) {
       if (!HaveStrace()) GTEST_SKIP() << "strace cannot trace here";
       BridgeProcess bridge(board, stubs, {}, StraceFault({}, "poll", 3, "error=ENOMEM"));
       EXPECT_EQ(bridge.Wait(3000), 1) << bridge.Log();
       EXPECT_EQ(Count(bridge.Log(), "poll: Cannot allocate memory; the bridge stops"), 1u)
           << bridge.Log();
       EXPECT_FALSE(Exists(board.Work("UPBRIDGE.ON")));
     }},
    {"AFloodRunsAtMostTheLimitAtOnceInClaimOrder",
     [](Board& board, const std::string& stubs) {
       for (int node = 1; node <= 8; ++node)
         board.Request(node, "UPTALLY n" + std::to_string(node) + " 0.3 " + std::to_string(node));
       BridgeProcess bridge(board, stubs, {"UPBRIDGE_MAX_RUNS=2"});
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       // Every request is claimed at once, though only two run.
       EXPECT_TRUE(WaitUntil([&] { return !Exists(board.Work("UPBR8.REQ")); }, 1000));
       for (int node = 1; node <= 8; ++node)
         EXPECT_EQ(board.TakeResult(node), "SET UPEXIT=" + std::to_string(node) + "\r\n");
       std::string runs = RunsLog(board);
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
    {"AStopRunsTheClaimsWaitingTheirTurnFirst",
     [](Board& board, const std::string& stubs) {
       BridgeProcess bridge(board, stubs, {"UPBRIDGE_MAX_RUNS=1"});
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       board.Request(1, "UPTALLY one 0.5 1");
       board.Request(2, "UPTALLY two 0 2");
       ASSERT_TRUE(WaitUntil([&] { return Exists(board.Work("UPBR2.RUN")); })) << bridge.Log();
       EXPECT_EQ(bridge.Stop(SIGTERM, 5000), 0) << bridge.Log();
       EXPECT_EQ(ReadFileBytes(board.ResultName(1)), "SET UPEXIT=1\r\n");
       EXPECT_EQ(ReadFileBytes(board.ResultName(2)), "SET UPEXIT=2\r\n");
       EXPECT_EQ(RunsLog(board), "start one\nend one\nstart two\nend two\n");
     }},
    {"AClaimWaitingItsTurnWhenTheBridgeIsKilledIsAnsweredAfterTheRestart",
     [](Board& board, const std::string& stubs) {
       {
         BridgeProcess first(board, stubs, {"UPBRIDGE_MAX_RUNS=1"});
         ASSERT_TRUE(first.AwaitServing()) << first.Log();
         board.Request(1, "UPTALLY long 5 1");
         board.Request(2, "UPTALLY queued 0 2");
         ASSERT_TRUE(WaitUntil([&] { return Exists(board.Work("UPBR2.RUN")); })) << first.Log();
         ASSERT_TRUE(WaitUntil([&] { return RunsLog(board) == "start long\n"; }));
         first.Kill(true);
       }
       BridgeProcess second(board, stubs);
       EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=202\r\n") << second.Log();
       EXPECT_EQ(board.TakeResult(2), "SET UPEXIT=202\r\n") << second.Log();
       EXPECT_EQ(RunsLog(board), "start long\n");  // the waiting claim never ran
       EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{});
     }},
    {"TheReportReachesTheLogWhileTheRunGoesOn",
     [](Board& board, const std::string& stubs) {
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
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
       std::thread board_files([&] {
         while (!done) {
           WriteFileBytes(board.Work("SFWHOSON.DAT"), "\x02\x00");
           Pause(20);
         }
       });
       // A request whose line end comes with no event the bridge watches
       // (a write, no close): only a look finds it whole.
       int fd = open(board.Work("UPBR1.REQ").c_str(), O_WRONLY | O_CREAT, 0644);
       ASSERT_EQ(write(fd, "UPTALLY look 0 2", 16), 16);
       Pause(300);
       Clock::time_point ended = Clock::now();
       ASSERT_EQ(write(fd, "\r\n", 2), 2);
       EXPECT_EQ(board.AwaitResult(1, 5000), "SET UPEXIT=2\r\n") << bridge.Log();
       EXPECT_LT(Clock::now() - ended, std::chrono::milliseconds(1500));
       close(fd);
       done = true;
       board_files.join();
     }},
    // With no room for a new file, the answer is written into the claim's
    // own file, whose space it has: the batch has its code at once.
    {"AFullDiskGetsItsAnswerInTheClaimsOwnFile",
     [](Board& board, const std::string& stubs) { FullDiskForTheAnswer(board, stubs, {}); }},
    // Where that fails too (a file system that writes every change anew),
    // the batch is let go after the bound with 215: the claim comes back.
    {"AnAnswerThatFindsNoRoomLetsTheBatchGoAfterItsBound",
     [](Board& board, const std::string& stubs) {
       FullDiskForTheAnswer(board, stubs, StraceFault({}, "pwrite64", "1+", "error=ENOSPC"));
     }},
};

class BridgeService : public testing::TestWithParam<Row> {};

TEST_P(BridgeService, Row) { RunRow(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Table, BridgeService, testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace bridge_test
