// The board's side for real: DOSBox, headless, runs a board's event batch
// that asks the bridge for uptally and upcredit through the shipped
// UPRUN.BAT and records the exit codes it saw.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/upbridge/bridge_fixture.h"

namespace bridge_test {
namespace {

bool HaveDosbox() { return access("/usr/bin/dosbox", X_OK) == 0; }

constexpr char kDosboxConf[] =
    "[cpu]\ncycles=max\n[mixer]\nnosound=true\n[midi]\nmpu401=none\nmididevice=none\n"
    "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[speaker]\npcspeaker=false\ntandy=off\n"
    "[joystick]\njoysticktype=none\n[serial]\nserial1=disabled\nserial2=disabled\n";

// A DOS batch from its lines.
std::string Batch(const std::vector<std::string>& lines) {
  std::string text = "@ECHO OFF\r\n";
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// What the event batch does after each request: the code into CODES.TXT.
std::vector<std::string> Ask(int node, const std::string& words, const std::string& codes) {
  return {"CALL C:\\SF\\UPRUN.BAT " + std::to_string(node) + " " + words,
          "IF \"%UPEXIT%\"==\"\" ECHO NO BRIDGE >> C:\\" + codes,
          "IF NOT \"%UPEXIT%\"==\"\" ECHO CODE %UPEXIT% >> C:\\" + codes};
}

// DOSBox started on `board` (mounted as C:) running C:\<batch>, without a
// window or sound.
class Dosbox {
 public:
  Dosbox(const Board& board, const std::string& batch) {
    WriteFileBytes(board.Path("dosbox/dosbox.conf"), kDosboxConf);
    std::vector<std::string> args = {"dosbox",
                                     "-conf",
                                     board.Path("dosbox/dosbox.conf"),
                                     "-c",
                                     "mount c " + board.root.path(),
                                     "-c",
                                     "c:",
                                     "-c",
                                     "call " + batch,
                                     "-c",
                                     "exit"};
    std::vector<std::string> env = {"HOME=" + board.Path("dosbox"), "SDL_VIDEODRIVER=dummy",
                                    "SDL_AUDIODRIVER=dummy", "PATH=/usr/bin:/bin"};
    std::string log = board.Path("dosbox/" + batch + ".log");
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> argv, envp;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      execve("/usr/bin/dosbox", argv.data(), envp.data());
      _exit(127);
    }
  }
  ~Dosbox() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Whether DOSBox ended by itself within `ms`.
  bool Finish(int ms = 20000) {
    int status = 0;
    bool done = WaitUntil([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, ms);
    if (done) pid_ = -1;
    return done && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
};

// A board with the shipped helper batch in its home.
void InstallHelper(const Board& board) {
  WriteFileBytes(board.Path("SF/UPRUN.BAT"), ReadFileBytes(UPBRIDGE_SOURCE_DIR "/dos/UPRUN.BAT"));
}

// The board's files without the DOS side's own: DOSBox's home, the
// helper, the event batches at the top and what they recorded.
std::map<std::string, std::string> WithoutDosbox(std::map<std::string, std::string> files) {
  for (auto it = files.begin(); it != files.end();) {
    const std::string& name = it->first;
    bool dos_side =
        name.rfind("dosbox/", 0) == 0 || name == "SF/UPRUN.BAT" ||
        (name.find('/') == std::string::npos &&
         (name.find(".BAT") != std::string::npos || name.find(".TXT") != std::string::npos));
    it = dos_side ? files.erase(it) : std::next(it);
  }
  return files;
}

TEST(DosboxBoard, EventBatchGetsEachProgramsExitCodeAndTheFilesComeOutAsFromADirectRun) {
  if (!HaveDosbox())
    GTEST_SKIP() << "dosbox is not installed (scripts/install-deps.sh installs it)";
  Board board, twin;
  LayOutSession(board);
  LayOutSession(twin);
  InstallHelper(board);
  std::vector<std::string> lines =
      Ask(1, "UPTALLY C:\\BIMODEM\\BIMODEM.LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y", "CODES.TXT");
  for (const std::string& line : Ask(1, "UPCREDIT", "CODES.TXT")) lines.push_back(line);
  for (const std::string& line :
       Ask(1, "UPTALLY C:\\BIMODEM\\GONE.LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y", "CODES.TXT"))
    lines.push_back(line);
  WriteFileBytes(board.Path("EVENT.BAT"), Batch(lines));

  BridgeProcess bridge(board);
  ASSERT_TRUE(bridge.AwaitServing()) << bridge.Log();
  Dosbox dosbox(board, "EVENT.BAT");
  ASSERT_TRUE(dosbox.Finish()) << bridge.Log();
  EXPECT_EQ(ReadFileBytes(board.Path("CODES.TXT")), "CODE 0\r\nCODE 0\r\nCODE 1\r\n")
      << bridge.Log();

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

TEST(DosboxBoard, TwoNodesAskAtOnceAndAKilledBridgeIsAnsweredAfterItsRestart) {
  if (!HaveDosbox())
    GTEST_SKIP() << "dosbox is not installed (scripts/install-deps.sh installs it)";
  Board board, twin;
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
    Dosbox node1(board, "NODE1.BAT"), node2(board, "NODE2.BAT");
    ASSERT_TRUE(node1.Finish()) << bridge.Log();
    ASSERT_TRUE(node2.Finish()) << bridge.Log();
    EXPECT_EQ(ReadFileBytes(board.Path("CODES1.TXT")), "CODE 0\r\n") << bridge.Log();
    EXPECT_EQ(ReadFileBytes(board.Path("CODES2.TXT")), "CODE 0\r\n") << bridge.Log();
  }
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
  ASSERT_TRUE(WaitUntil([&] { return Exists(board.Work("UPBR3.RUN")); })) << first.Log();
  first.Kill(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(Exists(board.Path("CODES3.TXT")));  // still waiting
  BridgeProcess second(board);
  ASSERT_TRUE(node3.Finish()) << second.Log();
  EXPECT_EQ(ReadFileBytes(board.Path("CODES3.TXT")), "CODE 202\r\n") << second.Log();
}

}  // namespace
}  // namespace bridge_test
