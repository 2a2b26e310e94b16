// The board's side for real: DOSBox, headless, runs a board's event batch
// that asks the bridge for uptally and upcredit through the shipped
// UPRUN.BAT and records the exit codes it saw.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/upbridge/dosbox_fixture.h"

namespace bridge_test {
namespace {

// What the event batch does after each request: the code into CODES.TXT.
std::vector<std::string> Ask(int node, const std::string& words, const std::string& codes) {
  // CALL brings control back to the event batch when UPRUN.BAT ends; without it DOS would not
  // return and the ECHO would not run. The >> appends, so several requests sharing one `codes`
  // file leave their codes in the order asked.
  return {"CALL C:\\SF\\UPRUN.BAT " + std::to_string(node) + " " + words,
          "ECHO CODE %UPEXIT% >> C:\\" + codes};
}

TEST(DosboxBoard, EventBatchGetsEachProgramsExitCodeAndTheFilesComeOutAsFromADirectRun) {
  if (!HaveDosbox())
    GTEST_SKIP() << "dosbox is not installed (scripts/install-deps.sh installs it)";
  // The twin starts with the same session but gets no bridge and no DOSBox: the programs run on it
  // directly, and its files are what the board's must equal.
  Board board, twin;
  LayOutSession(board);
  LayOutSession(twin);
  InstallHelper(board);
  std::vector<std::string> lines =
      Ask(1, "UPTALLY C:\\BIMODEM\\BIMODEM.LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y", "CODES.TXT");
  for (const std::string& line : Ask(1, "UPCREDIT", "CODES.TXT")) lines.push_back(line);
  // This request names a different log and is expected to end with 1, so the recorded 0, 0, 1
  // shows that each request gets its own code and not a repeat of the one before.
  for (const std::string& line :
       Ask(1, "UPTALLY C:\\BIMODEM\\GONE.LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y", "CODES.TXT"))
    lines.push_back(line);
  WriteFileBytes(board.Path("EVENT.BAT"), Batch(lines));

  // The bridge must be serving before DOSBox starts, or the first request could end with 210, as
  // in the test without a bridge.
  BridgeProcess bridge(board);
  ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
  Dosbox dosbox(board, "EVENT.BAT");
  ASSERT_TRUE(dosbox.Finish()) << bridge.Log();
  EXPECT_EQ(ReadFileBytes(board.Path("CODES.TXT")), "CODE 0\r\nCODE 0\r\nCODE 1\r\n")
      << bridge.Log();

  // Only the two requests that ended with 0 are repeated here, so the comparison also requires
  // that the failed one changed no file.
  RunDirectly(twin, "uptally",
              {"C:\\BIMODEM\\BIMODEM.LOG", "C:\\SF\\GAMES\\SFFILES.BBS", "Y", "Y"});
  RunDirectly(twin, "upcredit", {});
  EXPECT_EQ(WithoutDosbox(BoardFiles(board)), WithoutDosbox(BoardFiles(twin)));
  EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{});  // the batch deleted each answer
}

TEST(DosboxBoard, WithNoBridgeTheBatchGoesOnAtOnceWithCode210) {
  if (!HaveDosbox())
    GTEST_SKIP() << "dosbox is not installed (scripts/install-deps.sh installs it)";
  Board board;
  LayOutSession(board);
  InstallHelper(board);
  std::vector<std::string> lines = Ask(1, "UPCREDIT", "CODES.TXT");
  lines.push_back("ECHO WENT ON >> C:\\CODES.TXT");
  WriteFileBytes(board.Path("EVENT.BAT"), Batch(lines));
  Dosbox dosbox(board, "EVENT.BAT");
  ASSERT_TRUE(dosbox.Finish());
  EXPECT_EQ(ReadFileBytes(board.Path("CODES.TXT")), "CODE 210\r\nWENT ON\r\n");
  EXPECT_EQ(board.ProtocolFiles(), std::vector<std::string>{});  // no request left waiting
}

// After a run that did not end 0, UPHOLD.BAT says whether the log is still
// held: the bridge removes one it tallied, also when its answer could not
// reach the batch (215).  A batch's screen cannot be redirected in DOSBox,
// so each line the helper shows is also appended to SAID.TXT.
TEST(DosboxBoard, TheHoldSaysWhetherTheLogIsStillHeld) {
  if (!HaveDosbox())
    GTEST_SKIP() << "dosbox is not installed (scripts/install-deps.sh installs it)";
  Board board;
  std::string helper;
  std::istringstream lines(ShippedHelper("UPHOLD.BAT"));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("ECHO ", 0) == 0 && line.find('>') == std::string::npos)
      line.insert(line.size() - 1, " >> C:\\SAID.TXT");
    helper += line + "\n";
  }
  WriteFileBytes(board.Path("SF/UPHOLD.BAT"), helper);
  for (const char* held : {"BIMODEM/H1_00.LOG", "BIMODEM/H1_00.WHO"})
    WriteFileBytes(board.Path(held), "held");
  WriteFileBytes(board.Path("BIMODEM/H1_00.TXT"), "BIMODEM.LOG held when its tally started\r\n");
  WriteFileBytes(
      board.Path("EVENT.BAT"),
      Batch({"SET UPHELD=C:\\BIMODEM\\H1_00", "SET UPEXIT=212", "CALL C:\\SF\\UPHOLD.BAT 1",
             "SET UPHELD=C:\\BIMODEM\\H1_01", "SET UPEXIT=215", "CALL C:\\SF\\UPHOLD.BAT 1"}));
  Dosbox dosbox(board, "EVENT.BAT");
  ASSERT_TRUE(dosbox.Finish());
  EXPECT_EQ(ReadFileBytes(board.Path("SAID.TXT")),
            "Uploads not tallied (code 212): held as C:\\BIMODEM\\H1_00.LOG\r\n"
            "Uploads tallied; the bridge's answer was lost (code 215)\r\n");
  EXPECT_EQ(ReadFileBytes(board.Path("BIMODEM/H1_00.TXT")), "Not tallied, code 212\r\n");
  EXPECT_FALSE(Exists(board.Path("BIMODEM/H1_01.TXT")));
}

TEST(DosboxBoard, TwoNodesAskAtOnceAndAKilledBridgeIsAnsweredAfterItsRestart) {
  if (!HaveDosbox())
    GTEST_SKIP() << "dosbox is not installed (scripts/install-deps.sh installs it)";
  Board board, twin;
  // Each node has its own log, listing and codes file, so neither batch writes into the other's
  // results.
  for (const Board* b : {&board, &twin}) {
    LayOutSession(*b);
    LayOutSession(*b, "BIMODEM/NODE2.LOG");
    WriteFileBytes(b->Path("SF/FILES2/SFFILES.BBS"), "");
  }
  InstallHelper(board);
  WriteFileBytes(board.Path("NODE1.BAT"),
                 Batch(Ask(1, "UPTALLY C:\\BIMODEM\\BIMODEM.LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y",
                           "CODES1.TXT")));
  WriteFileBytes(board.Path("NODE2.BAT"),
                 Batch(Ask(2, "UPTALLY C:\\BIMODEM\\NODE2.LOG C:\\SF\\FILES2\\SFFILES.BBS N N",
                           "CODES2.TXT")));
  {
    BridgeProcess bridge(board);
    ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
    // The constructor forks and returns at once, so both batches run together; the Finish calls
    // below only collect them in turn.
    Dosbox node1(board, "NODE1.BAT"), node2(board, "NODE2.BAT");
    ASSERT_TRUE(node1.Finish()) << bridge.Log();
    ASSERT_TRUE(node2.Finish()) << bridge.Log();
    EXPECT_EQ(ReadFileBytes(board.Path("CODES1.TXT")), "CODE 0\r\n") << bridge.Log();
    EXPECT_EQ(ReadFileBytes(board.Path("CODES2.TXT")), "CODE 0\r\n") << bridge.Log();
  }
  // The twin runs the two tallies one after the other, so the overlapping runs must leave the same
  // files as runs in sequence.
  RunDirectly(twin, "uptally",
              {"C:\\BIMODEM\\BIMODEM.LOG", "C:\\SF\\GAMES\\SFFILES.BBS", "Y", "Y"});
  RunDirectly(twin, "uptally", {"C:\\BIMODEM\\NODE2.LOG", "C:\\SF\\FILES2\\SFFILES.BBS", "N", "N"});
  EXPECT_EQ(WithoutDosbox(BoardFiles(board)), WithoutDosbox(BoardFiles(twin)));

  // Killed with the run it had started: the batch waits, and the bridge
  // started again answers it.
  BridgeProcess first(board);
  ASSERT_TRUE(first.AwaitServing()) << first.Log();
  WriteFileBytes(board.Path("NODE3.BAT"), Batch(Ask(3, "UPCREDIT", "CODES3.TXT")));
  Dosbox node3(board, "NODE3.BAT");
  // The kill must wait for this file, which shows that the bridge has claimed the request; killed
  // earlier, it could leave an unclaimed request and test another case.
  ASSERT_TRUE(WaitUntil([&] { return Exists(board.Work("UPBR3.RUN")); })) << first.Log();
  first.Kill(true);
  // The pause gives the batch time to go on wrongly; checked at once, the missing codes file would
  // prove little.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Exists(board.Path("CODES3.TXT")));  // still waiting
  BridgeProcess second(board);
  // Finish is the only wait for the second bridge: the batch can end with 202 only once its
  // interrupted request is answered.
  ASSERT_TRUE(node3.Finish()) << second.Log();
  EXPECT_EQ(ReadFileBytes(board.Path("CODES3.TXT")), "CODE 202\r\n") << second.Log();
}

}  // namespace
}  // namespace bridge_test
