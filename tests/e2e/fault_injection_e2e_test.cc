// Every file operation of both programs failed in turn on the real binary
// (strace injects the error a real failure gives), and the exit code, the
// screen and the bytes of every board file checked afterwards.  The two
// tables below are the whole list of cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <future>

#include "tests/support/board_runs.h"

using namespace test_support;

namespace {

// What a text file of the converter holds afterwards, against the board
// before the run and a clean run of the same board.
enum class Text {
  kSame,    // byte for byte as before
  kCut,     // as before, less its end-of-file mark
  kFull,    // as after a clean run
  kPrefix,  // the cut file plus some of a clean run's lines, in order
  kAbsent,  // never created
};
// What a record file holds afterwards.
enum class Rec {
  kSame,    // byte for byte as before
  kFull,    // as after a clean run
  kAbsent,  // never created
  kEmpty,   // created, and holds nothing
};

struct ConverterFault {
  const char* file;     // board file whose calls are failed
  const char* syscall;  // as strace names it
  const char* when;     // which such calls on that file, as strace counts
                        // them: "2" the second, "1+2" every other from the first
  const char* fault;    // strace's inject action
  int exit_code;
  // The halting message (row 12), the run-time error stop's line, or ""
  // for a run that ends normally.
  const char* expect;
  Text callers;
  Text listing;
  Rec credit;
  bool listing_missing = false;
  bool credits_missing = false;
};

// Calls per file, in order (newfstatat: the name lookup, the check that it
// is a regular file, then the length; a text file opened for appending
// reads its last bytes, cuts the end-of-file mark, and seeks to the end,
// once both text files are open and locked; before the listing opens, the
// names of CALLERS.TMP, the log, SFWHOSON.DAT and UPTALLY.DAT are looked
// up and stat-ed to see that the listing is none of them):
//   CALLERS.TMP  openat 1 (can it be read), close 1, openat 2 (append),
//                pread64 1, ftruncate 1, lseek 1, write 1-3 (3 when it
//                closes), close 2
//   LOG.DAT      openat 1, newfstatat 3 (length), pread64 1 (the first
//                record, to see that it is no text), pread64 2-6 (the
//                pass), close 1
//   SFFILES.BBS  openat 1 (append; 2 creates when missing, 3 appends when
//                the create found it there), pread64 1 (its first 256
//                bytes, to see that it is no log), pread64 2 (its last
//                bytes), ftruncate 1, lseek 1, write 1-2 (2 when it
//                closes), close 1
//   SFWHOSON.DAT openat 1, pread64 1, close 1
//   UPTALLY.DAT  openat 1 (2 creates when missing, 3 opens when the create
//                found it there), newfstatat 5 (length), pwrite64 1, close 1

//   the board's directory, WORK: fsync 1 (a listing, a credit file
//                created here)
//   CALLERS.TMP, SFFILES.BBS, UPTALLY.DAT: fdatasync 1, before the close

// The directories whose syncs keep a created file's name.
constexpr const char* kBoardDirectory = ".";
constexpr const char* kWorkDirectory = "WORK";

constexpr const char* kNoCallers = "LOG File not found!";
constexpr const char* kNoWriteCallers = "Could not Write to LOG File!";
constexpr const char* kNoLog = "Could not find C:\\LOG.DAT";
constexpr const char* kNoListing = "Could not create C:\\SFFILES.BBS";
constexpr const char* kNoWhosOn = "SFWHOSON.DAT not found!";

using T = Text;
using R = Rec;

const ConverterFault kConverterFaults[] = {
    {kCallers, "openat", "1", "error=ENOENT", 1, kNoCallers, T::kSame, T::kSame, R::kSame},
    {kCallers, "openat", "1", "error=ENOTDIR", 1, kNoCallers, T::kSame, T::kSame, R::kSame},
    {kCallers, "openat", "1", "error=EACCES", 1, kNoCallers, T::kSame, T::kSame, R::kSame},
    {kCallers, "openat", "1", "error=EMFILE", 1, kNoCallers, T::kSame, T::kSame, R::kSame},
    {kCallers, "openat", "1", "error=EIO", 1, kNoCallers, T::kSame, T::kSame, R::kSame},
    {kCallers, "close", "1", "error=EIO", 0, "", T::kFull, T::kFull, R::kFull},
    {kCallers, "openat", "2", "error=EACCES", 1, kNoWriteCallers, T::kSame, T::kSame, R::kSame},
    {kCallers, "openat", "2", "error=EROFS", 1, kNoWriteCallers, T::kSame, T::kSame, R::kSame},
    {kCallers, "openat", "2", "error=EMFILE", 1, kNoWriteCallers, T::kSame, T::kSame, R::kSame},
    {kCallers, "pread64", "1", "error=EIO", 1, kNoWriteCallers, T::kSame, T::kSame, R::kSame},
    {kCallers, "ftruncate", "1", "error=EIO", 1, kNoWriteCallers, T::kSame, T::kSame, R::kSame},
    {kCallers, "ftruncate", "1", "error=EROFS", 1, kNoWriteCallers, T::kSame, T::kSame, R::kSame},
    {kCallers, "lseek", "1", "error=EIO", 1, kNoWriteCallers, T::kCut, T::kSame, R::kSame},
    {kCallers, "write", "1", "error=ENOSPC", 101, "Runtime error 101 at 0003:0005.", T::kPrefix,
     T::kPrefix, R::kSame},
    {kCallers, "write", "1", "error=EIO", 160, "Runtime error 160 at 0003:0005.", T::kPrefix,
     T::kPrefix, R::kSame},
    {kCallers, "write", "2", "error=EROFS", 150, "Runtime error 150 at 0003:0005.", T::kPrefix,
     T::kPrefix, R::kSame},
    {kCallers, "write", "2", "retval=0", 101, "Runtime error 101 at 0003:0005.", T::kPrefix,
     T::kPrefix, R::kSame},
    {kCallers, "write", "2", "error=ENOSPC", 101, "Runtime error 101 at 0003:0005.", T::kPrefix,
     T::kPrefix, R::kSame},
    {kCallers, "close", "2", "error=EIO", 0, "", T::kFull, T::kFull, R::kFull},
    // A sync that fails is a failed write: the lines are in the file, but
    // the run does not end with the code after which the log is deleted.
    {kCallers, "fdatasync", "1", "error=EIO", 160, "Runtime error 160 at 0003:0005.", T::kFull,
     T::kFull, R::kSame},

    {kLog, "openat", "1", "error=ENOENT", 1, kNoLog, T::kSame, T::kSame, R::kSame},
    {kLog, "openat", "1", "error=ENOTDIR", 1, kNoLog, T::kSame, T::kSame, R::kSame},
    {kLog, "openat", "1", "error=EACCES", 1, kNoLog, T::kSame, T::kSame, R::kSame},
    {kLog, "openat", "1", "error=EMFILE", 1, kNoLog, T::kSame, T::kSame, R::kSame},
    {kLog, "openat", "1", "error=EIO", 1, kNoLog, T::kSame, T::kSame, R::kSame},
    {kLog, "openat", "1", "error=EROFS", 1, kNoLog, T::kSame, T::kSame, R::kSame},
    {kLog, "newfstatat", "3", "error=EIO", 161, "Runtime error 161 at 0001:0007.", T::kSame,
     T::kSame, R::kSame},
    {kLog, "pread64", "1", "error=EIO", 161, "Runtime error 161 at 0001:0004.", T::kSame, T::kSame,
     R::kSame},
    {kLog, "pread64", "2", "error=EIO", 161, "Runtime error 161 at 0001:0004.", T::kCut, T::kCut,
     R::kSame},
    {kLog, "pread64", "3", "error=EIO", 161, "Runtime error 161 at 0001:0004.", T::kPrefix,
     T::kPrefix, R::kSame},
    {kLog, "pread64", "5", "retval=0", 100, "Runtime error 100 at 0001:0004.", T::kPrefix,
     T::kPrefix, R::kSame},
    {kLog, "close", "1", "error=EIO", 0, "", T::kFull, T::kFull, R::kFull},

    {kListing, "openat", "1+2", "error=ENOENT", 1, kNoListing, T::kSame, T::kSame, R::kSame},
    {kListing, "openat", "1+2", "error=ENOTDIR", 1, kNoListing, T::kSame, T::kSame, R::kSame},
    {kListing, "openat", "1+2", "error=EACCES", 1, kNoListing, T::kSame, T::kSame, R::kSame},
    {kListing, "openat", "1+2", "error=EMFILE", 1, kNoListing, T::kSame, T::kSame, R::kSame},
    {kListing, "openat", "1+2", "error=EIO", 1, kNoListing, T::kSame, T::kSame, R::kSame},
    {kListing, "openat", "1+2", "error=EROFS", 1, kNoListing, T::kSame, T::kSame, R::kSame},
    // The first open failing alone is recovered from: the create finds the
    // file there, and the listing is opened again.
    {kListing, "openat", "1", "error=EACCES", 0, "", T::kFull, T::kFull, R::kFull},
    // A start that cannot be read refuses nothing on a guess.
    {kListing, "pread64", "1", "error=EIO", 0, "", T::kFull, T::kFull, R::kFull},
    {kListing, "pread64", "1+", "error=EIO", 1, kNoListing, T::kCut, T::kSame, R::kSame},
    {kListing, "ftruncate", "1+", "error=EIO", 1, kNoListing, T::kCut, T::kSame, R::kSame},
    {kListing, "lseek", "1+", "error=EIO", 1, kNoListing, T::kCut, T::kCut, R::kSame},
    {kListing, "write", "1", "error=ENOSPC", 101, "Runtime error 101 at 0002:0005.", T::kPrefix,
     T::kPrefix, R::kSame},
    {kListing, "write", "1", "error=EIO", 160, "Runtime error 160 at 0002:0005.", T::kPrefix,
     T::kPrefix, R::kSame},
    {kListing, "write", "2", "error=EROFS", 150, "Runtime error 150 at 0002:0005.", T::kPrefix,
     T::kPrefix, R::kSame},
    {kListing, "write", "2", "error=ENOSPC", 101, "Runtime error 101 at 0002:0005.", T::kPrefix,
     T::kPrefix, R::kSame},
    {kListing, "close", "1", "error=EIO", 0, "", T::kFull, T::kFull, R::kFull},
    {kListing, "fdatasync", "1", "error=EIO", 160, "Runtime error 160 at 0002:0005.", T::kFull,
     T::kFull, R::kSame},
    {kListing, "fdatasync", "1", "error=ENOSPC", 101, "Runtime error 101 at 0002:0005.", T::kFull,
     T::kFull, R::kSame},
    // The directory of a listing created here keeps its name only once
    // synced; that failing is the listing's failed write.
    {kBoardDirectory, "fsync", "1", "error=EIO", 160, "Runtime error 160 at 0002:0005.", T::kFull,
     T::kFull, R::kSame, true},
    {kListing, "openat", "2", "error=EACCES", 1, kNoListing, T::kSame, T::kAbsent, R::kSame, true},
    {kListing, "openat", "2", "error=ENOSPC", 1, kNoListing, T::kSame, T::kAbsent, R::kSame, true},
    {kListing, "openat", "2", "error=EROFS", 1, kNoListing, T::kSame, T::kAbsent, R::kSame, true},

    {kWhosOn, "openat", "1", "error=ENOENT", 1, kNoWhosOn, T::kFull, T::kFull, R::kSame},
    {kWhosOn, "openat", "1", "error=EACCES", 1, kNoWhosOn, T::kFull, T::kFull, R::kSame},
    {kWhosOn, "openat", "1", "error=EMFILE", 1, kNoWhosOn, T::kFull, T::kFull, R::kSame},
    {kWhosOn, "openat", "1", "error=EIO", 1, kNoWhosOn, T::kFull, T::kFull, R::kSame},
    {kWhosOn, "pread64", "1", "error=EIO", 161, "Runtime error 161 at 0004:0004.", T::kFull,
     T::kFull, R::kSame},
    {kWhosOn, "pread64", "1", "retval=0", 100, "Runtime error 100 at 0004:0004.", T::kFull,
     T::kFull, R::kSame},
    {kWhosOn, "close", "1", "error=EIO", 0, "", T::kFull, T::kFull, R::kFull},

    // An existing credit file that will not open keeps its credits; one
    // that fails to open only once is opened again after the create.
    {kCredits, "openat", "1", "error=EACCES", 0, "", T::kFull, T::kFull, R::kFull},
    {kCredits, "openat", "1+2", "error=ENOENT", 103, "Runtime error 103 at 0005:0007.", T::kFull,
     T::kFull, R::kSame},
    {kCredits, "openat", "1+2", "error=EACCES", 103, "Runtime error 103 at 0005:0007.", T::kFull,
     T::kFull, R::kSame},
    {kCredits, "openat", "1+2", "error=EMFILE", 103, "Runtime error 103 at 0005:0007.", T::kFull,
     T::kFull, R::kSame},
    {kCredits, "openat", "1+2", "error=EIO", 103, "Runtime error 103 at 0005:0007.", T::kFull,
     T::kFull, R::kSame},
    {kCredits, "newfstatat", "5", "error=EIO", 161, "Runtime error 161 at 0005:0007.", T::kFull,
     T::kFull, R::kSame},
    {kCredits, "pwrite64", "1", "error=ENOSPC", 101, "Runtime error 101 at 0005:0005.", T::kFull,
     T::kFull, R::kSame},
    {kCredits, "pwrite64", "1", "error=EIO", 160, "Runtime error 160 at 0005:0005.", T::kFull,
     T::kFull, R::kSame},
    {kCredits, "pwrite64", "1", "error=EROFS", 150, "Runtime error 150 at 0005:0005.", T::kFull,
     T::kFull, R::kSame},
    {kCredits, "pwrite64", "1", "retval=0", 101, "Runtime error 101 at 0005:0005.", T::kFull,
     T::kFull, R::kSame},
    {kCredits, "close", "1", "error=EIO", 0, "", T::kFull, T::kFull, R::kFull},
    // A credit not on the disk is taken out again, as one not written.
    {kCredits, "fdatasync", "1", "error=EIO", 160, "Runtime error 160 at 0005:0005.", T::kFull,
     T::kFull, R::kSame},
    {kWorkDirectory, "fsync", "1", "error=EIO", 160, "Runtime error 160 at 0005:0005.", T::kFull,
     T::kFull, R::kEmpty, false, true},
    {kCredits, "openat", "2", "error=EACCES", 103, "Runtime error 103 at 0005:0007.", T::kFull,
     T::kFull, R::kAbsent, false, true},
    {kCredits, "openat", "2", "error=ENOSPC", 103, "Runtime error 103 at 0005:0007.", T::kFull,
     T::kFull, R::kAbsent, false, true},
    {kCredits, "openat", "2", "error=EROFS", 103, "Runtime error 103 at 0005:0007.", T::kFull,
     T::kFull, R::kAbsent, false, true},
};

// What the credit file holds after a faulted updater run.
enum class Credits {
  kSame,   // byte for byte as before
  kKept,   // every record's user, kilobytes and files as before (the
           // reserved bytes may carry the updater's marks)
  kEmpty,  // emptied: the run finished
};

struct UpdaterFault {
  const char* file;
  const char* syscall;
  const char* when;
  const char* fault;
  int exit_code;
  const char* expect;
  int applied;  // credits found in SFUSERS.DAT afterwards
  Credits credits;
};

// Calls per file with the board's three credits (users 0, 2, 0):
//   UPTALLY.DAT  openat 1, newfstatat 3 (is it SFUSERS.DAT), 4 (length),
//                pread64 1-3, pwrite64 1-4 (the marks), ftruncate 1
//                (emptied), close 1
//   SFUSERS.DAT  openat 1, pread64 1-3, pwrite64 1-3, close 1
constexpr const char* kNoCreditFile = "Could not find UPTALLY.DAT";
constexpr const char* kNoUsers = "Could not find SFUSERS.DAT";

using C = Credits;
constexpr size_t kCreditRecordSizeInTest = 10;

const UpdaterFault kUpdaterFaults[] = {
    {kCredits, "openat", "1", "error=ENOENT", 1, kNoCreditFile, 0, C::kSame},
    {kCredits, "openat", "1", "error=ENOTDIR", 1, kNoCreditFile, 0, C::kSame},
    {kCredits, "openat", "1", "error=EACCES", 1, kNoCreditFile, 0, C::kSame},
    {kCredits, "openat", "1", "error=EMFILE", 1, kNoCreditFile, 0, C::kSame},
    {kCredits, "openat", "1", "error=EIO", 1, kNoCreditFile, 0, C::kSame},
    {kCredits, "openat", "1", "error=EROFS", 1, kNoCreditFile, 0, C::kSame},
    {kUsers, "openat", "1", "error=ENOENT", 1, kNoUsers, 0, C::kSame},
    {kUsers, "openat", "1", "error=ENOTDIR", 1, kNoUsers, 0, C::kSame},
    {kUsers, "openat", "1", "error=EACCES", 1, kNoUsers, 0, C::kSame},
    {kUsers, "openat", "1", "error=EMFILE", 1, kNoUsers, 0, C::kSame},
    {kUsers, "openat", "1", "error=EIO", 1, kNoUsers, 0, C::kSame},
    {kUsers, "openat", "1", "error=EROFS", 1, kNoUsers, 0, C::kSame},
    {kCredits, "newfstatat", "4", "error=EIO", 161, "Runtime error 161 at 0005:0007.", 0, C::kSame},
    {kCredits, "pread64", "1", "error=EIO", 161, "Runtime error 161 at 0005:0004.", 0, C::kSame},
    {kCredits, "pread64", "2", "error=EIO", 161, "Runtime error 161 at 0005:0004.", 1, C::kKept},
    {kCredits, "pread64", "3", "retval=0", 100, "Runtime error 100 at 0005:0004.", 2, C::kKept},
    {kUsers, "pread64", "1", "error=EIO", 161, "Runtime error 161 at 0006:0004.", 0, C::kSame},
    {kUsers, "pread64", "2", "error=EIO", 161, "Runtime error 161 at 0006:0004.", 1, C::kKept},
    {kUsers, "pread64", "3", "retval=0", 100, "Runtime error 100 at 0006:0004.", 2, C::kKept},
    {kCredits, "pwrite64", "1", "error=ENOSPC", 101, "Runtime error 101 at 0005:0005.", 0,
     C::kSame},
    {kCredits, "pwrite64", "2", "error=EIO", 160, "Runtime error 160 at 0005:0005.", 1, C::kKept},
    {kCredits, "pwrite64", "3", "retval=0", 101, "Runtime error 101 at 0005:0005.", 2, C::kKept},
    {kCredits, "pwrite64", "4", "error=EROFS", 150, "Runtime error 150 at 0005:0005.", 3, C::kKept},
    {kUsers, "pwrite64", "1", "error=ENOSPC", 101, "Runtime error 101 at 0006:0005.", 0, C::kKept},
    {kUsers, "pwrite64", "2", "error=EIO", 160, "Runtime error 160 at 0006:0005.", 1, C::kKept},
    {kUsers, "pwrite64", "3", "error=EROFS", 150, "Runtime error 150 at 0006:0005.", 2, C::kKept},
    {kUsers, "pwrite64", "3", "retval=0", 101, "Runtime error 101 at 0006:0005.", 2, C::kKept},
    {kCredits, "close", "1", "error=EIO", 0, "", 3, C::kEmpty},
    {kCredits, "ftruncate", "1", "error=EPERM", 1, "Could not empty UPTALLY.DAT", 3, C::kKept},
    {kCredits, "ftruncate", "1", "error=EROFS", 1, "Could not empty UPTALLY.DAT", 3, C::kKept},
    {kCredits, "ftruncate", "1", "error=EIO", 1, "Could not empty UPTALLY.DAT", 3, C::kKept},
    {kUsers, "close", "1", "error=EIO", 0, "", 3, C::kEmpty},
    // The syncs: UPTALLY.DAT after each group's pending marks (the first
    // three credits go one a group) and after the emptying; SFUSERS.DAT
    // before the first record write and after each group's.  A record
    // written but not synced is in the file; the next run finds it there
    // through its pending mark and does not add it again.
    {kCredits, "fdatasync", "1", "error=EIO", 160, "Runtime error 160 at 0005:0005.", 0, C::kKept},
    {kCredits, "fdatasync", "2", "error=EIO", 160, "Runtime error 160 at 0005:0005.", 1, C::kKept},
    {kCredits, "fdatasync", "3", "error=ENOSPC", 101, "Runtime error 101 at 0005:0005.", 2,
     C::kKept},
    {kCredits, "fdatasync", "4", "error=EIO", 1, "Could not empty UPTALLY.DAT", 3, C::kEmpty},
    {kUsers, "fdatasync", "1", "error=EIO", 160, "Runtime error 160 at 0006:0005.", 0, C::kKept},
    {kUsers, "fdatasync", "2", "error=EIO", 160, "Runtime error 160 at 0006:0005.", 1, C::kKept},
    {kUsers, "fdatasync", "3", "error=EROFS", 150, "Runtime error 150 at 0006:0005.", 2, C::kKept},
    {kUsers, "fdatasync", "4", "error=EIO", 160, "Runtime error 160 at 0006:0005.", 3, C::kKept},
};

std::string CaseName(const char* file, const char* syscall, const char* when, const char* fault,
                     bool variant) {
  std::string name =
      std::string(file) + "_" + syscall + when + "_" + fault + (variant ? "_missing" : "");
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

void ExpectEnd(const PtyResult& result, int exit_code, const std::string& expect,
               const std::string& finished) {
  if (expect.rfind("Runtime error", 0) == 0) {
    ExpectRuntimeError(result, expect);
  } else if (exit_code == 1) {
    ExpectHalt(result, expect);
  } else {
    EXPECT_EQ(result.exit_code, 0) << result.Describe();
    EXPECT_EQ(result.screen.Row(11), finished) << result.screen.Dump();
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(result.term_signal, 0);
  EXPECT_FALSE(result.timed_out);
}

std::string CutAtMark(const std::string& text) { return text.substr(0, text.find('\x1a')); }

void ExpectText(const std::string& name, Text want,
                const std::map<std::string, std::string>& before,
                const std::map<std::string, std::string>& clean,
                const std::map<std::string, std::string>& after) {
  std::optional<std::string> was = FileOf(before, name);
  std::optional<std::string> now = FileOf(after, name);
  std::optional<std::string> full = FileOf(clean, name);
  SCOPED_TRACE(name);
  if (want == Text::kAbsent) {
    EXPECT_FALSE(now.has_value());
    return;
  }
  ASSERT_TRUE(now.has_value());
  switch (want) {
    case Text::kSame:
      EXPECT_EQ(*now, *was);
      break;
    case Text::kCut:
      EXPECT_EQ(*now, CutAtMark(*was));
      break;
    case Text::kFull:
      EXPECT_EQ(WithoutClock(*now), WithoutClock(*full));
      break;
    case Text::kPrefix: {
      std::string have = DigitsMasked(*now), whole = DigitsMasked(*full);
      EXPECT_GE(have.size(), CutAtMark(*was).size());
      EXPECT_EQ(whole.substr(0, have.size()), have) << "not a prefix of a clean run's file";
      // Writes end at line ends, and a write cut short is cut off again.
      EXPECT_TRUE(have.size() == CutAtMark(*was).size() || have.back() == '\n')
          << "ends inside a line";
      break;
    }
    case Text::kAbsent:
      break;
  }
}

bool FaultFired(const std::string& log) {
  return ReadFileBytes(log).find("(INJECTED)") != std::string::npos ||
         ReadFileBytes(log).find("+++ killed by SIGKILL") != std::string::npos;
}

void PrintTo(const ConverterFault& c, std::ostream* os) {
  *os << c.file << " " << c.syscall << " #" << c.when << " " << c.fault;
}
void PrintTo(const UpdaterFault& c, std::ostream* os) {
  *os << c.file << " " << c.syscall << " #" << c.when << " " << c.fault;
}

class ConverterFaultTest : public testing::TestWithParam<ConverterFault> {};

TEST_P(ConverterFaultTest, EndsAsTheTableSaysAndKeepsTheFiles) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  const ConverterFault& c = GetParam();
  // A clean run of the same board, alongside, gives the complete files.
  ConverterBoard clean_board(!c.listing_missing, !c.credits_missing);
  std::future<PtyResult> clean_run = std::async(std::launch::async, [&] {
    return RunOn(clean_board.dir.path(), UPTALLY_BIN, kConverterArguments);
  });

  ConverterBoard faulted(!c.listing_missing, !c.credits_missing);
  TempDir scratch;
  std::string log = scratch.File("strace.log");
  auto before = Snapshot(faulted.dir.path());
  PtyResult result = RunOn(faulted.dir.path(), UPTALLY_BIN, kConverterArguments,
                           StraceFault({faulted.Path(c.file)}, c.syscall, c.when, c.fault, log));
  PtyResult clean = clean_run.get();
  ASSERT_EQ(clean.exit_code, 0) << clean.Describe();
  ASSERT_TRUE(FaultFired(log)) << "the fault never happened:\n" << ReadFileBytes(log);
  ExpectEnd(result, c.exit_code, c.expect, "Finished Writing C:\\SFFILES.BBS");

  auto after = Snapshot(faulted.dir.path());
  auto reference = Snapshot(clean_board.dir.path());
  EXPECT_EQ(FileOf(after, kLog), FileOf(before, kLog));
  EXPECT_EQ(FileOf(after, kWhosOn), FileOf(before, kWhosOn));
  ExpectText(kCallers, c.callers, before, reference, after);
  ExpectText(kListing, c.listing, before, reference, after);
  switch (c.credit) {
    case Rec::kSame:
      EXPECT_EQ(FileOf(after, kCredits), FileOf(before, kCredits));
      break;
    case Rec::kFull:
      EXPECT_EQ(FileOf(after, kCredits), FileOf(reference, kCredits));
      break;
    case Rec::kAbsent:
      EXPECT_FALSE(FileOf(after, kCredits).has_value());
      break;
    case Rec::kEmpty:
      EXPECT_EQ(FileOf(after, kCredits), std::string());
      break;
  }
  for (const auto& [name, bytes] : after)
    EXPECT_TRUE(reference.count(name) || before.count(name)) << "stray file " << name;
}

INSTANTIATE_TEST_SUITE_P(Table, ConverterFaultTest, testing::ValuesIn(kConverterFaults),
                         [](const testing::TestParamInfo<ConverterFault>& test) {
                           const ConverterFault& c = test.param;
                           return CaseName(c.file, c.syscall, c.when, c.fault,
                                           c.listing_missing || c.credits_missing);
                         });

class UpdaterFaultTest : public testing::TestWithParam<UpdaterFault> {};

// After the faulted run and one more without a fault, every user holds
// each credit exactly once and the credit file is empty.
TEST_P(UpdaterFaultTest, EndsAsTheTableSaysAndTheNextRunCreditsEachOnce) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  const UpdaterFault& c = GetParam();
  UpdaterBoard b;
  TempDir scratch;
  std::string log = scratch.File("strace.log");
  std::string credits_before = b.CreditFile();
  PtyResult result = RunOn(b.dir.path(), UPCREDIT_BIN, {},
                           StraceFault({b.Path(c.file)}, c.syscall, c.when, c.fault, log));
  ASSERT_TRUE(FaultFired(log)) << "the fault never happened:\n" << ReadFileBytes(log);
  ExpectEnd(result, c.exit_code, c.expect, "Finished Updating SFUSERS.DAT");

  EXPECT_EQ(b.Users(), b.UsersAfter(static_cast<size_t>(c.applied)));
  std::string credits_after = b.CreditFile();
  switch (c.credits) {
    case Credits::kSame:
      EXPECT_EQ(credits_after, credits_before);
      break;
    case Credits::kKept:
      ASSERT_EQ(credits_after.size(), credits_before.size());
      for (size_t at = 0; at < credits_before.size(); at += kCreditRecordSizeInTest)
        EXPECT_EQ(credits_after.substr(at, 6), credits_before.substr(at, 6)) << "record at " << at;
      break;
    case Credits::kEmpty:
      EXPECT_EQ(credits_after, "");
      break;
  }

  PtyResult again = RunOn(b.dir.path(), UPCREDIT_BIN, {});
  EXPECT_EQ(again.exit_code, 0) << again.Describe();
  EXPECT_EQ(b.Users(), b.UsersAfter(b.credits.size())) << "a credit was lost or applied twice";
  EXPECT_EQ(b.CreditFile(), "");
}

INSTANTIATE_TEST_SUITE_P(Table, UpdaterFaultTest, testing::ValuesIn(kUpdaterFaults),
                         [](const testing::TestParamInfo<UpdaterFault>& test) {
                           const UpdaterFault& c = test.param;
                           return CaseName(c.file, c.syscall, c.when, c.fault, false);
                         });

// A run killed after the first credit's user record was written, then a
// rerun whose every sync in turn fails (the settling of what the killed
// run left, then the rest), then a rerun to the end: each credit once.
TEST(UpdaterSyncFaults, ARerunWhoseSyncFailsLeavesNothingAppliedTwice) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed";
  for (const char* file : {kCredits, kUsers})
    for (int when = 1; when <= 3; ++when) {
      SCOPED_TRACE(std::string(file) + " fdatasync #" + std::to_string(when));
      UpdaterBoard b;
      RunOn(b.dir.path(), UPCREDIT_BIN, {},
            StraceFault({b.Path(kUsers)}, "pwrite64", 1, "signal=SIGKILL"));
      TempDir scratch;
      const std::string log = scratch.File("strace.log");
      PtyResult failed = RunOn(b.dir.path(), UPCREDIT_BIN, {},
                               StraceFault({b.Path(file)}, "fdatasync", when, "error=EIO", log));
      ASSERT_TRUE(FaultFired(log)) << ReadFileBytes(log);
      EXPECT_EQ(failed.exit_code, 160) << failed.Describe();
      PtyResult again = RunOn(b.dir.path(), UPCREDIT_BIN, {});
      EXPECT_EQ(again.exit_code, 0) << again.Describe();
      EXPECT_EQ(b.Users(), b.UsersAfter(b.credits.size())) << "a credit was lost or applied twice";
      EXPECT_EQ(b.CreditFile(), "");
    }
}

// ---- Real faults: a full disk, modes, a missing directory, no descriptors ----

// Opens the board to user nobody: directories 0777, files 0666.
void OpenToEveryone(const std::string& root) {
  chmod(root.c_str(), 0777);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    chmod(entry.path().c_str(), entry.is_directory() ? 0777 : 0666);
}

// A file or directory of the board made read-only for user nobody.
struct ReadOnlyCase {
  const char* program;  // "uptally" or "upcredit"
  const char* path;     // made 0444 (a file) or 0555 (a directory); "" is the board's root
  const char* missing;  // a file removed first, or ""
  int exit_code;
  const char* expect;
};

const ReadOnlyCase kReadOnlyCases[] = {
    {"uptally", kLog, "", 1, kNoLog},
    {"uptally", kListing, "", 1, kNoListing},
    {"uptally", "", kListing, 1, kNoListing},
    {"uptally", kWhosOn, "", 1, kNoWhosOn},
    {"uptally", kCredits, "", 103, "Runtime error 103 at 0005:0007."},
    {"uptally", "WORK", kCredits, 103, "Runtime error 103 at 0005:0007."},
    {"upcredit", kUsers, "", 1, kNoUsers},
    {"upcredit", "WORK", "", 0, ""},
};

TEST(RealFaults, ReadOnlyFilesAndDirectoriesAsAnUnprivilegedUser) {
  if (!HaveSetpriv()) GTEST_SKIP() << "no setpriv";
  for (const ReadOnlyCase& c : kReadOnlyCases) {
    SCOPED_TRACE(std::string(c.program) + " with " + (*c.path ? c.path : "the root") +
                 " read-only");
    bool converter = std::string(c.program) == "uptally";
    ConverterBoard cb;
    UpdaterBoard ub;
    const TempDir& dir = converter ? cb.dir : ub.dir;
    if (*c.missing) std::filesystem::remove(dir.path() + "/" + c.missing);
    OpenToEveryone(dir.path());
    std::string target = dir.path() + (*c.path ? std::string("/") + c.path : "");
    chmod(target.c_str(), std::filesystem::is_directory(target) ? 0555 : 0444);
    if (!NobodyCanRun(converter ? UPTALLY_BIN : UPCREDIT_BIN, dir.path() + "/WORK"))
      GTEST_SKIP() << "the programs are out of reach of user nobody";
    auto before = Snapshot(dir.path());
    PtyResult r = RunOn(dir.path(), converter ? UPTALLY_BIN : UPCREDIT_BIN,
                        converter ? kConverterArguments : std::vector<std::string>{}, AsNobody());
    ExpectEnd(r, c.exit_code, c.expect,
              converter ? "Finished Writing C:\\SFFILES.BBS" : "Finished Updating SFUSERS.DAT");
    auto after = Snapshot(dir.path());
    if (converter) {
      EXPECT_EQ(FileOf(after, kCredits), FileOf(before, kCredits));
      EXPECT_EQ(FileOf(after, kLog), FileOf(before, kLog));
      const std::string message = c.expect;
      if (message == kNoLog || message == kNoListing) {
        EXPECT_EQ(FileOf(after, kListing), FileOf(before, kListing));
      }
    } else if (c.exit_code == 0) {
      EXPECT_EQ(ub.Users(), ub.UsersAfter(ub.credits.size()));
      EXPECT_EQ(ub.CreditFile(), "");
    } else {
      EXPECT_EQ(after, before);
    }
    chmod(target.c_str(), 0777);
  }
}

TEST(RealFaults, MissingWorkDirectory) {
  {
    ConverterBoard b;
    std::filesystem::remove_all(b.Path("WORK"));
    auto before = Snapshot(b.dir.path());
    PtyResult r = RunOn(b.dir.path(), UPTALLY_BIN, kConverterArguments);
    ExpectHalt(r, kNoWhosOn);
    // The listing and the call log are complete; no credit file appears.
    auto after = Snapshot(b.dir.path());
    EXPECT_NE(FileOf(after, kListing), FileOf(before, kListing));
    EXPECT_FALSE(std::filesystem::exists(b.Path("WORK")));
  }
  {
    UpdaterBoard b;
    std::filesystem::remove_all(b.Path("WORK"));
    PtyResult r = RunOn(b.dir.path(), UPCREDIT_BIN, {});
    ExpectHalt(r, kNoCreditFile);
    EXPECT_FALSE(std::filesystem::exists(b.Path("WORK")));
  }
}

// Whether the test may mount a small tmpfs in a mount namespace of its own.
bool CanMountTmpfs() {
  return std::system(
             "unshare -m --propagation private sh -c "
             "'mount -t tmpfs -o size=16k tmpfs /mnt' >/dev/null 2>&1") == 0;
}

// A wrapper that runs the program on a tmpfs of `kb` kilobytes holding a
// copy of `source`, with the rest of the space taken by a filler, and
// copies the result to `result` afterwards.
std::vector<std::string> OnFullTmpfs(const std::string& source, const std::string& mount_point,
                                     const std::string& result) {
  std::string script = "mount -t tmpfs -o size=64k tmpfs '" + mount_point +
                       "' || exit 97\n"
                       "cp -a '" +
                       source + "/.' '" + mount_point +
                       "/' || exit 98\n"
                       "dd if=/dev/zero of='" +
                       mount_point +
                       "/FILLER' bs=4096 >/dev/null 2>&1\n"
                       "\"$@\"; rc=$?\n"
                       "rm -f '" +
                       mount_point + "/FILLER'; cp -a '" + mount_point + "/.' '" + result +
                       "/'\n"
                       "exit $rc\n";
  return {"unshare", "-m", "--propagation", "private", "sh", "-c", script, "sh"};
}

TEST(RealFaults, FullDisk) {
  if (!CanMountTmpfs()) GTEST_SKIP() << "no tmpfs can be mounted here";
  {
    // A listing of exactly one page, so the first line appended needs a
    // page the disk no longer has.
    ConverterBoard b;
    std::string old_lines;
    while (old_lines.size() < 4096)
      old_lines += "OLD.ZIP         1,000  01-02-94  An older upload\r\n";
    old_lines.resize(4096 - 2);
    old_lines += "\r\n";
    WriteFileBytes(b.Path(kListing), old_lines);
    TempDir mount_point, result;
    PtyResult r =
        RunOn(mount_point.path(), UPTALLY_BIN, {"C:\\LOG.DAT", "C:\\SFFILES.BBS", "N", "Y"},
              OnFullTmpfs(b.dir.path(), mount_point.path(), result.path()));
    ExpectRuntimeError(r, "Runtime error 101 at 0002:0005.");
    EXPECT_EQ(ReadFileBytes(result.path() + "/" + kListing), old_lines);
    EXPECT_EQ(ReadFileBytes(result.path() + "/" + kCredits), ReadFileBytes(b.Path(kCredits)));
  }
  {
    // The updater writes in place and truncates: a full disk does not stop it.
    UpdaterBoard b;
    TempDir mount_point, result;
    PtyResult r = RunOn(mount_point.path(), UPCREDIT_BIN, {},
                        OnFullTmpfs(b.dir.path(), mount_point.path(), result.path()));
    EXPECT_EQ(r.exit_code, 0) << r.Describe();
    EXPECT_EQ(ReadFileBytes(result.path() + "/" + kUsers), b.UsersAfter(b.credits.size()));
    EXPECT_EQ(ReadFileBytes(result.path() + "/" + kCredits), "");
  }
}

TEST(RealFaults, ACreditFileOnAFullDisk) {
  if (!CanMountTmpfs()) GTEST_SKIP() << "no tmpfs can be mounted here";
  // 409 credits fill one page exactly but for 6 bytes: the new record
  // needs a page the disk no longer has.
  ConverterBoard b;
  std::string credits;
  for (int i = 0; i < 409; ++i) credits += CreditBytes(static_cast<int16_t>(i), 1, 1);
  WriteFileBytes(b.Path(kCredits), credits);
  TempDir mount_point, result;
  PtyResult r = RunOn(mount_point.path(), UPTALLY_BIN, kConverterArguments,
                      OnFullTmpfs(b.dir.path(), mount_point.path(), result.path()));
  ExpectRuntimeError(r, "Runtime error 101 at 0005:0005.");
  // Every earlier credit is kept, and no part of the new one.
  EXPECT_EQ(ReadFileBytes(result.path() + "/" + kCredits), credits);
}

// A credit that takes several records, on a disk with room for some of
// them: none is kept, and the README's way of adding a missing credit
// then gives the caller exactly what the upload was worth.
TEST(RealFaults, ASplitCreditOnAFullDiskIsKeptWholeOrNotAtAll) {
  if (!CanMountTmpfs()) GTEST_SKIP() << "no tmpfs can be mounted here";
  ConverterBoard b;
  // 2,000,000,000 bytes: 2,000,000 Kb in 62 records, 620 bytes.
  WriteFileBytes(b.Path(kLog), LogOf({ReceivedFile("C:\\RECV\\HUGE.ZIP", 2000000000, "Huge")}));
  // 400 earlier credits leave 96 bytes of their page: room for nine
  // records and a part of the tenth.
  std::vector<Credit> earlier;
  for (int i = 0; i < 400; ++i) earlier.push_back({static_cast<int16_t>(i % 3), 1, 1});
  const std::string credits = CreditFileOf(earlier);
  WriteFileBytes(b.Path(kCredits), credits);
  const std::vector<TestUser> users = NumberedUsers(3);
  WriteFileBytes(b.Path(kUsers), UsersFileOf(users));
  TempDir mount_point, result;
  PtyResult r = RunOn(mount_point.path(), UPTALLY_BIN, kConverterArguments,
                      OnFullTmpfs(b.dir.path(), mount_point.path(), result.path()));
  ExpectRuntimeError(r, "Runtime error 101 at 0005:0005.");
  ASSERT_EQ(ReadFileBytes(result.path() + "/" + kCredits), credits);

  // After the pass: the credit is added through a scratch listing, the
  // caller (user 2) named by number, as the README says.
  TempDir fix;
  const std::string recipe =
      "n=2\n"
      "mkdir -p '" +
      fix.path() +
      "/WORK'\n"
      "printf \"\\\\$(printf %o $((n % 256)))\\\\$(printf %o $((n / 256)))\\\\0\\\\0\\\\0\\\\0\" "
      ">'" +
      fix.path() +
      "/WORK/SFWHOSON.DAT'\n"
      "DOSDRIVE_C='" +
      result.path() + "' SFPATH='" + fix.path() + "' '" UPTALLY_BIN "' 'C:\\LOG.DAT' '" +
      fix.path() +
      "/SCRATCH.BBS' N Y || exit 1\n"
      "cat '" +
      fix.path() + "/WORK/UPTALLY.DAT' >>'" + result.path() + "/WORK/UPTALLY.DAT'\n";
  PtyResult fixed = RunOn(result.path(), "/bin/sh", {"-c", recipe});
  ASSERT_EQ(fixed.exit_code, 0) << fixed.Describe();
  PtyResult applied = RunOn(result.path(), UPCREDIT_BIN, {});
  ASSERT_EQ(applied.exit_code, 0) << applied.Describe();
  std::vector<Totals> want = CreditedTotals(users, earlier);
  want[2].kb += 2000000;
  want[2].files += 1;
  EXPECT_EQ(TotalsOfAll(ReadFileBytes(result.path() + "/" + kUsers)), want);
}

// Whether the loader itself could not start the program (the descriptors
// the caller passes on count against the limit too).
bool NeverStarted(const PtyResult& r) {
  return r.exit_code == 127 &&
         r.err.find("error while loading shared libraries") != std::string::npos;
}

// Whether the sanitizer build's vptr check, which probes memory through a
// pipe of its own, ran out of descriptors and stopped the run itself: such
// a run says nothing about the program.
bool SanitizerStarved(const PtyResult& r) {
  return r.err.find("invalid vptr") != std::string::npos &&
         r.err.find("<memory cannot be printed>") != std::string::npos;
}

// However few descriptors the process may have, it halts with a message
// or finishes; the board's files are never half-handled.
TEST(RealFaults, TooFewFileDescriptors) {
  for (int limit = 4; limit <= 12; ++limit) {
    SCOPED_TRACE("nofile " + std::to_string(limit));
    std::vector<std::string> prefix = {"prlimit", "--nofile=" + std::to_string(limit), "--"};
    {
      ConverterBoard b;
      auto before = Snapshot(b.dir.path());
      PtyResult r = RunOn(b.dir.path(), UPTALLY_BIN, kConverterArguments, prefix);
      auto after = Snapshot(b.dir.path());
      EXPECT_EQ(r.term_signal, 0) << r.Describe();
      if (SanitizerStarved(r)) {
      } else if (NeverStarted(r)) {
        EXPECT_EQ(after, before);
      } else if (r.exit_code == 0) {
        EXPECT_NE(FileOf(after, kCredits), FileOf(before, kCredits));
      } else {
        EXPECT_EQ(r.exit_code, 1) << r.Describe();
        EXPECT_NE((r.screen.Dump() + r.err).find("Halting!!!"), std::string::npos) << r.Describe();
        EXPECT_EQ(FileOf(after, kCredits), FileOf(before, kCredits));
        EXPECT_EQ(FileOf(after, kListing).value_or("").substr(0, 20),
                  FileOf(before, kListing)->substr(0, 20));
      }
    }
    {
      UpdaterBoard b;
      std::string credits = b.CreditFile();
      PtyResult r = RunOn(b.dir.path(), UPCREDIT_BIN, {}, prefix);
      EXPECT_EQ(r.term_signal, 0) << r.Describe();
      if (SanitizerStarved(r)) {
      } else if (NeverStarted(r)) {
        EXPECT_EQ(b.CreditFile(), credits);
      } else if (r.exit_code == 0) {
        EXPECT_EQ(b.Users(), b.UsersAfter(b.credits.size()));
      } else {
        EXPECT_EQ(r.exit_code, 1) << r.Describe();
        EXPECT_EQ(b.Users(), b.UsersAfter(0));
        EXPECT_EQ(b.CreditFile(), credits);
      }
    }
  }
}

}  // namespace
