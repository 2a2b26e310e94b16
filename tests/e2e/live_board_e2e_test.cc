// Both programs as a live board starts them: with standard descriptors
// closed, with board files that are FIFOs, sockets, devices or
// directories, with one file named twice, and with files that another
// node holds locked.  Nothing may be lost or written where it does not
// belong, and every wait must end by itself or on Ctrl-Break.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "tests/support/board_runs.h"

using namespace test_support;

namespace {

using Files = std::map<std::string, std::string>;

// Every regular file of the board with its clock fields masked, so two
// runs a second apart compare equal.
Files BoardFiles(const std::string& dir) {
  Files files = Snapshot(dir);
  for (auto& [name, bytes] : files) bytes = WithoutClock(bytes);
  return files;
}

// ---------------------------------------------------------------------------
// Closed standard descriptors

// A board set up for one kind of ending, and the run's arguments.
struct Ending {
  const char* what;
  const char* program;
  std::function<void(const std::string& dir)> setup;
  std::vector<std::string> arguments;
  int exit_code;
};

const Ending kEndings[] = {
    {"uptally finishes", UPTALLY_BIN, [](const std::string&) {}, kConverterArguments, 0},
    // Stops with CALLERS.TMP and the log open.
    {"uptally halts",
     UPTALLY_BIN,
     [](const std::string&) {},
     {"C:\\LOG.DAT", "C:\\NODIR\\SFFILES.BBS", "Y", "Y"},
     1},
    // Stops with SFWHOSON.DAT open, the listing and notes written.
    {"uptally stops with an error", UPTALLY_BIN,
     [](const std::string& dir) { WriteFileBytes(dir + "/" + kWhosOn, "\x02"); },
     kConverterArguments, 100},
    {"upcredit finishes", UPCREDIT_BIN, [](const std::string&) {}, {}, 0},
    // Stops with UPTALLY.DAT open.
    {"upcredit halts",
     UPCREDIT_BIN,
     [](const std::string& dir) { std::filesystem::remove(dir + "/" + kUsers); },
     {},
     1},
    // Stops with both open, a credit for a user past the end of the file.
    {"upcredit stops with an error",
     UPCREDIT_BIN,
     [](const std::string& dir) {
       WriteFileBytes(dir + "/" + kCredits, CreditFileOf({{0, 14, 2}, {99, 1, 1}}));
     },
     {},
     100},
};

struct Closed {
  const char* what;
  const char* redirections;  // for the shell that starts the program
};
const Closed kClosed[] = {
    {"none", ""}, {"0", "0<&-"}, {"1", "1>&-"}, {"2", "2>&-"}, {"0,1,2", "0<&- 1>&- 2>&-"},
};

struct DescriptorRun {
  std::unique_ptr<TempDir> dir;
  std::future<PtyResult> result;
};

DescriptorRun StartWithClosed(const Ending& ending, const Closed& closed, bool terminal) {
  DescriptorRun run;
  run.dir = std::make_unique<TempDir>();
  const std::string dir = run.dir->path();
  if (ending.program == std::string(UPTALLY_BIN)) {
    ConverterBoard b;
    std::filesystem::copy(b.dir.path(), dir, std::filesystem::copy_options::recursive);
  } else {
    UpdaterBoard b;
    std::filesystem::copy(b.dir.path(), dir, std::filesystem::copy_options::recursive);
  }
  ending.setup(dir);
  PtyRun pty = BoardRun(dir, ending.program, ending.arguments);
  pty.no_tty = !terminal;
  pty.prefix = {"sh", "-c", std::string("exec \"$@\" ") + closed.redirections, "sh"};
  pty.timeout_ms = 30000;
  run.result = std::async(std::launch::async, [pty] { return RunOnPty(pty); });
  return run;
}

// Every ending of both programs, with and without a terminal, leaves the
// same files and exit code whichever of fds 0-2 were closed when it
// started: no board file takes their numbers.
TEST(ClosedDescriptors, EveryBoardFileAsWithTheDescriptorsOpen) {
  struct Started {
    const Ending* ending;
    const Closed* closed;
    bool terminal;
    DescriptorRun run;
  };
  std::vector<Started> runs;
  for (const Ending& ending : kEndings)
    for (bool terminal : {true, false})
      for (const Closed& closed : kClosed)
        runs.push_back({&ending, &closed, terminal, StartWithClosed(ending, closed, terminal)});

  std::map<std::pair<const Ending*, bool>, Files> reference;
  std::vector<std::pair<Started*, PtyResult>> done;
  for (Started& s : runs) done.emplace_back(&s, s.run.result.get());
  for (auto& [s, r] : done)
    if (s->closed == &kClosed[0])
      reference[{s->ending, s->terminal}] = BoardFiles(s->run.dir->path());
  for (auto& [s, r] : done) {
    SCOPED_TRACE(std::string(s->ending->what) + (s->terminal ? ", terminal" : ", no terminal") +
                 ", closed: " + s->closed->what);
    EXPECT_EQ(r.exit_code, s->ending->exit_code) << r.Describe();
    EXPECT_EQ(BoardFiles(s->run.dir->path()), (reference[{s->ending, s->terminal}]));
  }
}

// ---------------------------------------------------------------------------
// Board files that are no regular files

enum class Kind { kFifo, kSocket, kDevice, kDirectory };
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kFifo:
      return "FIFO";
    case Kind::kSocket:
      return "socket";
    case Kind::kDevice:
      return "device";
    case Kind::kDirectory:
      return "directory";
  }
  return "";
}

void MakeSpecial(const std::string& path, Kind kind) {
  std::filesystem::remove(path);
  switch (kind) {
    case Kind::kFifo:
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
      break;
    case Kind::kSocket: {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof address.sun_path);
      path.copy(address.sun_path, path.size());
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      close(fd);
      break;
    }
    case Kind::kDevice:
      std::filesystem::create_symlink("/dev/zero", path);
      break;
    case Kind::kDirectory:
      std::filesystem::create_directory(path);
      break;
  }
}

bool StillOfKind(const std::string& path, Kind kind) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  switch (kind) {
    case Kind::kFifo:
      return S_ISFIFO(st.st_mode);
    case Kind::kSocket:
      return S_ISSOCK(st.st_mode);
    case Kind::kDevice:
      return S_ISCHR(st.st_mode);
    case Kind::kDirectory:
      return S_ISDIR(st.st_mode) && std::filesystem::is_empty(path);
  }
  return false;
}

// How the other files stand after the run, against the board before it
// and a clean run's.
enum class After {
  kUnchanged,    // every file as before
  kTextWritten,  // listing and notes as a clean run's, the rest as before
};

struct SpecialCase {
  const char* program;
  const char* file;
  const char* expect;  // halting message or run-time error line
  After after;
};

const SpecialCase kSpecialCases[] = {
    {UPTALLY_BIN, kCallers, "LOG File not found!", After::kUnchanged},
    {UPTALLY_BIN, kLog, "Could not find C:\\LOG.DAT", After::kUnchanged},
    {UPTALLY_BIN, kListing, "Could not create C:\\SFFILES.BBS", After::kUnchanged},
    {UPTALLY_BIN, kWhosOn, "SFWHOSON.DAT not found!", After::kTextWritten},
    {UPTALLY_BIN, kCredits, "Runtime error 103 at 0005:0007.", After::kTextWritten},
    {UPCREDIT_BIN, kCredits, "Could not find UPTALLY.DAT", After::kUnchanged},
    {UPCREDIT_BIN, kUsers, "Could not find SFUSERS.DAT", After::kUnchanged},
};

// A board file that is a FIFO, a socket, a device or a directory is one
// that cannot be opened: the run ends by itself at once with that file's
// message, writes nothing to it, and the other files are as they are when
// that file cannot be opened.
TEST(SpecialFiles, AreFilesThatCannotBeOpened) {
  ConverterBoard clean;
  ASSERT_EQ(RunOn(clean.dir.path(), UPTALLY_BIN, kConverterArguments).exit_code, 0);
  const Files written = BoardFiles(clean.dir.path());

  struct Started {
    const SpecialCase* c;
    Kind kind;
    std::unique_ptr<ConverterBoard> converter;
    std::unique_ptr<UpdaterBoard> updater;
    std::string dir;
    Files before;
    std::future<std::pair<PtyResult, double>> result;
  };
  std::vector<Started> runs;
  for (const SpecialCase& c : kSpecialCases) {
    for (Kind kind : {Kind::kFifo, Kind::kSocket, Kind::kDevice, Kind::kDirectory}) {
      Started s{&c, kind, nullptr, nullptr, "", {}, {}};
      const bool converter = c.program == std::string(UPTALLY_BIN);
      if (converter)
        s.converter = std::make_unique<ConverterBoard>();
      else
        s.updater = std::make_unique<UpdaterBoard>();
      s.dir = converter ? s.converter->dir.path() : s.updater->dir.path();
      MakeSpecial(s.dir + "/" + c.file, kind);
      s.before = BoardFiles(s.dir);
      std::string dir = s.dir, program = c.program;
      std::vector<std::string> arguments =
          converter ? kConverterArguments : std::vector<std::string>{};
      s.result = std::async(std::launch::async, [dir, program, arguments] {
        auto start = std::chrono::steady_clock::now();
        PtyResult r = RunOn(dir, program, arguments);
        return std::make_pair(
            r, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      });
      runs.push_back(std::move(s));
    }
  }
  for (Started& s : runs) {
    SCOPED_TRACE(std::string(s.c->program).substr(std::string(s.c->program).rfind('/') + 1) + ", " +
                 s.c->file + " a " + KindName(s.kind));
    auto [r, seconds] = s.result.get();
    EXPECT_FALSE(r.timed_out);
    EXPECT_LT(seconds, 10.0);
    if (std::string(s.c->expect).rfind("Runtime error", 0) == 0)
      ExpectRuntimeError(r, s.c->expect);
    else
      ExpectHalt(r, s.c->expect);
    EXPECT_TRUE(StillOfKind(s.dir + "/" + s.c->file, s.kind));

    Files want = s.before;
    if (s.c->after == After::kTextWritten) {
      want[kCallers] = written.at(kCallers);
      want[kListing] = written.at(kListing);
    }
    EXPECT_EQ(BoardFiles(s.dir), want);
  }
}

// ---------------------------------------------------------------------------
// One file under two names

// A listing that is another board file halts where the listing is
// opened, before anything is written to it or made under its name: by any
// spelling of that file's name, through a link, and also while the file
// does not exist yet, with either log flag.  A held log's snapshot and
// progress record count when the settings name them.
TEST(SameFileTwice, ConverterListingThatIsAnotherBoardFile) {
  constexpr const char* kSnapshot = "H1_00.WHO";
  constexpr const char* kRecord = "WORK/H1_00.UPT";
  struct Spelling {
    const char* file;        // the board file the listing must not be
    std::string listing;     // argument 2
    bool hard_link = false;  // `listing` is made a hard link to `file`
    bool held = false;       // run as the bridge runs a held log
  };
  const Spelling spellings[] = {
      {kCredits, "C:\\WORK\\UPTALLY.DAT"},
      {kCredits, "c:\\work\\.\\\\uptally.dat"},
      {kCredits, "C:\\LINKED\\UPTALLY.DAT"},  // LINKED: a symbolic link to WORK
      {kCredits, "C:\\FILES.BBS", true},
      {kWhosOn, "C:\\WORK\\SFWHOSON.DAT"},
      {kWhosOn, "C:\\WORK\\..\\WORK\\SFWHOSON.DAT"},
      {kCallers, "C:\\CALLERS.TMP"},
      {kCallers, "C:\\LINKED\\..\\CALLERS.TMP"},
      {kCallers, "C:\\FILES.BBS", true},
      {kLog, "c:\\log.dat"},
      // The user file, which the converter never opens.
      {kUsers, "C:\\WORK\\SFUSERS.DAT"},
      {kUsers, "c:\\linked\\sfusers.dat"},
      {kUsers, "C:\\FILES.BBS", true},
      {kCallers, "C:\\FILES.BBS"},  // a symbolic link to CALLERS.TMP
      {kSnapshot, "c:\\h1_00.who", false, true},
      {kSnapshot, "C:\\WORK\\..\\H1_00.WHO", false, true},
      {kRecord, "C:\\WORK\\H1_00.UPT", false, true},
      {kRecord, "c:\\linked\\.\\h1_00.upt", false, true},
      {kRecord, "C:\\FILES.BBS", true, true},
  };
  struct Started {
    std::string what, expect;
    std::unique_ptr<ConverterBoard> board;
    Files before;
    std::future<PtyResult> result;
  };
  std::vector<Started> runs;
  for (const Spelling& s : spellings) {
    const bool links = s.hard_link || s.file == std::string(kLog) || s.listing == "C:\\FILES.BBS";
    for (bool exists : {true, false}) {
      if (!exists && links) continue;  // a link needs its file
      for (const char* log_flag : {"Y", "N"}) {
        Started run{s.listing + (exists ? ", there" : ", not there yet") + ", log flag " + log_flag,
                    "",
                    std::make_unique<ConverterBoard>(),
                    {},
                    {}};
        ConverterBoard& b = *run.board;
        std::filesystem::create_directory_symlink(b.Path("WORK"), b.Path("LINKED"));
        WriteFileBytes(b.Path(kUsers), UsersFileOf(NumberedUsers(2)));
        std::vector<std::string> settings;
        if (s.held) {
          WriteFileBytes(b.Path(kSnapshot), WhosOnFile(2));
          // The room the bridge takes for the record before the first run.
          WriteFileBytes(b.Path(kRecord), std::string(524, '\0'));
          settings = {"UPTALLY_WHOSON=C:\\H1_00.WHO", "UPTALLY_PROGRESS=C:\\WORK\\H1_00.UPT"};
        }
        if (!exists) std::filesystem::remove(b.Path(s.file));
        if (s.hard_link)
          std::filesystem::create_hard_link(b.Path(s.file), b.Path("FILES.BBS"));
        else if (links && s.file != std::string(kLog))
          std::filesystem::create_symlink(b.Path(s.file), b.Path("FILES.BBS"));
        std::string upper = s.listing;
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // CALLERS.TMP is looked for before the listing, when the notes go to it.
        run.expect = !exists && s.file == std::string(kCallers) && log_flag == std::string("Y")
                         ? "LOG File not found!"
                     // The snapshot is read before anything is opened.
                     : !exists && s.file == std::string(kSnapshot) ? "SFWHOSON.DAT not found!"
                                                                   : "Could not create " + upper;
        run.before = Snapshot(b.dir.path());
        std::vector<std::string> arguments = {"C:\\LOG.DAT", s.listing, log_flag, "Y"};
        std::string dir = b.dir.path();
        run.result = std::async(std::launch::async, [dir, arguments, settings] {
          PtyRun pty = BoardRun(dir, UPTALLY_BIN, arguments);
          pty.env.insert(pty.env.end(), settings.begin(), settings.end());
          return RunOnPty(pty);
        });
        runs.push_back(std::move(run));
      }
    }
  }
  for (Started& run : runs) {
    SCOPED_TRACE(run.what);
    PtyResult r = run.result.get();
    ExpectHalt(r, run.expect);
    EXPECT_EQ(r.screen.Row(11), "") << r.screen.Dump();
    // As at every halt of the opening, every file is as it was.
    EXPECT_EQ(Snapshot(run.board->dir.path()), run.before);
  }
}

// A credit file that is the user file halts before the first credit, with
// the invalid-credit-file stop on row 11, and both names keep every byte.
TEST(SameFileTwice, UpdaterCreditFileThatIsTheUserFile) {
  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    bool link = false;
  } cases[] = {
      {"the user file as argument 1", {"C:\\WORK\\SFUSERS.DAT"}},
      {"the credit file as argument 2", {"C:\\WORK\\UPTALLY.DAT", "c:\\work\\uptally.dat"}},
      {"UPTALLY.DAT a link to SFUSERS.DAT", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UpdaterBoard b;
    if (c.link) {
      std::filesystem::remove(b.Path(kCredits));
      std::filesystem::create_symlink(b.Path(kUsers), b.Path(kCredits));
    }
    Files before = Snapshot(b.dir.path());
    PtyResult r = RunOn(b.dir.path(), UPCREDIT_BIN, c.arguments);
    EXPECT_EQ(r.exit_code, 1) << r.Describe();
    EXPECT_EQ(r.screen.Row(11), "Invalid UPTALLY File") << r.screen.Dump();
    EXPECT_EQ(r.screen.Row(12), "Halting!!!");
    EXPECT_EQ(r.screen.At(1, 11).fg, kVtWhite);
    EXPECT_EQ(r.screen.At(1, 11).bg, kVtBlack);
    EXPECT_NE(r.raw.find('\a'), std::string::npos) << "no bell";
    EXPECT_EQ(Snapshot(b.dir.path()), before);
  }
}

// ---------------------------------------------------------------------------
// Files another node holds locked

// The name a run gives a board file in its waiting notice.
std::string DosName(const std::string& file) {
  std::string name = "C:\\" + file;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// Waiting for a file another run holds: nothing is written, and Ctrl-C or
// SIGTERM ends the wait at once as a run, before the notice of the wait
// shows and after it.  The stop is sent on what the run has shown, not at
// a fixed time, however slowly the run gets to its wait.
TEST(LockedFiles, AWaitEndsOnCtrlBreak) {
  struct Stop {
    const char* what;
    std::string keys;
    int signal;
  } stops[] = {{"Ctrl-C", "\x03", 0}, {"SIGTERM", "", SIGTERM}};
  for (const char* file : {kCallers, kListing, kCredits}) {
    for (const Stop& stop : stops) {
      for (bool noticed : {false, true}) {
        SCOPED_TRACE(std::string(file) + ", " + stop.what +
                     (noticed ? " once the notice shows" : " before the notice"));
        ConverterBoard b;
        HeldLock held(b.Path(file));
        Files before = Snapshot(b.dir.path());
        const bool working = file != std::string(kCallers) && file != std::string(kListing);
        const std::string notice = "Waiting for " + DosName(file) + ", in use by another run";
        // The run waits once the banner is up (for the credit file, once the
        // pass has shown its working line); the notice follows a second later.
        const std::string waits = noticed ? notice : working ? "Working..............." : "";
        const std::vector<PtyRun::Step> steps = {
            {"Qty of Files", 0, "", 0}, {waits, noticed ? 200 : 300, stop.keys, stop.signal}};
        PtyResult r = RunOn(b.dir.path(), UPTALLY_BIN, kConverterArguments, {}, steps);
        EXPECT_EQ(r.exit_code, 255) << r.Describe();
        ASSERT_EQ(r.steps_done, 2) << r.Describe();
        EXPECT_LT(r.last_step_to_exit_ms, 2000);
        const VtScreen waiting = r.ScreenAtStep(1);
        if (noticed) {
          // The notice stays, and "^C" follows it.
          EXPECT_EQ(waiting.Row(11), "  " + notice) << waiting.Dump();
          EXPECT_EQ(r.screen.Row(11), "  " + notice + "^C") << r.screen.Dump();
        } else {
          EXPECT_EQ(waiting.Row(11), working ? "  Working..............." : "") << waiting.Dump();
          // "^C" where the cursor stands: on the message row while files
          // are opened, after the file count once the pass has shown it.
          if (working)
            EXPECT_EQ(r.screen.Text(60, 6, 2), "^C") << r.screen.Dump();
          else
            EXPECT_EQ(r.screen.Text(1, 11, 2), "^C") << r.screen.Dump();
        }
        Files after = Snapshot(b.dir.path());
        if (file == std::string(kCredits)) {
          // The pass is over: lines and notes are in, the credit is not.
          EXPECT_EQ(after.at(kCredits), before.at(kCredits));
        } else {
          // Both text files are locked before either is cut or written.
          EXPECT_EQ(after, before);
        }
      }
    }
  }
}

// A run that waits goes on once the lock is released, and writes all it
// would have written.  The lock goes once the run has said it waits.
TEST(LockedFiles, ARunGoesOnWhenTheLockIsReleased) {
  ConverterBoard clean;
  ASSERT_EQ(RunOn(clean.dir.path(), UPTALLY_BIN, kConverterArguments).exit_code, 0);
  for (const char* file : {kCallers, kListing, kCredits}) {
    SCOPED_TRACE(file);
    ConverterBoard b;
    const std::string before = ReadFileBytes(b.Path(file));
    HeldLock held(b.Path(file));
    std::string while_held;
    const std::string notice = "Waiting for " + DosName(file) + ", in use by another run";
    PtyRun::Step release{notice, 0, "", 0};
    release.action = [&] {
      while_held = ReadFileBytes(b.Path(file));
      held.Release();
    };
    PtyResult r = RunOn(b.dir.path(), UPTALLY_BIN, kConverterArguments, {},
                        {{"Qty of Files", 0, "", 0}, release});
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(r.steps_done, 2) << "the run did not wait";
    EXPECT_EQ(while_held, before) << "written while another held it";
    EXPECT_EQ(BoardFiles(b.dir.path()), BoardFiles(clean.dir.path()));
  }
}

// Where two screens differ, cell by cell (glyph and colours); "" when
// they do not.
std::string ScreenDifference(const VtScreen& got, const VtScreen& want) {
  for (int row = 1; row <= want.Rows(); ++row)
    for (int col = 1; col <= want.Cols(); ++col) {
      VtScreen::Cell a = got.At(col, row), b = want.At(col, row);
      if (a.text != b.text || a.fg != b.fg || a.bg != b.bg || a.blink != b.blink)
        return "column " + std::to_string(col) + " of row " + std::to_string(row) + "\n" +
               got.Dump();
    }
  if (got.CursorCol() != want.CursorCol() || got.CursorRow() != want.CursorRow())
    return "the cursor";
  return "";
}

// A wait of more than a second says what it waits for: on a terminal on
// the message row, white on black, while it lasts, and gone afterwards, so
// the final screen is a clean run's cell for cell; without a terminal, one
// line on standard error in front of the usual report.  The lock goes
// once the notice is out, however slowly the run got there.

TEST(LockedFiles, AWaitSaysWhatItWaitsFor) {
  struct Case {
    const char* program;
    const char* file;
  } cases[] = {{UPTALLY_BIN, kCallers},
               {UPTALLY_BIN, kListing},
               {UPTALLY_BIN, kCredits},
               {UPCREDIT_BIN, kCredits}};
  auto run = [](const char* program, const char* held_file, bool terminal) {
    std::unique_ptr<ConverterBoard> converter;
    std::unique_ptr<UpdaterBoard> updater;
    std::string dir;
    std::vector<std::string> arguments;
    if (program == std::string(UPTALLY_BIN)) {
      converter = std::make_unique<ConverterBoard>();
      dir = converter->dir.path();
      arguments = kConverterArguments;
    } else {
      updater = std::make_unique<UpdaterBoard>();
      dir = updater->dir.path();
    }
    PtyRun pty = BoardRun(dir, program, arguments);
    pty.no_tty = !terminal;
    std::optional<HeldLock> held;
    if (held_file) {
      held.emplace(dir + "/" + held_file);
      PtyRun::Step release{"Waiting for " + DosName(held_file) + ", in use by another run", 0, "",
                           0};
      release.action = [&held] { held->Release(); };
      if (terminal)
        pty.steps = {{"Qty of Files", 0, "", 0}, release};
      else
        pty.steps = {release};
    }
    return RunOnPty(pty);
  };
  const std::map<std::pair<std::string, bool>, PtyResult> clean = {
      {{UPTALLY_BIN, true}, run(UPTALLY_BIN, nullptr, true)},
      {{UPTALLY_BIN, false}, run(UPTALLY_BIN, nullptr, false)},
      {{UPCREDIT_BIN, true}, run(UPCREDIT_BIN, nullptr, true)},
      {{UPCREDIT_BIN, false}, run(UPCREDIT_BIN, nullptr, false)},
  };
  struct Started {
    const Case* c;
    bool terminal;
    std::future<PtyResult> result;
  };
  std::vector<Started> runs;
  for (const Case& c : cases)
    for (bool terminal : {true, false})
      runs.push_back(
          {&c, terminal, std::async(std::launch::async, run, c.program, c.file, terminal)});
  for (Started& s : runs) {
    const std::string program = s.c->program;
    SCOPED_TRACE(program.substr(program.rfind('/') + 1) + " waiting for " + s.c->file +
                 (s.terminal ? ", terminal" : ", no terminal"));
    PtyResult r = s.result.get();
    const PtyResult& reference = clean.at({program, s.terminal});
    ASSERT_EQ(r.exit_code, 0) << r.Describe();
    const std::string notice = "Waiting for " + DosName(s.c->file) + ", in use by another run";
    if (s.terminal) {
      ASSERT_EQ(r.steps_done, 2) << r.Describe();
      // From the banner, which the wait follows at once, about a second.
      const long quiet = r.step_ms[1] - r.step_ms[0];
      RecordProperty(program.substr(program.rfind('/') + 1) + "_" + s.c->file + "_quiet_ms",
                     static_cast<int>(quiet));
      EXPECT_GE(quiet, 950);
      EXPECT_LT(quiet, 2000);
      const VtScreen waiting = r.ScreenAtStep(1);
      EXPECT_EQ(waiting.Row(11), "  " + notice) << waiting.Dump();
      EXPECT_EQ(waiting.At(3, 11).fg, kVtWhite);
      EXPECT_EQ(waiting.At(3, 11).bg, kVtBlack);
      EXPECT_EQ(ScreenDifference(r.screen, reference.screen), "");
      EXPECT_EQ(r.err, "");
    } else {
      ASSERT_EQ(r.steps_done, 1) << r.Describe();
      // The start-up wait, then a second of waiting.
      EXPECT_GE(r.step_ms[0], 1450);
      EXPECT_EQ(r.err, notice + "\n" + reference.err);
    }
  }
}

// The updater locks each user's 315 bytes while it changes them: with a
// user record held by the board, it waits at that user's credit, having
// applied the ones before, and applies the rest once it is released.
TEST(LockedFiles, UpdaterWaitsForAUserRecordTheBoardHolds) {
  UpdaterBoard b;  // credits for users 0, 2, 0
  HeldLock held(b.Path(kUsers), 2 * 315, 315);
  bool first_applied = false;
  std::string while_held;
  // However slow the start, the lock goes only once the first credit is
  // in and a second has passed with nothing more applied.
  std::thread release([&] {
    first_applied = WaitUntil([&] { return b.Users() == b.UsersAfter(1); }, 30000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    while_held = b.Users();
    held.Release();
  });
  PtyResult r = RunOn(b.dir.path(), UPCREDIT_BIN, {});
  release.join();
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_TRUE(first_applied) << "the first credit was not applied while the lock was held";
  EXPECT_EQ(while_held, b.UsersAfter(1));
  EXPECT_EQ(b.Users(), b.UsersAfter(3));
  EXPECT_EQ(b.CreditFile(), "");
}

// ---------------------------------------------------------------------------
// The writes of the listing and CALLERS.TMP

// Each file's writes, in order, when every write ends at the end of an
// entry (a note's two lines, a listing line) that finds 128 bytes or more
// buffered: an entry's note before its line; then the last bytes of each
// at closing, the listing's first.  A kill between any two writes leaves
// both files ending at a line end.
std::vector<std::pair<char, size_t>> ModelWrites(
    const std::vector<std::pair<std::string, bool>>& files, const std::vector<std::string>& sizes) {
  std::vector<std::pair<char, size_t>> writes;
  size_t used_l = 0, used_c = 0;
  auto entry = [&](char file, size_t bytes) {
    size_t& used = file == 'L' ? used_l : used_c;
    used += bytes;
    if (used >= 128) {
      writes.emplace_back(file, used);
      used = 0;
    }
  };
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& [name, listed] = files[i];
    entry('C', 17 + name.size() + 4 + 8 + 2 + 10 + 45 + 2);
    size_t width = 21 - name.size();
    if (listed) entry('L', name.size() + std::max(width, sizes[i].size()) + 2 + 8 + 2 + 45 + 2);
  }
  if (used_l) writes.emplace_back('L', used_l);
  if (used_c) writes.emplace_back('C', used_c);
  return writes;
}

TEST(WriteOrder, EveryWriteOfTheTwoTextFilesEndsAtAnEntrysEnd) {
  if (!HaveStrace()) GTEST_SKIP() << "strace may not trace here";
  std::vector<std::pair<std::string, bool>> files;
  std::vector<std::string> records, sizes;
  for (int i = 0; i < 40; ++i) {
    std::string name = std::string(1 + i % 12, static_cast<char>('A' + i % 26));
    if (i % 12 > 7) name[name.size() - 4] = '.';
    bool listed = i % 7 != 3;
    int32_t size = 1 + i * 7919 * (i % 5 + 1);
    std::string size_text = std::to_string(size);
    for (int at = static_cast<int>(size_text.size()) - 3; at > 0; at -= 3)
      size_text.insert(static_cast<size_t>(at), ",");
    records.push_back(ReceivedFile("C:\\RECV\\" + name, size, listed ? "a file" : "\\unlisted"));
    files.emplace_back(name, listed);
    sizes.push_back(size_text);
  }
  const auto expected = ModelWrites(files, sizes);

  ConverterBoard b;
  WriteFileBytes(b.Path(kLog), LogOf(records));
  WriteFileBytes(b.Path(kCallers), "");
  WriteFileBytes(b.Path(kListing), "");
  TempDir scratch;
  const std::string log = scratch.File("strace.log");
  PtyResult r = RunOn(b.dir.path(), UPTALLY_BIN, kConverterArguments,
                      {"strace", "-o", log, "-y", "-s", "0", "-e", "trace=write", "-P",
                       b.Path(kListing), "-P", b.Path(kCallers), "--"});
  ASSERT_EQ(r.exit_code, 0) << r.Describe();
  std::vector<std::pair<char, size_t>> traced;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("write(", 0) != 0) continue;
    char file = line.find("SFFILES.BBS>") != std::string::npos ? 'L' : 'C';
    traced.emplace_back(file, std::stoul(line.substr(line.rfind("= ") + 2)));
  }
  EXPECT_EQ(traced, expected);
}

}  // namespace
