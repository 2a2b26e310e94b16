// upbridge --status on boards in the states a sysop meets: a bridge live,
// gone or never started, the nodes' files left behind, held logs, credits
// waiting and a full drive.  The real binary, its lines read back whole
// (a wrapped line joined again) and its exit code.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "common/tally_progress.h"
#include "tests/upbridge/bridge_fixture.h"

namespace bridge_test {
namespace {

// A board with its user file, an empty credit file, and a caller on.
struct StatusBoard : Board {
  // The board starts with nothing waiting and nothing held, so each row adds just the state it is
  // about. The three users are numbered 0 to 2, so a caller 9 or a credit for user 40 has no
  // record in SFUSERS.DAT.
  StatusBoard() {
    WriteFileBytes(Work("UPTALLY.DAT"), "");
    WriteFileBytes(Work("SFUSERS.DAT"), UsersFileOf(NumberedUsers(3)));
    WriteFileBytes(Work("SFWHOSON.DAT"), WhosOnFile(2));
    std::filesystem::create_directories(Path("BIMODEM"));
  }
  // The environment that RunStatus gives the binary. It is a plain member so that a test can
  // change it: one row erases SFPATH, and the test of the full drive adds DOSDRIVE_D. It reads
  // `root`, which the base class has built by then.
  std::vector<std::string> env = {"DOSDRIVE_C=" + root.path(), "SFPATH=C:\\SF",
                                  "UPBRIDGE_PROGRAMS=" + ProgramsDir()};
  // Null until StartBridge. As a member of the derived struct it is destroyed before the members
  // of Board, so the process object goes before the board's directory does.
  std::unique_ptr<BridgeProcess> bridge;

  void StartBridge(const std::string& programs = ProgramsDir()) {
    bridge = std::make_unique<BridgeProcess>(*this, programs);
    // A failed ASSERT leaves this function alone, not the test that called it; StatusTest
    // therefore asks HasFatalFailure after the set-up.
    ASSERT_TRUE(bridge->AwaitServing()) << bridge->Log();
  }
  // A bridge killed by SIGKILL: its UPBRIDGE.ON stays, unlocked.
  void LeaveDeadBridge() {
    // A real bridge is started and killed, so that UPBRIDGE.ON has the content a bridge gives it,
    // while nothing holds its lock any more.
    StartBridge();
    bridge->Kill(false);
  }
  // `name` in WORK (or under the root), its last change `seconds` ago.
  void Aged(const std::string& path, int seconds) const {
    // utimensat takes the access time first and the change time second; both get the same value.
    // Call this after the last write to the file, since a later write sets the time back to now.
    // The file must exist, and a symbolic link is aged itself, not its target.
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
  // A log held by the event lines of node `node` as H<node>_00, with its
  // snapshot, its note and (`registered`) the bridge's record of it.
  void Hold(int node, const std::string& who, const std::string& note, bool registered = true,
            const std::string& kk = "00") {
    // Node 1 with the default `kk` gives H1_00. A second log held for the same node needs another
    // `kk`, or it overwrites the first.
    std::string stem = "H" + std::to_string(node) + "_" + kk;
    WriteFileBytes(Path("BIMODEM/" + stem + ".LOG"),
                   LogOf({ReceivedFile("C:\\RECV\\FOO.ZIP", 12345, "Foo")}));
    // 600 s is the "10 min old" in the expected lines. The .WHO and .TXT keep the present time, so
    // the age printed has to come from the .LOG.
    Aged(Path("BIMODEM/" + stem + ".LOG"), 600);
    WriteFileBytes(Path("BIMODEM/" + stem + ".WHO"), who);
    WriteFileBytes(Path("BIMODEM/" + stem + ".TXT"), note + " \r\n");
    // Without the .UPQ the log lies in BIMODEM but WORK knows nothing of it, as when no bridge
    // took the request. The status then says that the bridge has no record of it yet.
    if (registered)
      WriteFileBytes(Work(stem + ".UPQ"),
                     "UPTALLY C:\\BIMODEM\\" + stem + ".LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y\r\n");
  }
};

// `lines` is for comparing sentences whatever the wrapping; `out` keeps the printed rows, for the
// test of the 80 columns and for failure messages.
struct Status {
  int exit_code = -1;
  std::vector<std::string> lines;  // each line whole, its continuations joined
  std::string out;                 // as printed
  std::string err;
};

// The status of `board`; ages in seconds and process numbers masked ("N s
// old", "process P"), which a loaded machine may change.
Status RunStatus(const StatusBoard& board, std::vector<std::string> arguments = {"--status"}) {
  // Starts the binary with the board's environment, then undoes the wrapping and masks what
  // changes from run to run. Callers compare `lines` after the masking, so expected texts must say
  // "N s old" and "process P".
  PtyRun run;
  run.argv = {UPBRIDGE_BIN};
  run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
  run.env = board.env;
  run.no_tty = true;
  run.timeout_ms = 10000;
  PtyResult r = RunOnPty(run);
  EXPECT_EQ(r.error, "");
  Status status{r.exit_code, {}, r.out, r.err};
  std::istringstream printed(r.out);
  for (std::string line; std::getline(printed, line);) {
    // A new entry starts with two spaces or "! ", a continuation with four spaces. The four are
    // cut and one space put in their place, which restores the sentence. The test for an empty
    // list keeps back() from being called when there is no line yet.
    if (line.starts_with("    ") && !status.lines.empty())
      status.lines.back() += " " + line.substr(4);
    else
      status.lines.push_back(line);
  }
  for (std::string& line : status.lines) {
    // Ages in minutes and hours stay as they are, because the tests set those with Aged and a few
    // seconds' delay hardly changes them. "3 s old" becomes "N s old", but "5 min old" is compared
    // as printed.
    line = std::regex_replace(line, std::regex("\\b[0-9]+ s old"), "N s old");
    line = std::regex_replace(line, std::regex("process [0-9]+"), "process P");
  }
  return status;
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
  // again without end. `from` must not be empty: an empty string is found at every position and
  // the loop would not stop.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// {C} stands for the host directory of drive C:, which differs from run to run; StatusTest fills
// it in before it compares.
const char kNoBridge[] =
    "! Bridge: none serves the board (there is no {C}/SF/WORK/UPBRIDGE.ON): every event ends 210 "
    "at once and holds its log. Do: start the bridge (systemctl start upbridge@BOARD, or by hand "
    "as the README's set-up step 4 says).";
// This text has the age 10 min in it, so it fits a row that ages UPBRIDGE.ON by 600 s. The rows
// with 5 min and 2 h write the sentence out with their own age.
const char kDeadBridge[] =
    "! Bridge: none. UPBRIDGE.ON, 10 min old, was left by a bridge that is gone (it was process "
    "P): every event waits out the helper's bound and holds its log (212). Do: start the bridge "
    "(systemctl start upbridge@BOARD, or by hand as the README's set-up step 4 says); it takes "
    "the file over.";
const char kLiveBridge[] =
    "  Bridge: process P serves the board (it holds the lock of UPBRIDGE.ON).";
const char kNoNodeFiles[] = "  Nodes: no request, claim or answer in WORK.";
// Also compared outside the table, where nothing fills in {C}; it must stay free of that mark.
const char kNoHeldLogs[] =
    "  Held logs: none that the bridge has a record of (a log held without reaching a bridge is "
    "recorded at its node's next session that leaves a log).";
const char kNoCredits[] = "  Credits: none waiting in {C}/SF/WORK/UPTALLY.DAT.";
const char kAllWell[] = "Nothing needs the sysop now.";
const char kOneNeeded[] = "1 line marked ! needs the sysop.";

// One board state and the report expected for it. `sets_up` returns nothing, which lets it use
// ASSERT macros, and it changes the board it is given before the status runs.
struct StatusRow {
  const char* name;
  std::function<void(StatusBoard&)> sets_up;
  // The lines after the heading, the drive C: line left out; {C} is the
  // host directory of drive C:.
  std::vector<std::string> lines;
  int exit_code;
  // Last in the struct and with a default, so that a row can leave it out; the row with --credits
  // is the one that gives its own.
  std::vector<std::string> arguments = {"--status"};
};

// In each row, one or more lines marked ! go with exit code 1, and none with 0. Where a closing
// line counts the marked lines, the count has to be changed together with them.
const StatusRow kStatusRows[] = {
    {"NoBridge",
     [](StatusBoard&) {},
     {kNoBridge, kNoNodeFiles, kNoHeldLogs, kNoCredits, kOneNeeded},
     1},
    {"LiveBridge",
     [](StatusBoard& b) { b.StartBridge(); },
     {kLiveBridge, kNoNodeFiles, kNoHeldLogs, kNoCredits, kAllWell},
     0},
    {"DeadBridgesPresenceFile",
     [](StatusBoard& b) {
       // The order matters: the file exists only once a bridge has started, and the bridge must be
       // gone before its file is aged. 300 s then reads as 5 min.
       b.LeaveDeadBridge();
       b.Aged(b.Work("UPBRIDGE.ON"), 300);
     },
     {"! Bridge: none. UPBRIDGE.ON, 5 min old, was left by a bridge that is gone (it was process "
      "P): every event waits out the helper's bound and holds its log (212). Do: start the bridge "
      "(systemctl start upbridge@BOARD, or by hand as the README's set-up step 4 says); it takes "
      "the file over.",
      kNoNodeFiles, kNoHeldLogs, kNoCredits, kOneNeeded},
     1},
    {"RequestNoBridgeTook",
     [](StatusBoard& b) {
       // No bridge runs, so the request stays a .REQ. The log that it names does not exist and has
       // no .UPQ, so the held logs still read as none.
       b.Request(1, "UPTALLY C:\\BIMODEM\\H1_00.LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y");
       b.Aged(b.Work("UPBR1.REQ"), 300);
     },
     {kNoBridge,
      "! Node 1: request UPBR1.REQ, 5 min old, that no bridge has taken: node 1's next event ends "
      "204 while it is there. Do: start the bridge (systemctl start upbridge@BOARD, or by hand as "
      "the README's set-up step 4 says), which takes it.",
      kNoHeldLogs, kNoCredits, "2 lines marked ! need the sysop."},
     1},
    {"ClaimOfADeadBridge",
     [](StatusBoard& b) {
       // The claim is written after the bridge has died, because a bridge answers the claims that
       // it finds when it starts. Both files are aged 7200 s, which is printed as 2 h.
       b.LeaveDeadBridge();
       WriteFileBytes(b.Work("UPBR2.RUN"), "UPCREDIT\r\n");
       b.Aged(b.Work("UPBR2.RUN"), 7200);
       b.Aged(b.Work("UPBRIDGE.ON"), 7200);
     },
     {"! Bridge: none. UPBRIDGE.ON, 2 h old, was left by a bridge that is gone (it was process P): "
      "every event waits out the helper's bound and holds its log (212). Do: start the bridge "
      "(systemctl start upbridge@BOARD, or by hand as the README's set-up step 4 says); it takes "
      "the file over.",
      "! Node 2: claim UPBR2.RUN, 2 h old, of a bridge that is gone, and node 2's next event ends "
      "204 while it is there. Do: start the bridge (systemctl start upbridge@BOARD, or by hand as "
      "the README's set-up step 4 says), which answers it.",
      kNoHeldLogs, kNoCredits, "2 lines marked ! need the sysop."},
     1},
    {"RunUnderWay",
     [](StatusBoard& b) {
       std::string stubs = b.Path("stubs");
       WriteStubPrograms(stubs);
       b.StartBridge(stubs);
       b.Request(3, "UPTALLY slow 60 0");
       // The request becomes a claim only when the bridge takes it. Waiting for the stub's "start
       // slow" makes sure that UPBR3.RUN is there and its run has begun; without the wait the
       // status could still find UPBR3.REQ.
       ASSERT_TRUE(WaitUntil([&] { return RunsLog(b).find("start slow") != std::string::npos; }));
     },
     {kLiveBridge,
      "  Node 3: claim UPBR3.RUN, N s old: its run is under way; node 3's event waits for its "
      "answer.",
      kNoHeldLogs, kNoCredits, kAllWell},
     0},
    {"AnswerNobodyRead",
     [](StatusBoard& b) {
       // The answer is put there after the bridge is dead, since a bridge that starts removes such
       // an answer. The line is not marked !, so the one marked line is the dead bridge's.
       b.LeaveDeadBridge();
       b.Aged(b.Work("UPBRIDGE.ON"), 600);
       WriteFileBytes(b.Work("UPBR4.BAT"), "SET UPEXIT=0\r\n");
       b.Aged(b.Work("UPBR4.BAT"), 600);
     },
     {kDeadBridge,
      "  Node 4: answer UPBR4.BAT, 10 min old, that no event has read (its batch was cut off): "
      "the bridge removes it when it starts; until then node 4's next event waits it out before "
      "it asks.",
      kNoHeldLogs, kNoCredits, kOneNeeded},
     1},
    {"NamesOfNoNode",
     [](StatusBoard& b) {
       // Two different faults: UPBR01.REQ has a name that no node can have, while UPBR5.BAT is a
       // proper name for node 5 but a directory. The advice therefore differs too, rm for the one
       // and rmdir for the other.
       b.StartBridge();
       WriteFileBytes(b.Work("UPBR01.REQ"), "UPCREDIT\r\n");
       std::filesystem::create_directory(b.Work("UPBR5.BAT"));
     },
     {kLiveBridge,
      "! Node 5: UPBR5.BAT is not a file, and every event of node 5 ends 204 or 212 while it is "
      "there. Do: remove it: rmdir {C}/SF/WORK/UPBR5.BAT",
      "! UPBR01.REQ names no node (a node is 1 to 9999, without a leading zero): no bridge takes "
      "it. Do: correct the node number in the event lines, then: rm {C}/SF/WORK/UPBR01.REQ",
      kNoHeldLogs, kNoCredits, "2 lines marked ! need the sysop."},
     1},
    {"HeldLogTheBoardFinishes",
     [](StatusBoard& b) {
       b.StartBridge();
       // The reason in the expected line is the text of the note in H1_00.TXT, with its first
       // letter made small and the space and CR LF at its end dropped. The caller comes from
       // H1_00.WHO and the name from SFUSERS.DAT.
       b.Hold(1, WhosOnFile(2), "Not tallied, code 212");
     },
     {kLiveBridge, kNoNodeFiles,
      "  Held C:\\BIMODEM\\H1_00.LOG (node 1), 10 min old: not tallied, code 212; caller user 2 "
      "(User 2). The bridge finishes it at node 1's next request (its next session that leaves a "
      "log).",
      kNoCredits, kAllWell},
     0},
    {"HeldLogsWithoutABridge",
     [](StatusBoard& b) {
       // Nodes 7 and 12 show that the logs are listed by number: sorted as text, H12_00 would come
       // before H7_00. Node 7's .UPQ also matters for node 12, as its path is what leads the
       // status to C:\BIMODEM.
       b.Hold(7, WhosOnFile(1), "BIMODEM.LOG held when its tally started");
       // A progress record of 40 zero bytes tells of no line written, so the report is the same as
       // for an empty record.
       WriteFileBytes(b.Work("H7_00.UPT"), std::string(40, '\0'));
       // Held beside it, and not yet in the bridge's records.
       b.Hold(12, WhosOnFile(2), "Not tallied, code 210", false);
     },
     {kNoBridge, kNoNodeFiles,
      "  Held C:\\BIMODEM\\H7_00.LOG (node 7), 10 min old: its tally started, and no end of it was "
      "seen; a run of it stopped before its first line: the next starts afresh; caller user 1 "
      "(User 1). The bridge finishes it when it starts.",
      "  Held C:\\BIMODEM\\H12_00.LOG (node 12), 10 min old: not tallied, code 210; caller user 2 "
      "(User 2). The bridge has no record of it yet and finishes it at node 12's next session that "
      "leaves a log in C:\\BIMODEM. No bridge runs now.",
      kNoCredits, kOneNeeded},
     1},
    {"HeldLogWhoseCallerNobodyKnows",
     [](StatusBoard& b) {
       b.StartBridge();
       // An empty .WHO cannot name a caller, so the sysop is asked to write one. The perl command
       // makes a record of 6 bytes, the user number in two bytes, low byte first, and four zero
       // bytes: user 2 gives 02 00 00 00 00 00.
       b.Hold(2, "", "BIMODEM.LOG held when its tally started");
     },
     {kLiveBridge, kNoNodeFiles,
      "! Held C:\\BIMODEM\\H2_00.LOG (node 2), 10 min old: its tally started, and no end of it was "
      "seen; nobody knows its caller any more (H2_00.WHO is 0 bytes, shorter than one record: "
      "the disk was full when it was held). Do, as the board's user, with USER the caller's user "
      "number, and the bridge then finishes it at node 2's next request (its next session that "
      "leaves a log): perl -e 'print pack(\"vx4\", "
      "USER)' > "
      "{C}/BIMODEM/H2_00.WHO",
      kNoCredits, kOneNeeded},
     1},
    {"HeldLogThatHaltsAgain",
     [](StatusBoard& b) {
       b.StartBridge();
       // Codes 1 and 101 are marked ! where 212 is not, because a new run would stop on the same
       // cause.
       b.Hold(1, WhosOnFile(2), "Not tallied, code 1");
       // User 9 is beyond the three users on file, so the line gives the number without a name in
       // brackets.
       b.Hold(2, WhosOnFile(9), "Not tallied, code 101");
     },
     {kLiveBridge, kNoNodeFiles,
      "! Held C:\\BIMODEM\\H1_00.LOG (node 1), 10 min old: not tallied, code 1; caller user 2 "
      "(User "
      "2). The tally halted with a message (the bridge's log has it) and halts again until its "
      "cause is fixed. Do: fix it (README: When something goes wrong). The bridge finishes it at "
      "node 1's next request (its next session that leaves a log).",
      "! Held C:\\BIMODEM\\H2_00.LOG (node 2), 10 min old: not tallied, code 101; caller user 9. A "
      "file fault stopped the run (Runtime error 101; the bridge's log names the file). Do: fix "
      "it (a full disk: free space). The bridge finishes it at node 2's next request (its next "
      "session that leaves a log).",
      kNoCredits, "2 lines marked ! need the sysop."},
     1},
    {"HeldLogFinished",
     [](StatusBoard& b) {
       b.StartBridge();
       // A .UPQ without a .LOG, .WHO or .TXT: the held files go before the record does, so a
       // record alone means that the work is done and just the record is left to remove.
       WriteFileBytes(b.Work("H3_04.UPQ"),
                      "UPTALLY C:\\BIMODEM\\H3_04.LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y\r\n");
     },
     {kLiveBridge, kNoNodeFiles,
      "  Held C:\\BIMODEM\\H3_04.LOG (node 3): finished, its held files gone; the bridge removes "
      "H3_04.UPQ at node 3's next request (its next session that leaves a log).",
      kNoCredits, kAllWell},
     0},
    {"HeldLogWithNothingToTally",
     [](StatusBoard& b) {
       // Held after the bridge's start, which would finish it at once.
       b.StartBridge();
       b.Hold(1, WhosOnFile(2), "Not tallied, code 1");
       WriteFileBytes(b.Path("BIMODEM/H1_00.LOG"), "");
       // Emptying the log has set its time to now, which undoes the ageing that Hold did; it has
       // to be aged again to read as 10 min.
       b.Aged(b.Path("BIMODEM/H1_00.LOG"), 600);
     },
     {kLiveBridge, kNoNodeFiles,
      "  Held C:\\BIMODEM\\H1_00.LOG (node 1), 10 min old: not tallied, code 1; it holds no whole "
      "record (a session without transfers), so there is nothing to tally: the bridge removes it "
      "at node 1's next request (its next session that leaves a log).",
      kNoCredits, kAllWell},
     0},
    {"HeldUnderNoNodesName",
     [](StatusBoard& b) {
       b.StartBridge();
       // This properly held log is needed for the other one to be seen: its .UPQ leads the status
       // to BIMODEM, where H01_00.LOG lies without any record.
       b.Hold(1, WhosOnFile(2), "Not tallied, code 212");
       // An event line with node 01: the helper held it, and no bridge takes its request.
       WriteFileBytes(b.Path("BIMODEM/H01_00.LOG"), std::string(512, 'R'));
     },
     {kLiveBridge, kNoNodeFiles,
      "! Held C:\\BIMODEM\\H01_00.LOG: H01_00 is the name of no node (a node is 1 to 9999, "
      "without a leading zero), so the bridge never finishes it. Do: correct the node number in "
      "the event lines, and rename its .LOG, .WHO and .TXT to a name H<node>_<kk> of the node "
      "whose session it was that no file has.",
      "  Held C:\\BIMODEM\\H1_00.LOG (node 1), 10 min old: not tallied, code 212; caller user 2 "
      "(User 2). The bridge finishes it at node 1's next request (its next session that leaves a "
      "log).",
      kNoCredits, kOneNeeded},
     1},
    {"RecordOfAnotherNodesLog",
     [](StatusBoard& b) {
       b.StartBridge();
       // Node 4's log is there and complete, so the fault lies in the record alone: H3_00.UPQ
       // names H4_00.LOG. One line is expected, for H3_00, and none for node 4's log.
       b.Hold(4, WhosOnFile(2), "Not tallied, code 212", false);
       WriteFileBytes(b.Work("H3_00.UPQ"),
                      "UPTALLY C:\\BIMODEM\\H4_00.LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y\r\n");
     },
     {kLiveBridge, kNoNodeFiles,
      "! Held H3_00 (node 3): its record H3_00.UPQ in WORK names no held log of node 3, and the "
      "bridge leaves it alone. Do: once its log is finished: rm {C}/SF/WORK/H3_00.UPQ",
      kNoCredits, kOneNeeded},
     1},
    {"HeldLogTheBridgeFoundWithoutACaller",
     [](StatusBoard& b) {
       // The same empty .WHO as in the row of the unknown caller, but with the note for a log that
       // was not run, and with no bridge: the bridge's line is marked as well, and the log waits
       // for a bridge's start, not for a request.
       b.Hold(2, "",
              "Caller not known: C:\\BIMODEM\\H2_00.WHO is not whole; make it with the "
              "caller's user number");
     },
     {kNoBridge, kNoNodeFiles,
      "! Held C:\\BIMODEM\\H2_00.LOG (node 2), 10 min old: not run, as its .WHO named no "
      "caller; nobody knows its caller any more (H2_00.WHO is 0 bytes, shorter than one record: "
      "the disk was full when it was held). Do, as the board's user, with USER the caller's user "
      "number, and the bridge then finishes it when it starts: perl -e 'print pack(\"vx4\", "
      "USER)' > {C}/BIMODEM/H2_00.WHO",
      kNoCredits, "2 lines marked ! need the sysop."},
     1},
    {"CreditsWaiting",
     [](StatusBoard& b) {
       b.StartBridge();
       // Each entry is user, Kb and files. The line adds them up: 14 + 1000 + 5 = 1,019 Kb and 2 +
       // 1 + 1 = 4 files, while user 2, who has two credits, counts once among the users.
       WriteFileBytes(b.Work("UPTALLY.DAT"), CreditFileOf({{2, 14, 2}, {1, 1000, 1}, {2, 5, 1}}));
     },
     {kLiveBridge, kNoNodeFiles, kNoHeldLogs,
      "  Credits: 3 waiting in UPTALLY.DAT for 2 users (1,019 Kb, 4 files): the nightly upcredit "
      "applies them. upbridge --status --credits lists them by user.",
      kAllWell},
     0},
    {"CreditsByUser",
     [](StatusBoard& b) {
       b.StartBridge();
       // With --credits the same file is added up by user: user 2 has 14 + 5 = 19 Kb and 2 + 1 = 3
       // files. The lines go by user number, although user 2 comes first in the file.
       WriteFileBytes(b.Work("UPTALLY.DAT"), CreditFileOf({{2, 14, 2}, {1, 1000, 1}, {2, 5, 1}}));
     },
     {kLiveBridge, kNoNodeFiles, kNoHeldLogs,
      "  Credits: 3 waiting in UPTALLY.DAT for 2 users (1,019 Kb, 4 files): the nightly upcredit "
      "applies them.",
      "  User 1 (User 1): 1 credit, 1,000 Kb, 1 file.",
      "  User 2 (User 2): 2 credits, 19 Kb, 3 files.", kAllWell},
     0,
     {"--status", "--credits"}},
    {"StoppedUpcredit",
     [](StatusBoard& b) {
       // The applied credit of user 1 no longer counts as waiting. Left are the two of user 2, 20
       // + 5 = 25 Kb and 2 + 1 = 3 files, and the one under way is among them.
       b.StartBridge();
       // Applied ("UCOK"), under way (a pending mark) and fresh.
       WriteFileBytes(b.Work("UPTALLY.DAT"),
                      CreditFileOf({{1, 10, 1, 0x4B4F4355}, {2, 20, 2, 0x808080C1}, {2, 5, 1}}));
     },
     {kLiveBridge, kNoNodeFiles, kNoHeldLogs,
      "! Credits: 2 waiting in UPTALLY.DAT for 1 user (25 Kb, 3 files), and an upcredit run was "
      "stopped while it applied them (1 applied, 1 under way). Do: run upcredit again before the "
      "next caller is on; it applies none twice (README: Finishing a stopped upcredit run).",
      kOneNeeded},
     1},
    {"CreditForNoSuchUser",
     [](StatusBoard& b) {
       b.StartBridge();
       // User 40 gets a line of its own even without --credits, because upcredit would stop there.
       // The sums still include that credit: 14 + 3 = 17 Kb.
       WriteFileBytes(b.Work("UPTALLY.DAT"), CreditFileOf({{2, 14, 2}, {40, 3, 1}}));
     },
     {kLiveBridge, kNoNodeFiles, kNoHeldLogs,
      "  Credits: 2 waiting in UPTALLY.DAT for 2 users (17 Kb, 3 files): the nightly upcredit "
      "applies them. upbridge --status --credits lists them by user.",
      "! User 40: 1 credit, 3 Kb, 1 file; no such user in SFUSERS.DAT, so upcredit stops on it "
      "(Runtime error 100 at 0006:0004). Do: README: When something goes wrong.",
      kOneNeeded},
     1},
    {"NoCreditFile",
     [](StatusBoard& b) {
       b.StartBridge();
       // The board is made with an empty UPTALLY.DAT, which means that no credit waits. No file at
       // all is another state, in which upcredit halts, so the file has to be removed here.
       unlink(b.Work("UPTALLY.DAT").c_str());
     },
     {kLiveBridge, kNoNodeFiles, kNoHeldLogs,
      "! Credits: there is no {C}/SF/WORK/UPTALLY.DAT, so the nightly upcredit halts with \"Could "
      "not find UPTALLY.DAT\". Do, as the board's user: : > {C}/SF/WORK/UPTALLY.DAT",
      kOneNeeded},
     1},
    // A record file there that upcredit cannot open is no "none waiting",
    // nor its users "no such user".
    {"CreditFileThatCannotBeOpened",
     [](StatusBoard& b) {
       b.StartBridge();
       unlink(b.Work("UPTALLY.DAT").c_str());
       // A directory under the file's name exists but cannot be opened as a record file, which
       // tells this case from the missing file of the row above.
       std::filesystem::create_directory(b.Work("UPTALLY.DAT"));
     },
     {kLiveBridge, kNoNodeFiles, kNoHeldLogs,
      "! Credits: {C}/SF/WORK/UPTALLY.DAT cannot be opened (Invalid argument), so the nightly "
      "upcredit halts with \"Could not find UPTALLY.DAT\". Do: upbridge --check, which says why.",
      kOneNeeded},
     1},
    {"UserFileThatCannotBeOpened",
     [](StatusBoard& b) {
       b.StartBridge();
       // User 2 is on file in every new board. With SFUSERS.DAT unreadable, the line has to blame
       // the file and not call user 2 unknown, and a credit must be waiting for the question to
       // come up at all.
       WriteFileBytes(b.Work("UPTALLY.DAT"), CreditFileOf({{2, 14, 2}}));
       unlink(b.Work("SFUSERS.DAT").c_str());
       std::filesystem::create_directory(b.Work("SFUSERS.DAT"));
     },
     {kLiveBridge, kNoNodeFiles, kNoHeldLogs,
      "  Credits: 1 waiting in UPTALLY.DAT for 1 user (14 Kb, 2 files): the nightly upcredit "
      "applies them. upbridge --status --credits lists them by user.",
      "! User 2: 1 credit, 14 Kb, 2 files; SFUSERS.DAT cannot be opened (Invalid argument), so "
      "upcredit halts with \"Could not find SFUSERS.DAT\". Do: upbridge --check, which says why.",
      kOneNeeded},
     1},
    {"SfpathUnset",
     [](StatusBoard& b) { std::erase(b.env, "SFPATH=C:\\SF"); },
     {"! SFPATH is not set: it names the board's home as the board sees it, e.g. C:\\SF. Do: "
      "upbridge --check."},
     1},
};

// GoogleTest finds this overload by the type of the row and prints the name with it; without it, a
// failure would show the row as raw bytes.
void PrintTo(const StatusRow& row, std::ostream* out) { *out << row.name; }

class StatusTest : public ::testing::TestWithParam<StatusRow> {};

TEST_P(StatusTest, SaysWhatNeedsDoingAndExitsOneOnlyWhenTheSysopMust) {
  StatusBoard board;
  GetParam().sets_up(board);
  // An ASSERT that fails inside `sets_up` returns from the lambda only. Without this check the
  // test would go on with a half-made board and report a misleading difference.
  if (HasFatalFailure()) return;
  // Taken after the set-up and before the status runs, so that a difference at the end is the work
  // of the status, not of the set-up.
  std::map<std::string, std::string> before = Snapshot(board.Path("SF"));
  Status status = RunStatus(board, GetParam().arguments);
  std::vector<std::string> lines;
  // The heading holds a host path and the drive line the free space of the machine, so neither can
  // stand in the table; the test of the 80 columns checks them.
  for (const std::string& line : status.lines)
    if (!line.starts_with("Status of the board ") && !line.starts_with("  Drive C: ("))
      lines.push_back(line);
  std::vector<std::string> expected;
  for (const std::string& line : GetParam().lines)
    expected.push_back(Replaced(line, "{C}", board.root.path()));
  // Whole lists are compared, so a line too many, a missing one or another order fails as well as
  // a wrong word.
  EXPECT_EQ(lines, expected) << status.out;
  EXPECT_EQ(status.exit_code, GetParam().exit_code) << status.out;
  EXPECT_EQ(status.err, "");
  // The status only looks.
  EXPECT_EQ(Snapshot(board.Path("SF")), before);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, StatusTest, ::testing::ValuesIn(kStatusRows),
                         [](const auto& row) { return std::string(row.param.name); });

// The heading, the drive lines and 80 columns: a screen with a bridge, a
// held log and credits, as printed.
TEST(Status, FitsEightyColumnsAndNamesEachDrive) {
  StatusBoard board;
  board.StartBridge();
  board.Hold(1, WhosOnFile(2), "Not tallied, code 212");
  // The empty .WHO brings the long perl command onto the screen, the widest thing the report
  // prints about a held log.
  board.Hold(2, "", "BIMODEM.LOG held when its tally started");
  WriteFileBytes(board.Work("UPTALLY.DAT"), CreditFileOf({{2, 14, 2}, {1, 1000, 1}}));
  Status status = RunStatus(board);
  ASSERT_FALSE(status.lines.empty());
  EXPECT_EQ(status.lines[0], "Status of the board C:\\SF (WORK is " + board.Path("SF/WORK") + ")")
      << status.out;
  // regex_match has to cover the whole output, and a dot does not match a line end, hence the
  // (.|\n)* on both sides of the drive line.
  EXPECT_TRUE(
      std::regex_match(status.out, std::regex("(.|\\n)*\\n  Drive C: \\(" + board.root.path() +
                                              "\\): [0-9,]+ [KM]B free\\.\\n(.|\\n)*")))
      << status.out;
  std::istringstream printed(status.out);
  // This reads the rows as printed, since `lines` has its continuations joined and would be too
  // long. The perl command and the heading are left out: one stands on a row of its own, and the
  // other holds a path of any length.
  for (std::string line; std::getline(printed, line);)
    if (!line.starts_with("    perl ") && !line.starts_with("Status of the board ")) {
      EXPECT_LE(line.size(), 80u) << line;
    }
}

// What the status says of held logs is what the bridge then does: at
// node 1's next session that leaves a log, node 1's recorded held log and
// the one beside it that never reached a bridge are finished with the
// session's own, and node 2's waits for node 2.
TEST(Status, HeldLogsAreFinishedWhenTheStatusSays) {
  StatusBoard board;
  std::string stubs = board.Path("stubs");
  std::filesystem::create_directories(stubs);
  // The stub stands in for the tally: it writes down the log it was given and ends with 0, which
  // is the UPEXIT=0 expected below. Its order of calls is then read from RUNS.LOG.
  WriteFileBytes(stubs + "/uptally", "#!/bin/sh\necho \"$1\" >> RUNS.LOG\nexit 0\n");
  chmod((stubs + "/uptally").c_str(), 0755);
  board.StartBridge(stubs);
  // Three logs for the three cases: H1_00 has a record in WORK, H1_01 has none but belongs to the
  // same node, and H2_00 has none and belongs to another node.
  board.Hold(1, WhosOnFile(1), "Not tallied, code 203");
  board.Hold(1, WhosOnFile(2), "Not tallied, code 210", false, "01");
  board.Hold(2, WhosOnFile(0), "Not tallied, code 212", false);
  const std::string node2 =
      "  Held C:\\BIMODEM\\H2_00.LOG (node 2), 10 min old: not tallied, code 212; caller user 0 "
      "(User 0). The bridge has no record of it yet and finishes it at node 2's next session that "
      "leaves a log in C:\\BIMODEM.";
  std::vector<std::string> before = {
      "  Held C:\\BIMODEM\\H1_00.LOG (node 1), 10 min old: not tallied, code 203; caller user 1 "
      "(User 1). The bridge finishes it at node 1's next request (its next session that leaves a "
      "log).",
      "  Held C:\\BIMODEM\\H1_01.LOG (node 1), 10 min old: not tallied, code 210; caller user 2 "
      "(User 2). The bridge has no record of it yet and finishes it at node 1's next session that "
      "leaves a log in C:\\BIMODEM.",
      node2};
  // Runs the status anew at each call, so it shows the board as it is at that moment. Both
  // beginnings are accepted, so that a line wrongly marked ! shows up as a difference and is not
  // skipped.
  auto held_lines = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : RunStatus(board).lines)
      if (line.starts_with("  Held ") || line.starts_with("! Held ")) lines.push_back(line);
    return lines;
  };
  EXPECT_EQ(held_lines(), before);

  // Node 1's next session leaves a log: the event holds it and asks.
  board.Hold(1, WhosOnFile(1), "BIMODEM.LOG held when its tally started", false, "02");
  // The request names the new log alone; that H1_00 and H1_01 are run as well is the bridge's
  // doing.
  board.Request(1, "UPTALLY C:\\BIMODEM\\H1_02.LOG C:\\SF\\GAMES\\SFFILES.BBS Y Y");
  EXPECT_EQ(board.TakeResult(1), "SET UPEXIT=0\r\n") << board.bridge->Log();
  // The answer can arrive before the bridge has put its records in order. The test waits until the
  // record of the new log is gone, and only then looks at the files and at the status.
  ASSERT_TRUE(WaitUntil([&] { return !Exists(board.Work("H1_02.UPQ")); })) << board.bridge->Log();
  // The older logs come first, by their number, and the session's own log last.
  EXPECT_EQ(RunsLog(board),
            "C:\\BIMODEM\\H1_00.LOG\nC:\\BIMODEM\\H1_01.LOG\nC:\\BIMODEM\\H1_02.LOG\n");
  // Node 2's log is left; with no record in WORK the status has no
  // directory to look in, and says when such a log is recorded.
  EXPECT_TRUE(Exists(board.Path("BIMODEM/H2_00.LOG")));
  // The lines stand in a fixed order, heading, bridge, nodes, held logs, so the held logs begin at
  // index 3 when the nodes take up one line.
  EXPECT_EQ(RunStatus(board).lines[3], kNoHeldLogs);
}

// How far a stopped run got, as its progress record says.
TEST(Status, SaysHowFarARunOfAHeldLogGot) {
  // Builds the bytes of a progress record: the start part alone when no step is given, otherwise
  // the start part with a step record at its offset. The version is the current one unless a case
  // asks for another.
  auto record = [](std::optional<TallyStep> step, uint16_t version = kTallyProgressVersion) {
    std::string bytes(kTallyStartSize, '\0');
    EncodeTallyStart(TallyStart{}, reinterpret_cast<uint8_t*>(bytes.data()));
    // Written over what EncodeTallyStart put there, so this must come after that call. One byte is
    // set, which is enough for the small version numbers used here.
    bytes[4] = static_cast<char>(version);
    if (step) {
      // The string has to grow before the step is encoded, as the encoder writes through a bare
      // pointer and cannot make room. The new bytes start as zeros.
      bytes.resize(kTallyStepOffset + kTallyStepSize, '\0');
      EncodeTallyStep({*step}, reinterpret_cast<uint8_t*>(bytes.data()) + kTallyStepOffset);
    }
    return bytes;
  };
  struct Case {
    // No value means that there is no H1_00.UPT at all, while an empty string means a file of 0
    // bytes: the first says nothing of a run, the second that one stopped before its first line.
    std::optional<std::string> record;
    std::string says;
  } cases[] = {
      {std::nullopt, ": not tallied, code 203; caller user 2"},
      {"",
       ": not tallied, code 203; a run of it stopped before its first line: the next starts "
       "afresh; caller"},
      {record(std::nullopt),
       "; a run of it stopped in its pass: the next goes on after the lines it wrote; caller"},
      {record(TallyStep::kInPass),
       "; a run of it stopped in its pass: the next goes on after the lines it wrote; caller"},
      {record(TallyStep::kAfterPass),
       "; a run of it wrote every line and stopped before its credit; caller"},
      {record(TallyStep::kCrediting), "; a run of it stopped while it wrote its credit; caller"},
      {record(TallyStep::kDone),
       "; a run of it finished: the next ends at once, and its files go; caller"},
      {record(TallyStep::kDone, 2),
       "; its progress record in WORK is of another version, which the run will not take; "
       "caller"},
  };
  for (const Case& c : cases) {
    // A new board for each case keeps the record of the last one from showing. No bridge is
    // started, as it would finish the log and remove what the status should read.
    StatusBoard board;
    board.Hold(1, WhosOnFile(2), "Not tallied, code 203");
    if (c.record) WriteFileBytes(board.Work("H1_00.UPT"), *c.record);
    Status status = RunStatus(board);
    // Stops before lines[3] is read when the report is shorter than expected, for instance after
    // an error.
    ASSERT_GE(status.lines.size(), 4u) << status.out;
    EXPECT_NE(status.lines[3].find(c.says), std::string::npos) << status.out;
  }
}

// A drive with no room left to hold a log or write an answer.
TEST(Status, NamesADriveWithoutRoom) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  StatusBoard board;
  std::string d = board.Path("d");
  std::filesystem::create_directories(d);
  // A mount namespace of this test's own, which the status inherits.
  ASSERT_EQ(unshare(CLONE_NEWNS), 0);
  // On many systems the mounts under / are shared, and then even a new namespace passes its mounts
  // on to the host. Making them private has to come before the tmpfs is mounted.
  ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
  // 64k is 65,536 bytes, which the report gives as 65 KB: it counts in thousands and drops the
  // rest.
  ASSERT_EQ(mount("tmpfs", d.c_str(), "tmpfs", 0, "size=64k"), 0);
  // A second drive exists for the status just through this variable, so it has to be set before
  // RunStatus copies the environment.
  board.env.push_back("DOSDRIVE_D=" + d);
  Status status = RunStatus(board);
  EXPECT_NE(std::find(status.lines.begin(), status.lines.end(),
                      "! Drive D: (" + d +
                          "): 65 KB free. A hold, a request or an answer can fail for want of "
                          "room, and uploads with them. Do: free space on it."),
            status.lines.end())
      << status.out;
  EXPECT_EQ(status.exit_code, 1);
  // A directory with a file system mounted on it cannot be removed, so it is unmounted before the
  // board's directory is cleared away.
  umount(d.c_str());
}

TEST(Status, AFaultInTheOptionsIsAUsageError) {
  // The board itself is in order for the options' sake: the faults come from the arguments alone.
  StatusBoard board;
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"--credits"}, "upbridge: --credits goes with --status (see upbridge --help)\n"},
      {{"--status", "--check"},
       "upbridge: --check and --status are two commands: give one of them\n"},
      {{"--status", "--frob"}, "upbridge: unknown option --frob (see upbridge --help)\n"},
  };
  for (const Case& c : cases) {
    Status status = RunStatus(board, c.arguments);
    // 2 keeps a wrong command apart from 1, which says that the sysop has something to do. The
    // empty output shows that no part of a report was printed before the options were refused.
    EXPECT_EQ(status.exit_code, 2) << c.arguments.back();
    EXPECT_EQ(status.out, "");
    EXPECT_EQ(status.err, c.err);
  }
}

}  // namespace
}  // namespace bridge_test
