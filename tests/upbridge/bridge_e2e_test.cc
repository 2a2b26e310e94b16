// upbridge as a board uses it: the real bridge on a temporary board, the
// batch's side played by the test (a request renamed into WORK, the answer
// read and deleted), with the real programs or stand-ins of known length.
#include <gtest/gtest.h>

#include "tests/upbridge/bridge_fixture.h"
#include "tests/upbridge/stopped_runs.h"

namespace bridge_test {
namespace {

// The program name is upper case here and lower case in kMissingLog, so the two together also show
// that the bridge takes either.
const std::string kSession = "UPTALLY C:\\BIMODEM\\BIMODEM.LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y";
const std::string kMissingLog = "uptally C:\\BIMODEM\\NONE.LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y";

TEST(BridgeRuns, AnswersEachRequestWithTheProgramsExitCodeAndTheSameFilesAsADirectRun) {
  // Both boards start alike and the twin's programs run without a bridge, so a difference at the
  // end comes from the way they were run.
  Board board, twin;
  LayOutSession(board);
  LayOutSession(twin);
  BridgeProcess bridge(board);
  ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();

  board.Request(1, kSession);
  EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=0\r\n") << bridge.Log();
  board.Request(1, "UPCREDIT");
  EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=0\r\n") << bridge.Log();
  // This run has no counterpart on the twin, so the comparison of the two boards also requires
  // that the failed run changed none of the files compared.
  board.Request(1, kMissingLog);
  EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=1\r\n") << bridge.Log();

  RunDirectly(twin, "uptally",
              {"C:\\BIMODEM\\BIMODEM.LOG", "C:\\SF\\GAMES\\SFFILES.BBS", "Y", "Y"});
  RunDirectly(twin, "upcredit", {});
  std::map<std::string, std::string> served = BoardFiles(board), direct = BoardFiles(twin);
  EXPECT_EQ(served, direct);
  // The run did what a session asks for: two listing lines, the credit in
  // and the credit file emptied.
  EXPECT_EQ(std::count(served["SF/GAMES/SFFILES.BBS"].begin(), served["SF/GAMES/SFFILES.BBS"].end(),
                       '\n'),
            3);
  // The starting totals are rebuilt with the record builders, since the user file on the board has
  // already been updated by the time it is read here.
  Totals before = TotalsOf(UsersFileOf(NumberedUsers(3)), 2);
  EXPECT_EQ(TotalsOf(served["SF/WORK/SFUSERS.DAT"], 2), (Totals{before.files + 2, before.kb + 14}));
  EXPECT_EQ(served["SF/WORK/UPTALLY.DAT"], "");
  EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{});

  std::string log = bridge.Log();
  // The log names the program in lower case although the request was written as UPTALLY.
  EXPECT_NE(
      log.find("node 1: uptally C:\\BIMODEM\\BIMODEM.LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y: exit 0"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("node 1: upcredit: exit 0"), std::string::npos) << log;
  // The report comes into the log a line at a time, before the exit.
  EXPECT_NE(log.find("node 1: | Could not find C:\\BIMODEM\\NONE.LOG\n"), std::string::npos) << log;
  // A report line that is absent gives npos, the largest size_t, so the comparison fails in that
  // case too.
  EXPECT_LT(log.find("node 1: | Halting!!!\n"),
            log.find("NONE.LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y: exit 1\n"))
      << log;
  EXPECT_EQ(bridge.Stop(), 0);
  EXPECT_FALSE(Exists(board.Work("UPBRIDGE.ON")));
}

TEST(BridgeRuns, ARunWaitingForALockSaysSoInTheLogWhileItWaits) {
  Board board;
  LayOutSession(board);
  BridgeProcess bridge(board);
  ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
  {
    // The lock is held to the end of this block. The answer is therefore taken after the block,
    // when the run can go on; taking it inside would wait for a run that cannot finish.
    HeldLock node_two(board.Path("SF/GAMES/SFFILES.BBS"));  // another node's run
    board.Request(1, kSession);
    EXPECT_TRUE(WaitUntil(
        [&] {
          return bridge.Log().find(
                     "node 1: | Waiting for C:\\SF\\GAMES\\SFFILES.BBS, in use by "
                     "another run\n") != std::string::npos;
        },
        5000))
        << bridge.Log();
    EXPECT_FALSE(Exists(board.ResultName(1)));
    EXPECT_TRUE(Exists(board.Work("UPBR1.RUN")));  // the batch keeps waiting
  }
  EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=0\r\n") << bridge.Log();
}

TEST(BridgeRuns, RefusesWhatIsNotARequestAndSaysWhatCouldNotStartOrWasKilled) {
  Board board;
  std::string stubs = board.Path("stubs");
  WriteStubPrograms(stubs);
  {
    BridgeProcess bridge(board, stubs);
    ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
    // A line that names neither program and a line with no words at all both get 200, and neither
    // reaches a program: RUNS.LOG, checked below, has no trace of nodes 3 and 4.
    board.Request(3, "SH -c touch C:\\PWNED");
    EXPECT_EQ(board.TakeResult(3), "SET UPEXIT=200\r\n");
    board.Request(4, "");
    EXPECT_EQ(board.TakeResult(4), "SET UPEXIT=200\r\n");
    // Incomplete: no line end yet, so it waits; the end completes it.
    WriteFileBytes(board.Work("UPBR5.REQ"), "UPTALLY five 0 9");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));  // two looks of the slow poll
    // The request still has its .REQ name, so it has not been claimed, and it has not been refused
    // either.
    EXPECT_TRUE(Exists(board.Work("UPBR5.REQ")));
    EXPECT_FALSE(Exists(board.ResultName(5)));
    WriteFileBytes(board.Work("UPBR5.REQ"), "UPTALLY five 0 9\r\n");
    EXPECT_EQ(board.TakeResult(5), "SET UPEXIT=9\r\n");
    board.Request(6, "UPTALLY six 0 KILL");
    EXPECT_EQ(board.TakeResult(6), "SET UPEXIT=203\r\n");
    // A second bridge on the same board stops at once.
    BridgeProcess second(board, stubs);
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(second.Log().find("another upbridge already serves this board"), std::string::npos);
    // The second bridge must leave the presence file alone when it gives up, because the first one
    // is still serving under it.
    EXPECT_TRUE(Exists(board.Work("UPBRIDGE.ON")));
    EXPECT_EQ(bridge.Stop(SIGINT), 0);
    EXPECT_NE(
        bridge.Log().find("refused: the request names neither uptally nor upcredit: SH -c touch"),
        std::string::npos)
        << bridge.Log();
    EXPECT_NE(bridge.Log().find("node 6: | [ended by signal: Killed]\n"), std::string::npos)
        << bridge.Log();
    EXPECT_NE(bridge.Log().find("node 6: uptally six 0 KILL: exit 203\n"), std::string::npos)
        << bridge.Log();
  }
  // Run six has a start and no end because it was killed. Run five appears once, although its
  // request was looked at while incomplete.
  EXPECT_EQ(RunsLog(board), "start five\nend five\nstart six\n");
  EXPECT_FALSE(Exists(board.Path("PWNED")));

  // The directory does not exist, yet the bridge comes up and serves. The failure shows when a
  // program is to be started, and is answered with 201.
  BridgeProcess missing(board, board.Path("no-such-dir"));
  ASSERT_TRUE(missing.AwaitServing());
  board.Request(1, "UPCREDIT");
  EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=201\r\n");
  EXPECT_NE(
      missing.Log().find("cannot start " + board.Path("no-such-dir") + "/upcredit: No such file"),
      std::string::npos)
      << missing.Log();
}

TEST(BridgeRuns, ARelativeProgramsDirectoryIsTheOneWhereTheBridgeStarted) {
  Board board;
  WriteStubPrograms(board.Path("stubs"));
  std::filesystem::path test_dir = std::filesystem::current_path();
  // The working directory is changed just around the construction, so that the bridge inherits the
  // board's root while the test goes on from its own directory.
  std::filesystem::current_path(board.root.path());
  BridgeProcess bridge(board, "stubs");
  std::filesystem::current_path(test_dir);
  ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
  board.Request(1, "UPTALLY rel 0 4");
  EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=4\r\n") << bridge.Log();
  // The log shows the resolved path, and the temporary directory may lie behind a symbolic link,
  // so the expected path is resolved as well.
  std::string stubs = std::filesystem::canonical(board.Path("stubs")).string();
  EXPECT_NE(bridge.Log().find("programs from " + stubs + ", at most 4 runs at once\n"),
            std::string::npos)
      << bridge.Log();
}

TEST(BridgeRuns, ClaimsOnAFileSystemWithoutNoReplaceRenames) {
  if (!HaveStrace()) GTEST_SKIP() << "strace cannot trace here";
  Board board;
  std::string stubs = board.Path("stubs");
  WriteStubPrograms(stubs);
  // As on an NFS or SMB mount: renameat2 with RENAME_NOREPLACE fails.
  BridgeProcess bridge(board, stubs, {}, StraceFault({}, "renameat2", "1+", "error=EINVAL"));
  ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
  board.Request(1, "UPTALLY nfs 0 5");
  EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=5\r\n") << bridge.Log();
  // One start and one end: the other way of claiming takes the request exactly once.
  EXPECT_EQ(RunsLog(board), "start nfs\nend nfs\n");
}

TEST(BridgeRuns, RunsTwoNodesAtOnce) {
  Board board;
  std::string stubs = board.Path("stubs");
  WriteStubPrograms(stubs);
  BridgeProcess bridge(board, stubs);
  ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();

  board.Request(1, "UPTALLY one 0.8 3");
  board.Request(2, "upcredit two 0.8 4");
  EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=3\r\n");
  EXPECT_EQ(board.TakeResult(2), "SET UPEXIT=4\r\n");
  std::string runs = RunsLog(board);  // both started before either ended
  EXPECT_TRUE(runs == "start one\nstart two\nend one\nend two\n" ||
              runs == "start two\nstart one\nend two\nend one\n" ||
              runs == "start one\nstart two\nend two\nend one\n" ||
              runs == "start two\nstart one\nend one\nend two\n")
      << runs;
}

// A restart (stop, start): the run under way answers, and a request the
// stopping bridge did not take waits for the next one, so the batch that
// waits on it rides the restart out.
TEST(BridgeStops, OnSigtermLetsTheRunFinishAndLeavesTheUntakenRequestsToTheNextBridge) {
  Board board;
  std::string stubs = board.Path("stubs");
  WriteStubPrograms(stubs);
  BridgeProcess bridge(board, stubs);
  ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
  board.Request(1, "UPTALLY long 1 6");
  ASSERT_TRUE(WaitUntil([&] { return RunsLog(board) == "start long\n"; }));
  kill(bridge.pid(), SIGTERM);
  // The request comes once the bridge has taken the signal, not merely
  // after a pause in which a look at WORK might still be under way.
  ASSERT_TRUE(WaitUntil([&] { return bridge.Log().find("stopping on") != std::string::npos; }))
      << bridge.Log();
  board.Request(2, "UPTALLY late 0 3");
  EXPECT_TRUE(Exists(board.Work("UPBRIDGE.ON")));  // a batch waiting keeps waiting
  EXPECT_EQ(bridge.Wait(), 0) << bridge.Log();
  EXPECT_EQ(ReadFileBytes(board.ResultName(1)), "SET UPEXIT=6\r\n");
  EXPECT_EQ(RunsLog(board), "start long\nend long\n");
  EXPECT_FALSE(Exists(board.Work("UPBRIDGE.ON")));
  EXPECT_EQ(board.ProtocolFiles(), (std::vector<std::string>{"UPBR1.BAT", "UPBR2.REQ"}));
  EXPECT_NE(bridge.Log().find("node 2: left for the next bridge: UPTALLY late 0 3"),
            std::string::npos)
      << bridge.Log();
  unlink(board.ResultName(1).c_str());  // node 1's batch took its answer

  BridgeProcess next(board, stubs);
  EXPECT_EQ(board.TakeResult(2), "SET UPEXIT=3\r\n") << next.Log();
  EXPECT_EQ(RunsLog(board), "start long\nend long\nstart late\nend late\n");
  EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{});
}

TEST(BridgeStops, KilledAloneItsRunStillFinishesAndTheRestartedBridgeWaitsForIt) {
  Board board;
  std::string stubs = board.Path("stubs");
  WriteStubPrograms(stubs);
  BridgeProcess first(board, stubs);
  ASSERT_TRUE(first.AwaitServing()) << first.Log();
  board.Request(1, "UPTALLY cut 1 7");
  ASSERT_TRUE(WaitUntil([&] { return RunsLog(board) == "start cut\n"; }));
  // With false the bridge dies by itself and its run lives on; the next test passes true, which
  // takes the run down as well.
  first.Kill(false);
  EXPECT_TRUE(Exists(board.Work("UPBRIDGE.ON")));  // left behind, unlocked

  BridgeProcess second(board, stubs);
  // The presence file of the first bridge is still there, so the second one's own log is what
  // tells that it has begun to serve.
  ASSERT_TRUE(WaitUntil([&] { return second.Log().find("serving") != std::string::npos; }));
  // 7 is the exit code of the run the first bridge started. The single start line below shows that
  // the second bridge waited for that run and did not repeat it.
  EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=7\r\n") << second.Log();
  EXPECT_EQ(RunsLog(board), "start cut\nend cut\n");
  board.Request(1, "UPTALLY next 0 0");
  EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=0\r\n") << second.Log();
  EXPECT_EQ(second.Log().find("cut off"), std::string::npos) << second.Log();
  EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{});
}

TEST(BridgeStops, KilledWithItsRunTheRestartedBridgeAnswersTheCutRun) {
  Board board;
  std::string stubs = board.Path("stubs");
  WriteStubPrograms(stubs);
  BridgeProcess first(board, stubs);
  ASSERT_TRUE(first.AwaitServing()) << first.Log();
  board.Request(1, "UPTALLY cut 1 7");
  board.Request(2, "UPTALLY waiting 0 0");
  ASSERT_TRUE(WaitUntil([&] { return RunsLog(board).find("start cut\n") != std::string::npos; }));
  ASSERT_EQ(board.TakeResult(2), "SET UPEXIT=0\r\n") << first.Log();
  first.Kill(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(RunsLog(board).find("end cut"), std::string::npos);  // the program went with its run
  EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{"UPBR1.RUN"});

  BridgeProcess second(board, stubs);
  EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=202\r\n") << second.Log();
  EXPECT_NE(second.Log().find(
                "node 1: the run of UPBR1.RUN was cut off when an earlier bridge was killed"),
            std::string::npos)
      << second.Log();
  EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{});
  board.Request(1, "UPTALLY again 0 0");
  EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=0\r\n") << second.Log();
}

// The run's process killed as it puts its answer in place leaves the
// answer in the claim, not yet renamed to the answer's name: the bridge
// puts that answer in place, once, and no 202 of its own.
TEST(BridgeStops, AClaimHoldingItsAnswerIsAnsweredOnceWithItsOwnCode) {
  Board board;
  std::string stubs = board.Path("stubs");
  WriteStubPrograms(stubs);
  WriteFileBytes(board.Work("UPBR1.RUN"), "SET UPEXIT=5\r\n");
  BridgeProcess bridge(board, stubs);
  ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
  EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=5\r\n") << bridge.Log();
  board.Request(1, "UPTALLY next 0 0");
  EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=0\r\n") << bridge.Log();
  std::string log = bridge.Log();
  EXPECT_EQ(Count(log,
                  "node 1: UPBR1.RUN holds the answer 5 of a run stopped before it put it "
                  "in place: put in place"),
            1u)
      << log;
  EXPECT_EQ(Count(log, "cut off"), 0u) << log;
  EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{});
}

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

// A held tally on the real bridge, with a stand-in uptally that records
// its log and the two settings it was given, and fails while SF/FAIL is
// there: the request runs with the session's caller and is recorded; a
// run that failed is finished by the next bridge, once; an empty log is
// no hold.
TEST(HeldTallies, RunWithTheirCallerAndAreFinishedOnceByTheNextBridge) {
  Board board;
  std::string stubs = board.Path("stubs");
  std::filesystem::create_directories(stubs);
  WriteFileBytes(stubs + "/uptally",
                 "#!/bin/sh\necho \"$1 $UPTALLY_WHOSON $UPTALLY_PROGRESS\" >> RUNS.LOG\n"
                 "[ -e FAIL ] && exit 1\nexit 0\n");
  chmod((stubs + "/uptally").c_str(), 0755);
  WriteFileBytes(board.Path("BIMODEM/H1_00.LOG"), std::string(512, 'R'));
  WriteFileBytes(board.Path("BIMODEM/H1_00.WHO"), WhosOnFile(2));
  WriteFileBytes(board.Path("BIMODEM/H1_00.TXT"), "BIMODEM.LOG held when its tally started\r\n");
  WriteFileBytes(board.Path("BIMODEM/H1_01.LOG"), "");
  WriteFileBytes(board.Path("SF/FAIL"), "");
  const std::string line = "UPTALLY C:\\BIMODEM\\H1_00.LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y";
  {
    BridgeProcess bridge(board, stubs);
    ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
    board.Request(1, line);
    EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=1\r\n") << bridge.Log();
    EXPECT_EQ(RunsLog(board),
              "C:\\BIMODEM\\H1_00.LOG C:\\BIMODEM\\H1_00.WHO C:\\SF\\WORK\\H1_00.UPT\n");
    EXPECT_EQ(ReadFileBytes(board.Work("H1_00.UPQ")), line + "\r\n");
    EXPECT_TRUE(Exists(board.Path("BIMODEM/H1_00.LOG")));
    EXPECT_EQ(ReadFileBytes(board.Path("BIMODEM/H1_00.TXT")).rfind("Not tallied, code 1", 0), 0u);
    // The node's next session: the failed tally is tried again first; its
    // own log has nothing to tally: not run, not kept.
    board.Request(1, "UPTALLY C:\\BIMODEM\\H1_01.LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y");
    EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=0\r\n") << bridge.Log();
    EXPECT_FALSE(Exists(board.Path("BIMODEM/H1_01.LOG")));
    EXPECT_FALSE(Exists(board.Work("H1_01.UPQ")));
    EXPECT_EQ(bridge.Stop(), 0);
  }
  unlink(board.Path("SF/FAIL").c_str());
  BridgeProcess next(board, stubs);
  ASSERT_TRUE(next.AwaitServing()) << next.Log();
  EXPECT_TRUE(WaitUntil([&] { return !Exists(board.Work("H1_00.UPQ")); })) << next.Log();
  EXPECT_EQ(Count(RunsLog(board), "H1_00.LOG"), 3u) << "failed twice, then finished once";
  for (const char* kind : {"LOG", "WHO", "TXT"})
    EXPECT_FALSE(Exists(board.Path(std::string("BIMODEM/H1_00.") + kind))) << kind;
  EXPECT_FALSE(Exists(board.Work("H1_00.UPT")));
}

// A held log that never reached a bridge is first run at the node's next
// request, when CALLERS.TMP is the next call's log: its upload notes are
// left out of it, also by the rerun after that run is killed, while the
// next call's own tally writes its notes there.  Every file is listed and
// credited once, each to its own caller.
TEST(HeldTallies, AFinishAfterItsSessionLeavesTheNextCallsLogToThatCall) {
  Board board;
  LayOutSession(board);
  WriteFileBytes(board.Work("UPTALLY.DAT"), "");
  // The first session's event found no bridge (210): its log stayed held.
  ASSERT_EQ(
      rename(board.Path("BIMODEM/BIMODEM.LOG").c_str(), board.Path("BIMODEM/H1_00.LOG").c_str()),
      0);
  WriteFileBytes(board.Path("BIMODEM/H1_00.WHO"), ReadFileBytes(board.Work("SFWHOSON.DAT")));
  WriteFileBytes(board.Path("BIMODEM/H1_00.TXT"), "Not tallied, code 210\r\n");
  // The next caller, user 1, logs on, sends a file, and the session ends.
  WriteFileBytes(board.Path("SF/CALLERS.TMP"), "Caller 1 logged on\r\n");
  WriteFileBytes(board.Work("SFWHOSON.DAT"), WhosOnFile(1));
  WriteFileBytes(board.Path("BIMODEM/H1_01.LOG"),
                 LogOf({ReceivedFile("C:\\RECV\\NEXT.ZIP", 5000, "The next caller's file")}));
  WriteFileBytes(board.Path("BIMODEM/H1_01.WHO"), WhosOnFile(1));

  TempDir own;
  const std::string programs = ProgramsThatStopOnce(own.path());
  // The held log's first run is killed after its first write to the listing.
  StopTheNextRun(programs, "write:1");
  {
    BridgeProcess bridge(board, programs);
    ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
    board.Request(1, "UPTALLY C:\\BIMODEM\\H1_01.LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y");
    const pid_t stopped = AwaitTheStoppedRun(programs);
    ASSERT_GT(stopped, 0) << bridge.Log();
    kill(stopped, SIGKILL);
    EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=0\r\n") << bridge.Log();
    EXPECT_EQ(bridge.Stop(), 0);
    // Said for the held log's run, not for the next call's own.
    EXPECT_EQ(Count(bridge.Log(), "its upload notes are left out of CALLERS.TMP"), 1u)
        << bridge.Log();
  }
  // The next bridge finishes the killed run.
  BridgeProcess next(board, programs);
  ASSERT_TRUE(next.AwaitServing()) << next.Log();
  EXPECT_TRUE(WaitUntil([&] { return !Exists(board.Work("H1_00.UPQ")); })) << next.Log();
  EXPECT_EQ(next.Stop(), 0);

  EXPECT_EQ(Count(next.Log(), "its upload notes are left out of CALLERS.TMP"), 1u) << next.Log();
  EXPECT_EQ(WithoutClock(ReadFileBytes(board.Path("SF/CALLERS.TMP"))),
            "Caller 1 logged on\r\n"
            "        Uploaded NEXT.ZIP at HH:MM:SS\r\n"
            "          The next caller's file                       \r\n");
  const std::string listing = ReadFileBytes(board.Path("SF/GAMES/SFFILES.BBS"));
  for (const char* name : {"FOO.ZIP ", "BAR.ARC ", "NEXT.ZIP "})
    EXPECT_EQ(Count(listing, name), 1u) << name << " in\n" << listing;
  const std::string credits = ReadFileBytes(board.Work("UPTALLY.DAT"));
  EXPECT_EQ(credits.size(), 20u);
  for (const std::string& credit : {CreditBytes(1, 5, 1), CreditBytes(2, 14, 2)})
    EXPECT_EQ(Count(credits, credit), 1u);
  for (const char* kind : {"LOG", "WHO", "TXT"})
    EXPECT_FALSE(Exists(board.Path(std::string("BIMODEM/H1_00.") + kind))) << kind;
}

}  // namespace
}  // namespace bridge_test
