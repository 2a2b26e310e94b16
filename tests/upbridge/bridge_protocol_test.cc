// The real bridge on a temporary board, meeting what a board's batches
// and a sysop can leave in WORK: names that are not files, node numbers
// out of range, requests not whole, unreadable or of the longest length,
// old and fresh answers, a second batch of one node number.  One row
// each, each ends within seconds; stand-in programs do the runs.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include "tests/upbridge/bridge_fixture.h"

namespace bridge_test {
namespace {

using Clock = std::chrono::steady_clock;

const Row kRows[] = {
    {"NamesThatAreNotRegularFilesAreLoggedOnceAndNeverBlock",
     [](Board& board, const std::string& stubs) {
       // A plain open of a FIFO for reading blocks until a writer comes, and none ever does here,
       // so a bridge that opened it that way would hang and miss the deadlines below.
       ASSERT_EQ(mkfifo(board.Work("UPBR1.TMP").c_str(), 0644), 0);
       ASSERT_EQ(mkfifo(board.Work("UPBR5.REQ").c_str(), 0644), 0);
       std::filesystem::create_directories(board.Work("UPBR2.BAT"));
       std::filesystem::create_directories(board.Work("UPBR3.RUN"));
       std::filesystem::create_directories(board.Work("UPBR4.TMP"));
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       // Node 5 is left out: Request renames a file into place, which would replace the FIFO at
       // UPBR5.REQ with a regular file.
       for (int node = 1; node <= 4; ++node)
         board.Request(node, "UPTALLY no" + std::to_string(node));
       board.Request(6, "UPTALLY yes 0 6");
       EXPECT_EQ(board.TakeResult(6), "SET UPEXIT=6\r\n") << bridge.Log();
       Pause(500);  // more looks: each name is still logged once
       // Nothing ran that could not be answered; each batch goes on without a claim.
       EXPECT_EQ(RunsLog(board), "start yes\nend yes\n");
       for (int node = 1; node <= 4; ++node)
         EXPECT_TRUE(Exists(board.Work("UPBR" + std::to_string(node) + ".REQ")));
       std::string log = bridge.Log();
       // A count of 0 means the name was passed over silently, 2 or more that it was logged again
       // at a later look.
       for (const char* name : {"UPBR1.TMP", "UPBR2.BAT", "UPBR3.RUN", "UPBR4.TMP", "UPBR5.REQ"})
         EXPECT_EQ(Count(log, std::string("/SF/WORK/") + name + " is not a regular file"), 1u)
             << name << "\n"
             << log;
       // Stop gives 0 only for a normal exit with code 0; a death by signal or more than 3000 ms
       // gives -1.
       EXPECT_EQ(bridge.Stop(SIGTERM, 3000), 0) << bridge.Log();
     }},
    {"NodeNamesOutsideTheRangeAreLoggedOnce",
     [](Board& board, const std::string& stubs) {
       // The names cover zero, a leading zero, a letter and one past the upper bound of 9999. They
       // are written directly because Request takes an int and could not form UPBR01 or UPBRA.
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
       // Unescaped, argument 1 is \:\ETC\PASSWD, with a backslash where the drive letter belongs.
       // Argument 2 is a proper C: path, so the log must blame argument 1.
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
       // One second is well inside the 3000 ms after which the next row expects a refusal, so the
       // request must still be waiting.
       Pause(1000);
       EXPECT_TRUE(Exists(board.Work("UPBR1.REQ")));
       // Without O_TRUNC the file keeps its 18 bytes, and the pwrite at offset 0 turns the 16
       // zeros into words in place.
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
       // The 6000 ms wait is longer than the 4500 ms limit below, so a slightly late answer fails
       // on its time and not as a missing answer.
       EXPECT_EQ(board.TakeResult(1, 6000), "SET UPEXIT=200\r\n") << bridge.Log();
       EXPECT_LT(Clock::now() - written, std::chrono::milliseconds(4500));
       EXPECT_NE(bridge.Log().find("node 1: refused: not whole after 3000 ms: an empty file"),
                 std::string::npos)
           << bridge.Log();
       // TakeResult has deleted the answer and ProtocolFiles leaves out UPBRIDGE.ON, so an empty
       // list means that neither request nor claim stayed behind.
       EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{});
     }},
    {"ARequestThatCannotBeReadIsAnsweredTwoHundred",
     [](Board& board, const std::string& stubs) {
       if (geteuid() != 0) GTEST_SKIP() << "running the bridge as another user needs root";
       // The bridge's user needs to pass through these directories and to rename and delete in
       // WORK, whoever owns them.
       for (const char* dir : {"", "SF", "SF/WORK"}) chmod(board.Path(dir).c_str(), 0777);
       BridgeProcess bridge(board, stubs, {}, AsNobody());
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       std::string request = board.Path("unreadable.tmp");
       WriteFileBytes(request, "UPTALLY secret 0 0\r\n");
       // The mode is set before the rename into WORK, so the bridge never sees the request while
       // it is readable. Renaming needs rights on the directory, not on the file.
       chmod(request.c_str(), 0600);
       ASSERT_EQ(rename(request.c_str(), board.Work("UPBR1.REQ").c_str()), 0);
       EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=200\r\n") << bridge.Log();
       EXPECT_NE(bridge.Log().find("node 1: refused: it cannot be read (Permission denied)"),
                 std::string::npos)
           << bridge.Log();
       board.Request(2, "UPTALLY open 0 2");
       EXPECT_EQ(board.TakeResult(2), "SET UPEXIT=2\r\n") << bridge.Log();
       EXPECT_EQ(RunsLog(board), "start open\nend open\n");
       EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{});
     }},
    {"ARequestThatCannotBeClaimedIsLoggedOnce",
     [](Board& board, const std::string& stubs) {
       if (geteuid() != 0) GTEST_SKIP() << "running the bridge as another user needs root";
       // WORK is not the bridge's to write: a set-up fault the log must name.
       for (const char* dir : {"", "SF"}) chmod(board.Path(dir).c_str(), 0777);
       // The bridge's user cannot create files in WORK, so the presence file is laid down for it,
       // writable by all.
       WriteFileBytes(board.Work("UPBRIDGE.ON"), "");
       chmod(board.Work("UPBRIDGE.ON").c_str(), 0666);
       BridgeProcess bridge(board, stubs, {}, AsNobody());
       // UPBRIDGE.ON exists before the bridge starts, so only the log can tell that it serves.
       ASSERT_TRUE(WaitUntil([&] { return bridge.Log().find("serving") != std::string::npos; }))
           << bridge.Log();
       board.Request(1, "UPTALLY stuck 0 0");
       Pause(700);  // several looks
       EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{"UPBR1.REQ"});
       EXPECT_EQ(
           Count(bridge.Log(), "cannot claim " + board.Work("UPBR1.REQ") + ": Permission denied"),
           1u)
           << bridge.Log();
       EXPECT_EQ(RunsLog(board), "");
     }},
    {"ALineOfTheLongestLengthIsTaken",
     [](Board& board, const std::string& stubs) {
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       std::string longest = "UPTALLY " + std::string(1024 - 8, 'L');
       board.Request(1, longest);
       EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=0\r\n") << bridge.Log();
       board.Request(2, longest + "L");
       EXPECT_EQ(board.TakeResult(2), "SET UPEXIT=200\r\n") << bridge.Log();
       EXPECT_EQ(RunsLog(board).find("start L"), 0u);
       // The log shows the refused line's first 200 bytes, and that it is cut.
       EXPECT_EQ(Count(bridge.Log(), "node 2: refused: the line is longer than 1024 bytes: " +
                                         longest.substr(0, 200) + "\n    [report cut]\n"),
                 1u)
           << bridge.Log();
     }},
    {"AnOldAnswerGoesWhenTheNodesNextRequestIsClaimed",
     [](Board& board, const std::string& stubs) {
       WriteFileBytes(board.Work("UPBR1.BAT"), "SET UPEXIT=9\r\n");  // a batch never took it
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       // The one-second run leaves time to look at WORK between claim and answer.
       board.Request(1, "UPTALLY slow 1 3");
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
       // AwaitResult, unlike TakeResult, leaves the answer in place, as a batch that has not
       // finished reading it would.
       ASSERT_EQ(board.AwaitResult(1), "SET UPEXIT=3\r\n");
       // A second batch of the number writes before the first has read its answer.
       board.Request(1, "UPTALLY second 0 4");
       Pause(500);
       EXPECT_EQ(board.ResultNow(1), "SET UPEXIT=3\r\n");
       EXPECT_TRUE(Exists(board.Work("UPBR1.REQ")));
       unlink(board.ResultName(1).c_str());  // read: now the claim comes
       EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=4\r\n") << bridge.Log();
     }},
    {"TheAnswerAppearsOnlyByARename",
     [](Board& board, const std::string& stubs) {
       // The watch is set before the bridge starts so that no event on the answer is missed.
       // IN_NONBLOCK makes read fail once the queue is empty, which ends the loop below.
       int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
       ASSERT_GE(inotify_add_watch(watch, board.Path("SF/WORK").c_str(),
                                   IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO),
                 0);
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       board.Request(1, "UPTALLY whole 0 5");
       EXPECT_EQ(board.AwaitResult(1), "SET UPEXIT=5\r\n");
       std::string events;
       alignas(inotify_event) char buffer[8192];
       ssize_t n;
       while ((n = read(watch, buffer, sizeof buffer)) > 0) {
         for (char* p = buffer; p < buffer + n;) {
           const auto* event = reinterpret_cast<const inotify_event*>(p);
           if (event->len > 0 && std::string(event->name) == "UPBR1.BAT")
             events += event->mask & IN_MOVED_TO ? "moved-to " : "written ";
           // Events vary in size: each header is followed by len bytes of padded name.
           p += sizeof(inotify_event) + event->len;
         }
       }
       close(watch);
       // One rename gives exactly one "moved-to "; creating or writing the file under its final
       // name would add "written ".
       EXPECT_EQ(events, "moved-to ");
     }},
    {"ASecondRequestOfARunningNodeIsNeverTaken",
     [](Board& board, const std::string& stubs) {
       BridgeProcess bridge(board, stubs);
       ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
       board.Request(1, "UPTALLY first 0.6 5");
       // Without this wait the second request could be renamed over the first before it was
       // claimed, and the first would be lost.
       ASSERT_TRUE(WaitUntil([&] { return Exists(board.Work("UPBR1.RUN")); }));
       board.Request(1, "UPTALLY second 0 6");
       EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=5\r\n") << bridge.Log();
       Pause(500);  // more looks, the node free again: still not taken
       // TakeResult has already waited for the claim to go, so the node is free and the request is
       // still left alone.
       EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{"UPBR1.REQ"});
       unlink(board.Work("UPBR1.REQ").c_str());  // its batch gives up
       board.Request(1, "UPTALLY third 0 7");
       EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=7\r\n") << bridge.Log();
       // The third request ran under the same name, so the refusal holds for the one file and not
       // for the node.
       EXPECT_EQ(RunsLog(board), "start first\nend first\nstart third\nend third\n");
       EXPECT_EQ(Count(bridge.Log(), "node 1: UPBR1.REQ came while the node's run is in progress"),
                 1u)
           << bridge.Log();
     }},
};

// The fixture holds no state; board and bridge live inside each row's run.
class BridgeProtocol : public testing::TestWithParam<Row> {};

TEST_P(BridgeProtocol, Row) { RunRow(GetParam()); }

// RowName puts the row's name in the test's name, so a single row can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Table, BridgeProtocol, testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace bridge_test
