// A held log's tally stopped at a known point (the preloaded stop_on_cue
// helper stops the real uptally at its Nth write, and the test kills it
// there), the board changed as it is between a stop and the finish, and
// the finish run with the same settings: every line once, the credit
// once, or a halt that changes nothing where nobody can tell.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "board_files/record_builders.h"
#include "board_files/user_records.h"
#include "common/tally_progress.h"
#include "tests/support/board_runs.h"
#include "tests/support/test_util.h"

using namespace test_support;

namespace {

constexpr const char* kSnapshot = "H1_00.WHO";
constexpr const char* kRecord = "WORK/H1_00.UPT";
const std::vector<std::string> kHeldSettings = {"UPTALLY_WHOSON=C:\\H1_00.WHO",
                                                "UPTALLY_PROGRESS=C:\\WORK\\H1_00.UPT"};
constexpr int kFiles = 12;
constexpr const char* kNotesLeftOut =
    "Upload notes left out: CALLERS.TMP is not the stopped run's call log";

// The converter's board with a log of twelve uploads (several writes of
// each text file), the session's caller (user 2) in the snapshot while
// the live who-is-on file names the next caller (7), and a user file for
// the updater.
struct HeldBoard : ConverterBoard {
  HeldBoard() {
    std::vector<std::string> records;
    for (int i = 0; i < kFiles; ++i)
      records.push_back(ReceivedFile("C:\\RECV\\UP" + std::to_string(i) + ".ZIP", 1000 * (i + 1),
                                     "Upload number " + std::to_string(i)));
    WriteFileBytes(Path(kLog), LogOf(records));
    WriteFileBytes(Path(kSnapshot), WhosOnFile(2));
    WriteFileBytes(Path(kWhosOn), WhosOnFile(7));
    WriteFileBytes(Path(kUsers), UsersFileOf(NumberedUsers(10)));
  }
  std::string Read(const std::string& name) const { return ReadFileBytes(Path(name)); }
};

// Kb and files of the twelve uploads.
constexpr int kOurKb = 78;  // 1 + 2 + ... + 12

// A run without a terminal, as the bridge runs it; `cue` stops it there
// and it is killed.
PtyResult RunHeld(const HeldBoard& board, const std::vector<std::string>& settings,
                  const std::string& cue = "",
                  const std::vector<std::string>& arguments = kConverterArguments) {
  PtyRun run = BoardRun(board.dir.path(), UPTALLY_BIN, arguments);
  run.no_tty = true;
  run.env.insert(run.env.end(), settings.begin(), settings.end());
  if (!cue.empty()) {
    StopAtCue(run, cue);
    run.steps = {{"", 0, "", SIGKILL, false, nullptr, StoppedAtItsCue}};
  }
  PtyResult result = RunOnPty(run);
  EXPECT_FALSE(result.timed_out) << result.Describe();
  if (!cue.empty()) {
    EXPECT_EQ(result.term_signal, SIGKILL) << cue << ": " << result.Describe();
  }
  return result;
}

PtyResult StopHeld(const HeldBoard& board, const std::string& cue) {
  return RunHeld(board, kHeldSettings, cue);
}

TallyStep StepOf(const HeldBoard& board) {
  return DecodeTallyProgress(board.Read(kRecord)).step.step;
}

// The text a file gained, without its end-of-file mark and clock.
std::string Gained(const std::string& before, const std::string& after) {
  const std::string kept = before.substr(0, before.find('\x1a'));
  EXPECT_EQ(after.compare(0, kept.size(), kept), 0) << "the file lost its earlier bytes";
  return WithoutClock(after.substr(std::min(kept.size(), after.size())));
}

// What a whole run of the held log writes, with nothing in between.
struct Clean {
  std::string listing, callers;  // the lines it adds, clock masked
};
const Clean& CleanRun() {
  static const Clean clean = [] {
    HeldBoard board;
    const std::string listing = board.Read(kListing), callers = board.Read(kCallers);
    PtyResult r = RunHeld(board, kHeldSettings);
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(board.Read(kCredits), CreditBytes(5, 10, 1) + CreditBytes(2, kOurKb, kFiles));
    // A first run with the settings writes what a run without them does.
    HeldBoard plain;
    WriteFileBytes(plain.Path(kWhosOn), WhosOnFile(2));
    EXPECT_EQ(RunHeld(plain, {}).exit_code, 0);
    for (const char* name : {kListing, kCallers, kCredits})
      EXPECT_EQ(WithoutClock(plain.Read(name)), WithoutClock(board.Read(name))) << name;
    return Clean{Gained(listing, board.Read(kListing)), Gained(callers, board.Read(kCallers))};
  }();
  return clean;
}

// Where the stopped run was killed: a write of its text files in the pass,
// or a write of its record files (1 the record's start, 2 the pass over,
// 3 the credit begun, 4 the credit written).
struct Stop {
  const char* what;
  const char* cue;
  TallyStep step;
};
const Stop kEarlyInPass = {"early in the pass", "write:2", TallyStep::kInPass};
const Stop kLateInPass = {"late in the pass", "write:9", TallyStep::kInPass};
const Stop kAfterPass = {"after the pass", "pwrite:2", TallyStep::kAfterPass};
const Stop kCrediting = {"with the credit begun", "pwrite:3", TallyStep::kCrediting};
const Stop kCredited = {"after the credit", "pwrite:4", TallyStep::kCrediting};

// Another node's run between the stop and the finish appends to the
// listing, CALLERS.TMP and UPTALLY.DAT: the finish keeps its lines and
// credit, writes each of its own lines once (those before the stop stay
// where they are, the rest follow the other run's) and its credit once.
TEST(HeldLogRerun, AnotherRunAppendingBetweenTheStopAndTheFinishIsKept) {
  const Clean& clean = CleanRun();
  for (const Stop& stop : {kEarlyInPass, kLateInPass, kAfterPass, kCredited}) {
    SCOPED_TRACE(stop.what);
    HeldBoard board;
    const std::string listing = board.Read(kListing), callers = board.Read(kCallers);
    StopHeld(board, stop.cue);
    EXPECT_EQ(StepOf(board), stop.step);
    const std::string stopped_listing = Gained(listing, board.Read(kListing));
    const std::string stopped_callers = Gained(callers, board.Read(kCallers));
    const std::string credits_at_stop = board.Read(kCredits);
    if (stop.step == TallyStep::kInPass) {
      EXPECT_LT(stopped_listing.size(), clean.listing.size()) << "stopped after the pass";
    }

    // Node 3's run: another log, its caller (user 7) from the live file.
    WriteFileBytes(board.Path("OTHER.DAT"),
                   LogOf({ReceivedFile("C:\\RECV\\OTHER.ZIP", 5000, "Another node's upload"),
                          ReceivedFile("C:\\RECV\\MORE.ZIP", 3000, "And one more")}));
    PtyResult other = RunHeld(board, {}, "", {"C:\\OTHER.DAT", "C:\\SFFILES.BBS", "Y", "Y"});
    ASSERT_EQ(other.exit_code, 0) << other.Describe();
    const std::string with_other_listing = Gained(listing, board.Read(kListing));
    const std::string with_other_callers = Gained(callers, board.Read(kCallers));

    PtyResult finish = RunHeld(board, kHeldSettings);
    ASSERT_EQ(finish.exit_code, 0) << finish.Describe();
    EXPECT_EQ(Gained(listing, board.Read(kListing)),
              with_other_listing + clean.listing.substr(stopped_listing.size()));
    EXPECT_EQ(Gained(callers, board.Read(kCallers)),
              with_other_callers + clean.callers.substr(stopped_callers.size()));
    const std::string ours = CreditBytes(2, kOurKb, kFiles), theirs = CreditBytes(7, 8, 2);
    EXPECT_EQ(board.Read(kCredits), credits_at_stop == CreditBytes(5, 10, 1) + ours
                                        ? credits_at_stop + theirs
                                        : CreditBytes(5, 10, 1) + theirs + ours);
    EXPECT_EQ(StepOf(board), TallyStep::kDone);
    EXPECT_EQ(finish.err.find(kNotesLeftOut), std::string::npos) << finish.err;
  }
}

// The real upcredit applies the credits and empties UPTALLY.DAT between
// the stop and the finish.  Where the record and the files tell that the
// stopped run had not written its credit, the finish writes it, once;
// where nothing can tell (the credit begun or written, or a restart of the
// host since the pass), it halts and changes nothing.
TEST(HeldLogRerun, UpcreditEmptyingTheCreditFileBetweenTheStopAndTheFinish) {
  struct Case {
    Stop stop;
    bool restarted;  // the host restarted since the stop
    bool credits;    // the finish writes the credit; else it halts
  } cases[] = {
      {kEarlyInPass, false, true}, {kLateInPass, true, true},  {kAfterPass, false, true},
      {kAfterPass, true, false},   {kCrediting, false, false}, {kCredited, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stop.what) + (c.restarted ? ", the host restarted since" : ""));
    HeldBoard board;
    StopHeld(board, c.stop.cue);
    EXPECT_EQ(StepOf(board), c.stop.step);
    const bool stopped_credit_in = board.Read(kCredits).size() == 20;
    if (c.restarted) {
      std::string record = board.Read(kRecord);
      auto* bytes = reinterpret_cast<uint8_t*>(record.data());
      std::optional<TallyStart> start = DecodeTallyStart(bytes, record.size());
      ASSERT_TRUE(start);
      start->boot_id[0] ^= 0xFF;
      EncodeTallyStart(*start, bytes);
      WriteFileBytes(board.Path(kRecord), record);
    }

    PtyRun night = BoardRun(board.dir.path(), UPCREDIT_BIN, {});
    night.no_tty = true;
    PtyResult applied = RunOnPty(night);
    ASSERT_EQ(applied.exit_code, 0) << applied.Describe();
    ASSERT_EQ(board.Read(kCredits), "");
    const int32_t files_before = TotalsOf(UsersFileOf(NumberedUsers(10)), 2).files;
    EXPECT_EQ(TotalsOf(board.Read(kUsers), 2).files - files_before, stopped_credit_in ? kFiles : 0);

    const auto before = Snapshot(board.dir.path());
    PtyResult finish = RunHeld(board, kHeldSettings);
    if (c.credits) {
      EXPECT_EQ(finish.exit_code, 0) << finish.Describe();
      EXPECT_EQ(board.Read(kCredits), CreditBytes(2, kOurKb, kFiles));
      EXPECT_EQ(WithoutClock(board.Read(kListing)),
                WithoutClock(kOldListingLine) + CleanRun().listing);
    } else {
      EXPECT_EQ(finish.exit_code, 1) << finish.Describe();
      EXPECT_NE(finish.err.find("Cannot tell if credited: UPTALLY.DAT emptied since the stop"),
                std::string::npos)
          << finish.err;
      EXPECT_EQ(Snapshot(board.dir.path()), before) << "the halt changed a file";
    }
  }
}

// A finish after the session is over finds the next call's CALLERS.TMP, or
// none: the notes the stopped run had not written are left out (the next
// caller's log keeps every byte), the report says so, and the listing and
// the credit are finished.  CALLERS.TMP that is still the stopped run's,
// with the board's lines after its notes, gets the rest of them.
TEST(HeldLogRerun, AFinishAfterTheCallLeavesTheNextCallsLogAlone) {
  const Clean& clean = CleanRun();
  const std::string long_log = [] {
    std::string text;
    for (int i = 0; i < 8; ++i) text += "Caller 7 on node 1, line " + std::to_string(i) + "\r\n";
    return text;
  }();
  struct Case {
    const char* what;
    std::optional<std::string> callers;  // what CALLERS.TMP is now; none: removed
    bool same_file;
  } cases[] = {
      {"no call in progress", std::nullopt, false},
      {"the next call's log, shorter", "Caller 7 logged on\r\n", false},
      {"the next call's log, longer", long_log, false},
      {"the same call's log, the board's lines after the notes", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeldBoard board;
    const std::string listing = board.Read(kListing), callers = board.Read(kCallers);
    StopHeld(board, kLateInPass.cue);
    const std::string stopped_callers = Gained(callers, board.Read(kCallers));
    ASSERT_NE(stopped_callers, "") << "no note was written before the stop";
    const std::string board_line = "Caller 2 read a message\r\n";
    if (c.same_file) {
      WriteFileBytes(board.Path(kCallers), board.Read(kCallers) + board_line);
    } else if (c.callers) {
      WriteFileBytes(board.Path(kCallers), *c.callers);
    } else {
      std::filesystem::remove(board.Path(kCallers));
    }

    PtyRun run = BoardRun(board.dir.path(), UPTALLY_BIN, kConverterArguments);
    run.env.insert(run.env.end(), kHeldSettings.begin(), kHeldSettings.end());
    PtyResult finish = RunOnPty(run);
    EXPECT_EQ(finish.exit_code, 0) << finish.Describe();
    if (finish.exit_code != 0) continue;
    EXPECT_EQ(finish.screen.Row(11), "Finished Writing C:\\SFFILES.BBS");
    EXPECT_EQ(finish.screen.Row(12), c.same_file ? "" : kNotesLeftOut) << finish.screen.Dump();
    EXPECT_EQ(finish.screen.Row(17), "Thanks for using UPTALLY") << finish.screen.Dump();
    EXPECT_EQ(Gained(listing, board.Read(kListing)), clean.listing);
    EXPECT_EQ(board.Read(kCredits), CreditBytes(5, 10, 1) + CreditBytes(2, kOurKb, kFiles));
    if (c.same_file) {
      EXPECT_EQ(Gained(callers, board.Read(kCallers)),
                stopped_callers + board_line + clean.callers.substr(stopped_callers.size()));
    } else {
      EXPECT_EQ(FileExists(board.Path(kCallers)), c.callers.has_value());
      if (c.callers) {
        EXPECT_EQ(board.Read(kCallers), *c.callers);
      }
    }
    EXPECT_EQ(StepOf(board), TallyStep::kDone);
  }
}

}  // namespace
