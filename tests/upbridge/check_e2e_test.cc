// upbridge --check on boards set up right and set up wrong: the real
// binary with the bridge's settings in its environment, each finding line
// read back whole, and the exit code.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <sstream>

#include "tests/upbridge/bridge_fixture.h"

namespace bridge_test {
namespace {

// The uid that Linux systems give to user nobody. The tests use it as the group id too, and the
// expected findings spell the name out as "nobody".
constexpr uid_t kNobody = 65534;

// A board the check finds all right: home, WORK and its three files, the
// shipped helper batch in the home, the programs where the build put them.
struct CheckedBoard : Board {
  // Runs after Board's own constructor, so the home directory tree can be written to. An empty
  // UPTALLY.DAT is enough to pass, while the who's-on file needs at least one whole record. The
  // helpers are copied from the source tree, so the shipped batches themselves are tested against
  // C:\SF.
  CheckedBoard() {
    WriteFileBytes(Work("UPTALLY.DAT"), "");
    WriteFileBytes(Work("SFUSERS.DAT"), UsersFileOf(NumberedUsers(3)));
    WriteFileBytes(Work("SFWHOSON.DAT"), WhosOnFile(2));
    WriteFileBytes(Path("SF/UPRUN.BAT"), ReadFileBytes(UPBRIDGE_SOURCE_DIR "/dos/UPRUN.BAT"));
    WriteFileBytes(Path("SF/UPHOLD.BAT"), ReadFileBytes(UPBRIDGE_SOURCE_DIR "/dos/UPHOLD.BAT"));
  }
  // Initialised after the Board base and before the constructor body, so root.path() is valid
  // here. The settings map drive C: to the temporary root, which makes C:\SF the host directory SF
  // below it. RunCheck hands this list to the bridge as it stands at that moment, so a row must
  // edit it before the check runs.
  std::vector<std::string> env = {"DOSDRIVE_C=" + root.path(), "SFPATH=C:\\SF",
                                  "UPBRIDGE_PROGRAMS=" + ProgramsDir()};
  int line = 0;  // a line of the helper batch that a row names

  // The number of the last line of the helper `batch` that names
  // C:\SF\WORK; with `changed_to`, that line's home is changed.
  int LastWorkLine(const std::string& changed_to = "", const std::string& batch = "SF/UPRUN.BAT") {
    std::string bytes = ReadFileBytes(Path(batch));
    // The search is for the unedited home, so a batch can be changed this way once; a later call
    // would not find the mention already altered.
    size_t at = bytes.rfind("C:\\SF\\WORK");
    if (!changed_to.empty()) {
      // Five characters are the length of C:\SF, so the \WORK behind it stays: with C:\SFX the
      // line reads C:\SFX\WORK. Editing the last mention leaves any earlier ones right, so a check
      // that stopped at the first mention would miss it.
      bytes.replace(at, 5, changed_to);
      WriteFileBytes(Path(batch), bytes);
    }
    return 1 + static_cast<int>(std::count(bytes.begin(), bytes.begin() + at, '\n'));
  }
  // Looks for \WORK without a home in front and reads the batch from SF, so a row that moves
  // UPRUN.BAT away must call this before the move.
  int FirstWorkLine() {
    std::string bytes = ReadFileBytes(Path("SF/UPRUN.BAT"));
    return 1 +
           static_cast<int>(std::count(bytes.begin(), bytes.begin() + bytes.find("\\WORK"), '\n'));
  }

  // Sets one variable of the bridge's environment in place of any earlier entry, so a name never
  // stands there twice. An empty value leaves the variable out altogether, which is how rows test
  // an unset SFPATH or DOSDRIVE_C. The "=" in the comparison keeps a longer name with the same
  // beginning from being erased.
  void Set(const std::string& name, const std::string& value) {
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name + "="); });
    if (!value.empty()) env.push_back(name + "=" + value);
  }
};

// Replaces every occurrence, going on behind the inserted text, so a replacement that contains the
// searched text is not replaced again: C:\SF to C:\SFX ends after one pass. The searched text must
// not be empty, since that is found at every position.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

struct Checked {
  int exit_code = -1;
  std::string findings;  // stdout less the note a run as root starts with
  // Holds stderr, with a note added when a signal ended the run. A test that expects it empty
  // therefore also fails on a crash or a timeout.
  std::string err;
};

// Runs the real binary with the board's settings and sorts its output into findings and errors. A
// prefix is the command that starts the bridge, such as the one that changes to user nobody; the
// arguments can be replaced to test the option parser.
Checked RunCheck(const CheckedBoard& board, std::vector<std::string> prefix = {},
                 std::vector<std::string> arguments = {"--check"}) {
  PtyRun run;
  run.argv = {UPBRIDGE_BIN};
  run.argv.insert(run.argv.end(), arguments.begin(), arguments.end());
  run.prefix = std::move(prefix);
  run.env = board.env;
  run.no_tty = true;
  // Ten seconds bound a check that hangs; the signal note below then says that the run timed out.
  run.timeout_ms = 10000;
  PtyResult r = RunOnPty(run);
  // An EXPECT, because gtest's ASSERT macros return without a value and cannot stand in a function
  // that returns one.
  EXPECT_EQ(r.error, "");
  // A run ended by a signal says which, for the message of a failed check.
  Checked checked{r.exit_code, "",
                  r.err + (r.term_signal ? "[ended by signal " + std::to_string(r.term_signal) +
                                               (r.timed_out ? ", timed out]" : "]")
                                         : "")};
  // The note depends on who runs the tests, so it is dropped line by line; otherwise the exact
  // comparisons would hold for root or for other users, but not for both. getline strips the
  // newline, so it is put back on each line that is kept.
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.starts_with("Note: running as root")) checked.findings += line + "\n";
  return checked;
}

// Names the effective user, which the check inherits when it runs without a prefix. A uid with no
// passwd entry, as can happen in a container, is written as "uid 1234".
std::string UserName() {
  const passwd* entry = getpwuid(geteuid());
  return entry ? entry->pw_name : "uid " + std::to_string(geteuid());
}

TEST(SetUpCheck, AllRightBoardPassesAndIsLeftAsItWas) {
  CheckedBoard board;
  // Taken before the check and compared after it, to prove that a check writes nothing that stays
  // behind in the board's tree, even though it has to find out whether files can be created there.
  std::map<std::string, std::string> before = Snapshot(board.root.path());
  Checked checked = RunCheck(board);
  EXPECT_EQ(checked.exit_code, 0) << checked.findings;
  EXPECT_EQ(checked.findings, "All right: upbridge can serve C:\\SF (WORK is " +
                                  board.Path("SF/WORK") + ") as user " + UserName() + ".\n");
  EXPECT_EQ(Snapshot(board.root.path()), before);
  // A caller on (CALLERS.TMP there) and the helper for a DOS PC, beside
  // the one for DOSBox or alone, are all right too.
  WriteFileBytes(board.Path("SF/CALLERS.TMP"), "");
  // The lower-case name is deliberate: DOS names ignore case, so the helper has to be found under
  // this spelling as well.
  WriteFileBytes(board.Path("SF/uprunnet.bat"),
                 ReadFileBytes(UPBRIDGE_SOURCE_DIR "/dos/UPRUNNET.BAT"));
  EXPECT_EQ(RunCheck(board).exit_code, 0);
  // Now the lower-case network helper stands alone. Were it not recognised, the check would report
  // that there is no helper batch and exit 1.
  unlink(board.Path("SF/UPRUN.BAT").c_str());
  checked = RunCheck(board);
  EXPECT_EQ(checked.exit_code, 0) << checked.findings;
}

TEST(SetUpCheck, AFaultInTheOptionsIsAUsageError) {
  CheckedBoard board;
  // 5 lies below the smallest accepted value, 10. A usage error exits 2 and speaks on stderr, with
  // stdout empty, which keeps it apart from a faulty board, which exits 1 and reports on stdout.
  Checked checked = RunCheck(board, {}, {"--check", "--poll-ms", "5"});
  EXPECT_EQ(checked.exit_code, 2);
  EXPECT_EQ(checked.findings, "");
  EXPECT_EQ(checked.err, "upbridge: --poll-ms wants a number of milliseconds from 10 to 3600000\n");
  // Here the bad option comes before --check, so neither order lets the check run past a usage
  // error.
  checked = RunCheck(board, {}, {"--frob", "--check"});
  EXPECT_EQ(checked.exit_code, 2);
  EXPECT_EQ(checked.err, "upbridge: unknown option --frob (see upbridge --help)\n");
  // Options the bridge takes may stand beside it.
  EXPECT_EQ(RunCheck(board, {}, {"--poll-ms", "100", "--check"}).exit_code, 0);
}

struct BrokenSetUp {
  // Becomes part of the gtest name, so it must be unique within its table and hold letters, digits
  // or underscores alone.
  const char* name;
  // Applied to a fresh, faultless board before the check runs. It may change files, settings and
  // the line number that stands in for {line}.
  std::function<void(CheckedBoard&)> breaks;
  // The finding lines; {C} is the host directory of drive C:.
  const char* findings;
};

// Each row gives the complete expected stdout, in order, so an additional finding fails a row just
// as a missing one does. A row must therefore leave everything else on the board right.
const BrokenSetUp kBrokenSetUps[] = {
    {"SfpathUnset", [](CheckedBoard& b) { b.Set("SFPATH", ""); },
     "SFPATH is not set. Fix: add the board's home as the board names it to the settings, e.g. "
     "SFPATH='C:\\SF'\n"},
    {"DriveNotMapped", [](CheckedBoard& b) { b.Set("DOSDRIVE_C", ""); },
     "SFPATH C:\\SF: drive C: has no DOSDRIVE_C. Fix: add DOSDRIVE_C='/host/directory' for the "
     "directory the board sees as C: (in DOSBox, the one its 'mount' line names)\n"},
    {"DriveDirectoryMissing", [](CheckedBoard& b) { b.Set("DOSDRIVE_C", b.Path("none")); },
     "DOSDRIVE_C={C}/none: No such file or directory. Fix: set DOSDRIVE_C to the host directory "
     "the board sees as C: (in DOSBox, the one its 'mount c' line names)\n"},
    {"LastDriveMissing", [](CheckedBoard& b) { b.Set("DOSDRIVE_Z", b.Path("none")); },
     "DOSDRIVE_Z={C}/none: No such file or directory. Fix: set DOSDRIVE_Z to the host directory "
     "the board sees as Z: (in DOSBox, the one its 'mount z' line names)\n"},
    {"OtherDriveIsAFile",
     [](CheckedBoard& b) {
       // Drive C: is still right here, so this row shows that a drive is checked even when SFPATH
       // does not use it.
       WriteFileBytes(b.Path("d"), "");
       b.Set("DOSDRIVE_D", b.Path("d"));
     },
     "DOSDRIVE_D={C}/d: not a directory. Fix: set DOSDRIVE_D to the host directory the board "
     "sees as D: (in DOSBox, the one its 'mount d' line names)\n"},
    {"WrongHome", [](CheckedBoard& b) { b.Set("SFPATH", "C:\\BBS\\SF"); },
     "SFPATH C:\\BBS\\SF: there is no directory BBS in {C}. Fix: set SFPATH to the board's home as "
     "the board names it, and its drive's DOSDRIVE_ variable to the host directory the board "
     "sees as that drive\n"},
    {"DosboxAliasOfALongName",
     [](CheckedBoard& b) {
       // The directory's name has 11 characters, too many for 8.3. Its alias is the first six
       // letters in capitals and ~1, SPITFI~1, a name that does not exist on the host.
       std::filesystem::create_directories(b.Path("SpitfireBBS/WORK"));
       b.Set("SFPATH", "C:\\SPITFI~1");
     },
     "SFPATH C:\\SPITFI~1: SPITFI~1 is DOSBox's 8.3 alias of the host directory {C}/SpitfireBBS, "
     "and uptally, upcredit and the bridge see only the host's names. Fix: rename it to an 8.3 "
     "name (at most 8 characters, e.g. mv '{C}/SpitfireBBS' {C}/SPITFIRE) and use that name in "
     "SFPATH and in the board's paths\n"},
    {"TooLongForThePrograms",
     [](CheckedBoard& b) { b.Set("SFPATH", "C:\\" + std::string(60, 'A')); },
     "SFPATH C:\\AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA is too long: the "
     "programs cut "
     "C:\\AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\\WORK\\SFWHOSON."
     "DAT to 79 characters. Fix: move the board's home to a shorter path\n"},
    {"NoWork", [](CheckedBoard& b) { std::filesystem::remove_all(b.Path("SF/WORK")); },
     "SFPATH C:\\SF: no directory WORK in {C}/SF. Fix: set SFPATH to the Spitfire home, the "
     "directory that holds WORK\n"},
    {"NewBoardWithoutCreditFileOrUserFile",
     [](CheckedBoard& b) {
       // Two files go at once, to show that the check carries on after its first finding and
       // reports both, the credit file first.
       unlink(b.Work("UPTALLY.DAT").c_str());
       unlink(b.Work("SFUSERS.DAT").c_str());
     },
     "UPTALLY.DAT ({C}/SF/WORK/UPTALLY.DAT) is missing, so upcredit halts with \"Could not find "
     "UPTALLY.DAT\" until the first credit. Fix: create it empty as user {user}: : > "
     "{C}/SF/WORK/UPTALLY.DAT\n"
     "SFUSERS.DAT ({C}/SF/WORK/SFUSERS.DAT) is missing, so upcredit halts with \"Could not find "
     "SFUSERS.DAT\". Fix: set SFPATH to the home of the board whose WORK holds its user file\n"},
    {"NoWhosOn", [](CheckedBoard& b) { unlink(b.Work("SFWHOSON.DAT").c_str()); },
     "SFWHOSON.DAT ({C}/SF/WORK/SFWHOSON.DAT) is missing, so uptally halts with \"SFWHOSON.DAT "
     "not found!\". Fix: set SFPATH to the home of the board that writes it\n"},
    {"CreditFileIsADirectory",
     [](CheckedBoard& b) {
       // The file has to go first, since a directory cannot be created under a name already taken.
       unlink(b.Work("UPTALLY.DAT").c_str());
       std::filesystem::create_directory(b.Work("UPTALLY.DAT"));
     },
     "UPTALLY.DAT ({C}/SF/WORK/UPTALLY.DAT) is not a regular file. Fix: put the board's "
     "UPTALLY.DAT there in its place\n"},
    {"NoHelperBatch", [](CheckedBoard& b) { unlink(b.Path("SF/UPRUN.BAT").c_str()); },
     "No helper batch UPRUN.BAT in the board's home {C}/SF: the board's event lines CALL it. Fix: "
     "copy UPRUN.BAT (a board in DOSBox) or UPRUNNET.BAT (a DOS PC) from share/upbridge under "
     "upbridge's install prefix to {C}/SF/UPRUN.BAT\n"},
    {"HelperForAnotherHome",
     [](CheckedBoard& b) {
       std::filesystem::create_directories(b.Path("BBS/WORK"));
       // rename may replace an existing directory when it is empty, which the one just created is.
       // The board's data files move along with WORK, so none of them is reported missing.
       std::filesystem::rename(b.Path("SF/WORK"), b.Path("BBS/WORK"));
       // Must come before the next line moves the batch out of SF, where FirstWorkLine reads it.
       b.line = b.FirstWorkLine();
       std::filesystem::rename(b.Path("SF/UPRUN.BAT"), b.Path("BBS/UPRUN.BAT"));
       // The hold helper is converted to the new home, which leaves UPRUN.BAT as the one file with
       // a finding.
       WriteFileBytes(b.Path("BBS/UPHOLD.BAT"),
                      Replaced(ReadFileBytes(b.Path("SF/UPHOLD.BAT")), "C:\\SF", "C:\\BBS"));
       // Lower case and a forward slash still lead to the host directory BBS and match the
       // converted hold helper. The finding quotes the setting as it was written, not in a
       // normalised form.
       b.Set("SFPATH", "c:/bbs");
     },
     "UPRUN.BAT line {line} uses C:\\SF\\WORK, but SFPATH is c:/bbs. Fix: change C:\\SF to c:/bbs "
     "in "
     "every line of {C}/BBS/UPRUN.BAT\n"},
    {"HelperEditedInOneLine", [](CheckedBoard& b) { b.line = b.LastWorkLine("C:\\SFX"); },
     "UPRUN.BAT line {line} uses C:\\SFX\\WORK, but SFPATH is C:\\SF. Fix: change C:\\SFX to "
     "C:\\SF "
     "in every line of {C}/SF/UPRUN.BAT\n"},
    {"DosPcHelperAloneEditedInOneLine",
     [](CheckedBoard& b) {
       // With UPRUN.BAT gone, the network helper is the one examined, and the finding must carry
       // its name.
       unlink(b.Path("SF/UPRUN.BAT").c_str());
       WriteFileBytes(b.Path("SF/UPRUNNET.BAT"),
                      ReadFileBytes(UPBRIDGE_SOURCE_DIR "/dos/UPRUNNET.BAT"));
       b.line = b.LastWorkLine("C:\\SFX", "SF/UPRUNNET.BAT");
     },
     "UPRUNNET.BAT line {line} uses C:\\SFX\\WORK, but SFPATH is C:\\SF. Fix: change C:\\SFX to "
     "C:\\SF in every line of {C}/SF/UPRUNNET.BAT\n"},
    {"HelperIsSomethingElse",
     [](CheckedBoard& b) { WriteFileBytes(b.Path("SF/UPRUN.BAT"), "@ECHO OFF\r\nUPTALLY %1\r\n"); },
     "UPRUN.BAT ({C}/SF/UPRUN.BAT) names no C:\\SF\\WORK: it is not the bridge's helper. Fix: copy "
     "UPRUN.BAT from share/upbridge under upbridge's install prefix in its place\n"},
    {"RunLimitNotANumber", [](CheckedBoard& b) { b.Set("UPBRIDGE_MAX_RUNS", "many"); },
     "UPBRIDGE_MAX_RUNS is many: it wants a number from 1 to 64. Fix: correct it in the board's "
     "settings (see upbridge(1))\n"},
    {"ProgramsNotExecutable",
     [](CheckedBoard& b) {
       for (const char* program : {"uptally", "upcredit"}) {
         WriteFileBytes(b.Path("bin/") + program, "#!/bin/sh\n");
         // Without an execute bit for anyone, not even root may run a program, so the row does not
         // depend on who runs the tests.
         chmod((b.Path("bin/") + program).c_str(), 0644);
       }
       b.Set("UPBRIDGE_PROGRAMS", b.Path("bin"));
     },
     "The bridge cannot run {C}/bin/uptally, so it would answer every request with 201. Fix: set "
     "UPBRIDGE_PROGRAMS to the directory holding uptally and upcredit\n"
     "The bridge cannot run {C}/bin/upcredit, so it would answer every request with 201. Fix: set "
     "UPBRIDGE_PROGRAMS to the directory holding uptally and upcredit\n"},
    {"ProgramsNotThere", [](CheckedBoard& b) { b.Set("UPBRIDGE_PROGRAMS", b.Path("bin")); },
     "The bridge cannot run {C}/bin/uptally, so it would answer every request with 201. Fix: set "
     "UPBRIDGE_PROGRAMS to the directory holding uptally and upcredit\n"
     "The bridge cannot run {C}/bin/upcredit, so it would answer every request with 201. Fix: set "
     "UPBRIDGE_PROGRAMS to the directory holding uptally and upcredit\n"},
};

// gtest finds this by argument-dependent lookup when it prints a parameter. Without it, a failure
// would show the raw bytes of the row.
void PrintTo(const BrokenSetUp& row, std::ostream* out) { *out << row.name; }

// Shared by two tables: the one above and the event rows further down, which are instantiated
// under another prefix.
class BrokenSetUpTest : public ::testing::TestWithParam<BrokenSetUp> {};

TEST_P(BrokenSetUpTest, NamesEachFindingWithItsFixAndExitsOne) {
  CheckedBoard board;
  // Comes before the expected text is built, because a row may set the line number only here.
  GetParam().breaks(board);
  Checked checked = RunCheck(board);
  EXPECT_EQ(checked.exit_code, 1);
  // The temporary root differs from run to run, as do the user and the shipped batch's line
  // numbers, so the table holds placeholders that are filled in now.
  std::string findings = Replaced(GetParam().findings, "{C}", board.root.path());
  findings = Replaced(findings, "{line}", std::to_string(board.line));
  EXPECT_EQ(checked.findings, Replaced(findings, "{user}", UserName()));
  // Findings belong on stdout alone. This also catches a run ended by a signal, which RunCheck
  // notes here.
  EXPECT_EQ(checked.err, "");
}

INSTANTIATE_TEST_SUITE_P(Rows, BrokenSetUpTest, ::testing::ValuesIn(kBrokenSetUps),
                         [](const auto& row) { return std::string(row.param.name); });

// What only a user other than root meets (root ignores file modes): the
// board given to user nobody, one file or directory taken from it, and the
// check run as nobody.
struct UnwritableSetUp {
  const char* name;
  const char* relative;  // under the board's root
  // Given to both the owner and the group of the path, so that group rights cannot let nobody in
  // by another way.
  uid_t owner;
  mode_t mode;
  // {C} is the one placeholder filled in here; the user is always nobody and stands in the text as
  // such.
  const char* findings;
};

// Three rows leave the path with root: 0644 lets nobody read but not write, and 0755 lets it enter
// WORK but create nothing there. The read-only user file already belongs to nobody, so its finding
// advises chmod where the others advise chown.
const UnwritableSetUp kUnwritableSetUps[] = {
    {"CreditFileCreatedByRoot", "SF/WORK/UPTALLY.DAT", 0, 0644,
     "UPTALLY.DAT: user nobody cannot read and write {C}/SF/WORK/UPTALLY.DAT (Permission denied; "
     "owner root, mode 0644). Fix: give it to the bridge's user: chown nobody "
     "{C}/SF/WORK/UPTALLY.DAT\n"},
    {"UserFileReadOnly", "SF/WORK/SFUSERS.DAT", kNobody, 0444,
     "SFUSERS.DAT: user nobody cannot read and write {C}/SF/WORK/SFUSERS.DAT (Permission denied; "
     "owner nobody, mode 0444). Fix: chmod u+rw {C}/SF/WORK/SFUSERS.DAT\n"},
    {"CallersFileOfRoot", "SF/CALLERS.TMP", 0, 0644,
     "CALLERS.TMP: user nobody cannot read and write {C}/SF/CALLERS.TMP (Permission denied; owner "
     "root, mode 0644). Fix: give it to the bridge's user: chown nobody {C}/SF/CALLERS.TMP\n"},
    {"WorkOfRoot", "SF/WORK", 0, 0755,
     "WORK: user nobody cannot create and rename files in {C}/SF/WORK (Permission denied; owner "
     "root, mode 0755). Fix: give it to the bridge's user: chown nobody {C}/SF/WORK\n"},
};

void PrintTo(const UnwritableSetUp& row, std::ostream* out) { *out << row.name; }

class UnwritableSetUpTest : public ::testing::TestWithParam<UnwritableSetUp> {};

TEST_P(UnwritableSetUpTest, NamesTheFileAndHowToGiveItToTheBridgesUser) {
  // Root is needed to give files away with chown and to start the check as another user.
  if (geteuid() != 0 || !HaveSetpriv()) GTEST_SKIP() << "needs root and setpriv";
  // A build directory that nobody may not enter would make the run fail for a reason that has
  // nothing to do with the board, so the test is skipped.
  if (!NobodyCanRun(UPBRIDGE_BIN, UPBRIDGE_BIN))
    GTEST_SKIP() << "the bridge is out of reach of user nobody";
  CheckedBoard board;
  // Created before the loop below, so that it is handed to nobody with the rest and the
  // CALLERS.TMP row has a file to take back.
  WriteFileBytes(board.Path("SF/CALLERS.TMP"), "");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(board.root.path()))
    ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0);
  // The recursive iterator visits what is below the root but not the root itself, which therefore
  // needs a chown of its own.
  ASSERT_EQ(chown(board.root.path().c_str(), kNobody, kNobody), 0);
  std::string taken = board.Path(GetParam().relative);
  // Takes one path back from a board that is otherwise nobody's, so exactly one finding is
  // expected.
  ASSERT_EQ(chown(taken.c_str(), GetParam().owner, GetParam().owner), 0);
  ASSERT_EQ(chmod(taken.c_str(), GetParam().mode), 0);

  Checked checked = RunCheck(board, AsNobody());
  EXPECT_EQ(checked.exit_code, 1);
  EXPECT_EQ(checked.findings, Replaced(GetParam().findings, "{C}", board.root.path()));
  // Given back as the finding says, the board is all right.
  ASSERT_EQ(chown(taken.c_str(), kNobody, kNobody), 0);
  // Adds read and write for the owner and keeps the other bits: 0444 becomes 0644, while 0644 and
  // 0755 stay as they are.
  ASSERT_EQ(chmod(taken.c_str(), GetParam().mode | 0600), 0);
  checked = RunCheck(board, AsNobody());
  EXPECT_EQ(checked.exit_code, 0) << checked.findings;
}

// The prefix Rows may be used again because the fixture is a different one; the full test names
// still differ.
INSTANTIATE_TEST_SUITE_P(Rows, UnwritableSetUpTest, ::testing::ValuesIn(kUnwritableSetUps),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

// The hold helper, the programs' own files and the caller's record, which
// the event needs as much as UPRUN.BAT.
const BrokenSetUp kEventSetUps[] = {
    {"NoHoldHelper", [](CheckedBoard& b) { unlink(b.Path("SF/UPHOLD.BAT").c_str()); },
     "No helper batch UPHOLD.BAT in the board's home {C}/SF: the board's event lines CALL it, and "
     "without it the event tallies nothing and says nothing. Fix: copy UPHOLD.BAT from "
     "share/upbridge under upbridge's install prefix to {C}/SF/UPHOLD.BAT\n"},
    {"HoldHelperForAnotherHome",
     [](CheckedBoard& b) {
       std::string bytes = ReadFileBytes(b.Path("SF/UPHOLD.BAT"));
       // The first mention is altered here, whereas the UPRUN.BAT rows alter the last.
       size_t at = bytes.find("C:\\SF\\WORK");
       bytes.replace(at, 5, "C:\\BBS");
       WriteFileBytes(b.Path("SF/UPHOLD.BAT"), bytes);
       // The replacement begins at the match, so the newlines before it, and with them the line
       // number, are the same as before the edit.
       b.line = 1 + static_cast<int>(std::count(bytes.begin(), bytes.begin() + at, '\n'));
     },
     "UPHOLD.BAT line {line} uses C:\\BBS\\WORK, but SFPATH is C:\\SF. Fix: change C:\\BBS to "
     "C:\\SF in every line of {C}/SF/UPHOLD.BAT\n"},
    {"AlteredUptally",
     [](CheckedBoard& b) {
       std::filesystem::create_directories(b.Path("bin"));
       std::string bytes = ReadFileBytes(ProgramsDir() + "/uptally");
       size_t text = bytes.find("Too few arguments Supplied");
       // A failing ASSERT leaves this lambda and not the test. The check would then run on an
       // unbroken board, and the test would fail on the exit code as well.
       ASSERT_NE(text, std::string::npos);
       // One letter of a message changes and the length stays the same, so the program can still
       // be started and nothing but its seal gives the change away.
       bytes[text] = 't';
       WriteFileBytes(b.Path("bin/uptally"), bytes);
       // An intact upcredit goes beside it; otherwise the check would also report that it cannot
       // run that program.
       std::filesystem::copy_file(ProgramsDir() + "/upcredit", b.Path("bin/upcredit"));
       // Makes the altered copy executable, so that the finding is about damage and not about a
       // program that cannot be run.
       ASSERT_EQ(chmod(b.Path("bin/uptally").c_str(), 0755), 0);
       b.Set("UPBRIDGE_PROGRAMS", b.Path("bin"));
     },
     "{C}/bin/uptally is damaged or altered (it does not match its seal), so every run of it "
     "halts \"Program file damaged or altered!\". Fix: install it again (make install, or the "
     "package)\n"},
    {"WhosOnShorterThanARecord",
     [](CheckedBoard& b) { WriteFileBytes(b.Work("SFWHOSON.DAT"), std::string("\x02\x00", 2)); },
     "SFWHOSON.DAT ({C}/SF/WORK/SFWHOSON.DAT) is 2 bytes, shorter than one 6-byte record, so "
     "uptally stops with \"Runtime error 100 at 0004:0004\" and credits nobody. Fix: set SFPATH "
     "to the home of the board that writes it, or let the board write it again (a caller's "
     "log-on)\n"},
};

// The same fixture is instantiated a second time, so the prefix has to differ from Rows.
INSTANTIATE_TEST_SUITE_P(EventRows, BrokenSetUpTest, ::testing::ValuesIn(kEventSetUps),
                         [](const auto& row) { return std::string(row.param.name); });

// SFPATH spelt another way that the programs' SFPATH rule still takes to
// the same home, and the bridge serves: the helpers' C:\SF is that home.
TEST(SetUpCheck, TakesTheHomeSpeltAnotherWay) {
  // A closing "." component, a path without the backslash after the drive, and lower case with
  // forward slashes and one at the end.
  for (const char* sfpath : {"C:\\SF\\.", "C:SF", "c:/sf/"}) {
    CheckedBoard board;
    board.Set("SFPATH", sfpath);
    Checked checked = RunCheck(board);
    EXPECT_EQ(checked.exit_code, 0) << sfpath << ": " << checked.findings;
    // The setting is quoted back as spelt. The space after it marks where the path ends, so a
    // shortened or lengthened spelling does not pass.
    EXPECT_TRUE(
        checked.findings.starts_with(std::string("All right: upbridge can serve ") + sfpath + " "))
        << checked.findings;
  }
}

// A process that stands for DOSBox, as the check finds one: its name and
// its command line, "-c" "mount c <directory>".
class StandInDosbox {
 public:
  // Writes a shell script named dosbox and runs it. Linux takes a process's comm from the script's
  // file name, not from its interpreter, so the process is called dosbox, and its command line
  // carries the mount.
  StandInDosbox(const TempDir& dir, const std::string& mounted) {
    std::string script = dir.File("dosbox");
    WriteFileBytes(script, "#!/bin/sh\nsleep 600\n");
    chmod(script.c_str(), 0755);
    pid_ = fork();
    if (pid_ == 0) {
      // Parent and child both set the process group, so it exists whichever of them runs first.
      // The destructor relies on the group to reach the sleep that the shell starts.
      setpgid(0, 0);
      execl(script.c_str(), script.c_str(), "-c", ("mount c " + mounted).c_str(), nullptr);
      // Reached only when execl fails. _exit ends the child without running the test program's
      // exit handlers or flushing its copied buffers.
      _exit(127);
    }
    setpgid(pid_, pid_);
    std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
    // Until the exec is done the child still bears the test program's name, and a check started
    // too early would find no DOSBox.
    EXPECT_TRUE(WaitUntil([&] { return Exists(comm) && ReadFileBytes(comm) == "dosbox\n"; }));
  }
  ~StandInDosbox() {
    // The negative pid addresses the whole group. Killing the shell alone would leave its sleep
    // running for up to ten minutes.
    kill(-pid_, SIGKILL);
    // Reaps the shell, so that no dead process named dosbox lingers in /proc while the remaining
    // tests run.
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
};

// UPRUNNET.BAT as UPRUN.BAT never sees an answer in DOSBox: refused where
// a DOSBox on this host runs the board; elsewhere it may be a DOS PC's,
// and the all-right line says for which.
TEST(SetUpCheck, TheNetworkHelperOnlyForABoardOutsideDosbox) {
  CheckedBoard board;
  // The network helper goes in under the usual name, so the check has to tell the two apart by
  // their content.
  WriteFileBytes(board.Path("SF/UPRUN.BAT"),
                 ReadFileBytes(UPBRIDGE_SOURCE_DIR "/dos/UPRUNNET.BAT"));
  Checked checked = RunCheck(board);
  EXPECT_EQ(checked.exit_code, 0) << checked.findings;
  // No DOSBox runs this fresh temporary board yet, so the helper is accepted, with a clause added
  // to the usual line.
  EXPECT_EQ(checked.findings, "All right: upbridge can serve C:\\SF (WORK is " +
                                  board.Path("SF/WORK") + ") as user " + UserName() +
                                  ", for a board on a DOS PC: UPRUN.BAT is the helper without "
                                  "RESCAN, and a board in DOSBox needs the one with it.\n");

  TempDir elsewhere;
  StandInDosbox dosbox(elsewhere, board.root.path());
  checked = RunCheck(board);
  EXPECT_EQ(checked.exit_code, 1) << checked.findings << checked.err;
  // The process number varies, so a pattern is needed. regex_match has to cover the whole output,
  // so a second finding would fail the test. {C} is replaced before the pattern is compiled, since
  // braces have a meaning of their own in a regular expression.
  EXPECT_TRUE(std::regex_match(
      checked.findings,
      std::regex(Replaced("UPRUN.BAT \\({C}/SF/UPRUN.BAT\\) is the helper for a DOS PC \\(it has "
                          "no RESCAN\\), but DOSBox \\(process [0-9]+\\) runs this board from "
                          "{C}: it would never see an answer, and every event ends 213 or 211. "
                          "Fix: copy UPRUN.BAT from share/upbridge under upbridge's install "
                          "prefix to {C}/SF/UPRUN.BAT\n",
                          "{C}", board.root.path()))))
      << checked.findings;
}

}  // namespace
}  // namespace bridge_test
