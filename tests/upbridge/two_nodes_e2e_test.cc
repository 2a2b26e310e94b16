// Two nodes of one board that share SFWHOSON.DAT, laid out as the README
// says (each node its own number and log, its event holding the log and
// taking the snapshot first), whose sessions interleave: the other node's
// caller logs on between a session's end and its tally.  With the real
// bridge and the real uptally, each caller is credited with their own
// uploads, once, also when a tally is stopped and finished later.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/upbridge/bridge_fixture.h"
#include "tests/upbridge/stopped_runs.h"

namespace bridge_test {
namespace {

// What each node's batch does, as the shipped UPHOLD.BAT and UPRUN.BAT do
// it, on a board whose callers log on to either node.
class TwoNodeBoard {
 public:
  explicit TwoNodeBoard(const Board& board) : board_(board) {
    WriteFileBytes(board.Path("SF/CALLERS.TMP"), "");
    WriteFileBytes(board.Path("SF/GAMES/SFFILES.BBS"), kOldListingLine);
    WriteFileBytes(board.Work("SFUSERS.DAT"), UsersFileOf(NumberedUsers(8)));
    WriteFileBytes(board.Work("UPTALLY.DAT"), "");
  }

  // A caller logs on to a node: the board names them in SFWHOSON.DAT and
  // starts their lines in the call log.
  void LogOn(int user) const {
    WriteFileBytes(board_.Work("SFWHOSON.DAT"), WhosOnFile(static_cast<int16_t>(user)));
    Append("SF/CALLERS.TMP", "Caller " + std::to_string(user) + " logged on\r\n");
  }
  // The caller's Bimodem session on `node`: eight uploads, named for the
  // node and the caller.
  void Uploads(int node, int user) const {
    std::vector<std::string> records;
    for (int i = 0; i < 8; ++i)
      records.push_back(ReceivedFile("C:\\RECV\\" + FileName(node, user, i), 1000 * (i + 1),
                                     "From user " + std::to_string(user)));
    WriteFileBytes(board_.Path(LogDir(node) + "/BIMODEM.LOG"), LogOf(records));
  }
  static std::string FileName(int node, int user, int i) {
    return "N" + std::to_string(node) + "U" + std::to_string(user) + "F" + std::to_string(i) +
           ".ZIP";
  }

  // The event's first line, UPHOLD.BAT: the log renamed to the first free
  // H<node>_kk, SFWHOSON.DAT copied beside it, the note written; the held
  // name without its extension.
  std::string Hold(int node) const {
    std::string base;
    for (int k = 0; k < 100 && base.empty(); ++k) {
      std::string name = "H" + std::to_string(node) + "_" + (k < 10 ? "0" : "") + std::to_string(k);
      if (!Exists(board_.Path(LogDir(node) + "/" + name + ".LOG"))) base = name;
    }
    const std::string held = board_.Path(LogDir(node) + "/" + base);
    EXPECT_EQ(rename(board_.Path(LogDir(node) + "/BIMODEM.LOG").c_str(), (held + ".LOG").c_str()),
              0);
    WriteFileBytes(held + ".WHO", ReadFileBytes(board_.Work("SFWHOSON.DAT")));
    WriteFileBytes(held + ".TXT", "BIMODEM.LOG held when its tally started \r\n");
    return base;
  }
  // The rest of the event: UPRUN.BAT's request for the held log, its
  // answer, and what the event does after it; %UPEXIT%.
  int Tally(int node, const std::string& base) const {
    const std::string dos = "C:\\" + LogDir(node) + "\\" + base;
    // ECHO %2 %3 %4 %5 %6 %7 %8 %9 > ..., with %7 to %9 empty.
    board_.Request(node, "UPTALLY " + dos + ".LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y    ");
    std::optional<std::string> answer = board_.TakeResult(node, 60000);
    EXPECT_TRUE(answer) << "node " << node << " got no answer";
    return answer ? AfterTheAnswer(node, base, *answer) : -1;
  }
  // IF "%UPEXIT%"=="0" IF EXIST ....LOG DEL ....*, else UPHOLD.BAT's note.
  int AfterTheAnswer(int node, const std::string& base, const std::string& answer) const {
    EXPECT_EQ(answer.rfind("SET UPEXIT=", 0), 0u) << answer;
    const int code = std::stoi(answer.substr(11));
    const std::string held = board_.Path(LogDir(node) + "/" + base);
    if (code == 0 && Exists(held + ".LOG")) {
      for (const char* kind : {".LOG", ".WHO", ".TXT"}) unlink((held + kind).c_str());
    } else if (code != 0 && Exists(held + ".LOG")) {
      WriteFileBytes(held + ".TXT", "Not tallied, code " + std::to_string(code) + " \r\n");
    }
    return code;
  }
  static std::string LogDir(int node) { return "BIMODEM" + std::to_string(node); }

  // The held files and the bridge's records of held tallies left.
  std::vector<std::string> HeldFilesLeft() const {
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(board_.root.path())) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 4 && name[0] == 'H' && name.find('_') != std::string::npos)
        left.push_back(name);
    }
    std::sort(left.begin(), left.end());
    return left;
  }

 private:
  void Append(const std::string& relative, const std::string& text) const {
    const std::string path = board_.Path(relative);
    WriteFileBytes(path, (Exists(path) ? ReadFileBytes(path) : "") + text);
  }
  const Board& board_;
};

// Each user's credits in UPTALLY.DAT, as (user, Kb, files), sorted.
std::vector<std::string> CreditsIn(const Board& board) {
  const std::string bytes = ReadFileBytes(board.Work("UPTALLY.DAT"));
  std::vector<std::string> credits;
  for (size_t at = 0; at + 10 <= bytes.size(); at += 10) credits.push_back(bytes.substr(at, 10));
  std::sort(credits.begin(), credits.end());
  return credits;
}
std::vector<std::string> Sorted(std::vector<std::string> records) {
  std::sort(records.begin(), records.end());
  return records;
}
// The credit of one session's eight uploads: 1 + 2 + ... + 8 Kb.
std::string SessionCredit(int user) { return CreditBytes(static_cast<int16_t>(user), 36, 8); }

// Every upload of the sessions listed exactly once.
void ExpectListedOnce(const Board& board, const std::vector<std::pair<int, int>>& sessions) {
  const std::string listing = ReadFileBytes(board.Path("SF/GAMES/SFFILES.BBS"));
  for (const auto& [node, user] : sessions)
    for (int i = 0; i < 8; ++i) {
      const std::string name = TwoNodeBoard::FileName(node, user, i);
      EXPECT_EQ(Count(listing, name + " "), 1u) << name << " in\n" << listing;
    }
}

TEST(TwoNodes, EachCallerIsCreditedWithTheirOwnUploadsWhenTheSessionsInterleave) {
  Board board;
  TwoNodeBoard nodes(board);
  BridgeProcess bridge(board);
  ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
  // User 1 on node 1 ends their session; node 1's event holds the log,
  // then user 2 logs on to node 2 before node 1's tally runs.
  nodes.LogOn(1);
  nodes.Uploads(1, 1);
  const std::string first = nodes.Hold(1);
  nodes.LogOn(2);
  EXPECT_EQ(nodes.Tally(1, first), 0) << bridge.Log();
  // The other way round: user 2's session on node 2 ends, user 3 logs on
  // to node 1 before node 2's tally runs.
  nodes.Uploads(2, 2);
  const std::string second = nodes.Hold(2);
  nodes.LogOn(3);
  EXPECT_EQ(nodes.Tally(2, second), 0) << bridge.Log();
  EXPECT_EQ(CreditsIn(board), Sorted({SessionCredit(1), SessionCredit(2)})) << bridge.Log();
  ExpectListedOnce(board, {{1, 1}, {2, 2}});
  // A finished tally's records in WORK go just after its answer.
  WaitUntil([&] { return nodes.HeldFilesLeft().empty(); });
  EXPECT_EQ(nodes.HeldFilesLeft(), std::vector<std::string>{}) << bridge.Log();
}

// Node 1's tally is killed mid-pass; user 2 logs on to node 2 and has a
// session of their own before node 1's tally is finished: by the bridge at
// node 1's next session, or by the next bridge when it starts (the first
// one killed with the run).
TEST(TwoNodes, ATallyFinishedLaterIsCreditedToItsOwnSessionsCaller) {
  for (bool bridge_killed : {false, true}) {
    SCOPED_TRACE(bridge_killed ? "finished by the next bridge at its start"
                               : "finished at node 1's next session");
    Board board;
    TwoNodeBoard nodes(board);
    const std::string programs = ProgramsThatStopOnce(board.Path("programs"));
    auto bridge = std::make_unique<BridgeProcess>(board, programs);
    ASSERT_TRUE(bridge->AwaitServing()) << bridge->Log();

    nodes.LogOn(1);
    nodes.Uploads(1, 1);
    const std::string first = nodes.Hold(1);
    StopTheNextRun(programs, "write:3");
    board.Request(1, "UPTALLY C:\\BIMODEM1\\" + first + ".LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y    ");
    const pid_t stopped = AwaitTheStoppedRun(programs);
    ASSERT_GT(stopped, 0) << bridge->Log();
    if (bridge_killed) {
      bridge->Kill(/*whole_group=*/true);  // the run with it, before it can answer
      bridge.reset();
    } else {
      kill(stopped, SIGKILL);
      std::optional<std::string> answer = board.TakeResult(1, 60000);
      ASSERT_TRUE(answer);
      EXPECT_EQ(nodes.AfterTheAnswer(1, first, *answer), 203) << bridge->Log();
    }
    ASSERT_TRUE(Exists(board.Path("BIMODEM1/" + first + ".LOG")));

    // User 2's session on node 2, tallied at once.
    nodes.LogOn(2);
    if (bridge_killed) {
      bridge = std::make_unique<BridgeProcess>(board, programs);
      ASSERT_TRUE(bridge->AwaitServing()) << bridge->Log();
      // Node 1's batch, still waiting, gets the cut run's answer; the
      // bridge finishes the held tally once it has answered.
      std::optional<std::string> answer = board.TakeResult(1, 60000);
      ASSERT_TRUE(answer);
      EXPECT_TRUE(WaitUntil([&] { return !Exists(board.Work(first + ".UPQ")); }, 60000))
          << bridge->Log();
      EXPECT_EQ(nodes.AfterTheAnswer(1, first, *answer), 202) << bridge->Log();
    }
    nodes.Uploads(2, 2);
    const std::string second = nodes.Hold(2);
    EXPECT_EQ(nodes.Tally(2, second), 0) << bridge->Log();

    // User 3's session on node 1: the bridge finishes node 1's held
    // tally (if it is still there) before this one.
    nodes.LogOn(3);
    nodes.Uploads(1, 3);
    const std::string third = nodes.Hold(1);
    EXPECT_EQ(nodes.Tally(1, third), 0) << bridge->Log();

    EXPECT_EQ(CreditsIn(board), Sorted({SessionCredit(1), SessionCredit(2), SessionCredit(3)}))
        << bridge->Log();
    ExpectListedOnce(board, {{1, 1}, {2, 2}, {1, 3}});
    // A finished tally's records in WORK go just after its answer.
    WaitUntil([&] { return nodes.HeldFilesLeft().empty(); });
    EXPECT_EQ(nodes.HeldFilesLeft(), std::vector<std::string>{}) << bridge->Log();
  }
}

}  // namespace
}  // namespace bridge_test
