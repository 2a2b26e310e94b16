// The caller lookup in SFWHOSON.DAT and the credit records appended to
// UPTALLY.DAT, including totals that do not fit one record.
#include "uptally/upload_credit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "board_files/record_builders.h"
#include "tests/support/converter_cases.h"
#include "tests/support/test_util.h"
#include "tests/uptally/converter_fixture.h"

using namespace test_support;

namespace {

// The amounts of one expected record, without its user number. The defaulted comparison is what
// lets whole vectors of pieces be compared below.
struct Piece {
  int16_t kb, files;
  bool operator==(const Piece&) const = default;
};

// Reduces records to their amounts, checking on the way that each one still carries user 37, the
// number the caller passed in.
std::vector<Piece> Pieces(const std::vector<CreditRecord>& records) {
  std::vector<Piece> pieces;
  for (const CreditRecord& r : records) {
    EXPECT_EQ(r.UserNumber, 37);
    pieces.push_back({r.UploadKb, r.UploadFiles});
  }
  return pieces;
}

// Kilobytes and files are each cut into pieces of at most 32767, independently, and the shorter
// list is filled up with zeros. 70000 KB gives 32767, 32767 and 4466 while 40000 files give 32767
// and 7233, so three records come out and the last has 0 files. Totals of zero still give one
// record.
TEST(CreditRecordsFor, SplitsTotalsThatDoNotFitSixteenBits) {
  struct Case {
    int64_t kb, files;
    std::vector<Piece> pieces;
  } cases[] = {
      {14, 2, {{14, 2}}},
      {0, 0, {{0, 0}}},
      {32767, 32767, {{32767, 32767}}},
      {32768, 1, {{32767, 1}, {1, 0}}},
      {5, 32768, {{5, 32767}, {0, 1}}},
      {70000, 40000, {{32767, 32767}, {32767, 7233}, {4466, 0}}},
      {65534, 2, {{32767, 2}, {32767, 0}}},
      {2147483647, 1, {}},  // checked by sums below
      {-5, 1, {{-5, 1}}},   // only a negative FileBytes gives this
  };
  for (const Case& c : cases) {
    std::vector<CreditRecord> records = CreditRecordsFor(37, c.kb, c.files);
    // An empty list marks a case too long to write out, not an expectation of no records:
    // 2147483647 is 65538 pieces of 32767 and 1 left over.
    if (!c.pieces.empty()) {
      EXPECT_EQ(Pieces(records), c.pieces) << c.kb << " " << c.files;
    }
    // Summed in 64 bits, since the pieces together exceed the 16-bit fields they come from.
    // Whatever the split, nothing may be lost or counted twice.
    int64_t kb = 0, files = 0;
    for (const CreditRecord& r : records) {
      // A negative total passes through as one negative piece, so the sign is checked only for the
      // other cases.
      if (c.kb >= 0) {
        EXPECT_GE(r.UploadKb, 0);
      }
      EXPECT_GE(r.UploadFiles, 0);
      kb += r.UploadKb;
      files += r.UploadFiles;
    }
    EXPECT_EQ(kb, c.kb);
    EXPECT_EQ(files, c.files);
  }
}

class CreditFileTest : public ConverterTest {
 protected:
  // The base class has already made the temporary directory when this runs, so SFPATH can point at
  // it. The variable belongs to the whole process, which is why the destructor removes it again.
  CreditFileTest() {
    setenv("SFPATH", dir.path().c_str(), 1);
    credit_path = dir.File("WORK/UPTALLY.DAT");
    whos_on_path = dir.File("WORK/SFWHOSON.DAT");
  }
  ~CreditFileTest() override { unsetenv("SFPATH"); }

  std::string credit_path, whos_on_path;
};

TEST_F(CreditFileTest, AppendsAtTheLastWholeRecord) {
  for (const CreditFileCase& c : CreditFileCases()) {
    // The previous case leaves its file behind; without this, a case that starts with no file
    // would append to the old one.
    std::remove(credit_path.c_str());
    if (c.exists) WriteFileBytes(credit_path, c.before);
    run.UserNumber = 37;
    run.TotalKb = 14;
    run.FileCount = 2;
    AppendCreditRecord(run);
    EXPECT_EQ(ReadFileBytes(credit_path), c.after) << c.what;
  }
}

TEST_F(CreditFileTest, LargeTotalsBecomeSeveralRecordsForTheSameUser) {
  run.UserNumber = 37;
  run.TotalKb = 70000;
  run.FileCount = 40000;
  AppendCreditRecord(run);
  EXPECT_EQ(
      ReadFileBytes(credit_path),
      CreditBytes(37, 32767, 32767) + CreditBytes(37, 32767, 7233) + CreditBytes(37, 4466, 0));
}

// A record is 10 bytes. The low 16 bits of 65536 and 65537 are 0 and 1, so a count cut to 16 bits
// would put the new record over the first or second one; the last two checks would show that.
TEST_F(CreditFileTest, RecordCountIsNotLimitedToSixteenBits) {
  for (size_t records : {32767u, 65536u, 65537u}) {
    WriteFileBytes(credit_path, std::string(records * 10, '\x01'));
    run.UserNumber = 37;
    run.TotalKb = 1;
    run.FileCount = 1;
    AppendCreditRecord(run);
    std::string after = ReadFileBytes(credit_path);
    ASSERT_EQ(after.size(), (records + 1) * 10);
    EXPECT_EQ(after.substr(records * 10), CreditBytes(37, 1, 1));
    EXPECT_EQ(after.substr(0, records * 10), std::string(records * 10, '\x01'));
  }
}

TEST_F(CreditFileTest, NoWorkDirectoryStopsWithFileNotOpen) {
  // SFPATH now names a directory that does not exist, so the credit file cannot be opened. The run
  // must end with code 103 and print the message to standard output, captured from before the
  // call.
  setenv("SFPATH", (dir.path() + "/NOSUCH").c_str(), 1);
  StdoutCapture capture;
  EXPECT_EQ(ExitCodeOf([&] { AppendCreditRecord(run); }), 103);
  EXPECT_EQ(capture.Text(), "Runtime error 103 at 0005:0007.\r\n");
}

TEST_F(CreditFileTest, CallerIsTheFirstWhosOnRecord) {
  struct Case {
    std::string file;
    int16_t user;
  } cases[] = {
      {WhosOnFile(37), 37},       {WhosOnFile(37, 0xFFFFFFFF, 3), 37}, {WhosOnFile(-2), -2},
      {WhosOnFile(32767), 32767}, {WhosOnFile(0) + "\x05", 0},
  };
  for (const Case& c : cases) {
    WriteFileBytes(whos_on_path, c.file);
    // No case expects 99, so a lookup that left the number untouched would fail.
    run.UserNumber = 99;
    ReadCallerUserNumber(run);
    EXPECT_EQ(run.UserNumber, c.user);
    // The lookup must only read the file.
    EXPECT_EQ(ReadFileBytes(whos_on_path), c.file);
  }
}

// A live file too short for one record ends as a runtime error, with its text on standard output
// and no bell, unlike the missing file below, which halts with code 1 and a message on the screen.
TEST_F(CreditFileTest, ShortWhosOnFileIsARuntimeErrorStop) {
  WriteFileBytes(whos_on_path, "\x25\x00\x00");
  StdoutCapture capture;
  EXPECT_EQ(ExitCodeOf([&] { ReadCallerUserNumber(run); }), 100);
  EXPECT_EQ(capture.Text(), "Runtime error 100 at 0004:0004.\r\n");
  EXPECT_EQ(screen.BellCount(), 0);
}

TEST_F(CreditFileTest, MissingWhosOnFileHalts) {
  screen.SetForeground(kWhite);
  screen.SetBackground(kBlack);
  // The cursor starts well away from the message, which must still appear on rows 12 and 13 and
  // leave the cursor on row 14.
  screen.GoTo(30, 20);
  EXPECT_EQ(ExitCodeOf([&] { ReadCallerUserNumber(run); }), 1);
  EXPECT_EQ(screen.RowText(12), "SFWHOSON.DAT not found!");
  EXPECT_EQ(screen.RowText(13), "Halting!!!");
  EXPECT_EQ(screen.At(1, 12).attr, MakeAttribute(kWhite, kBlack));
  EXPECT_EQ(screen.BellCount(), 1);
  EXPECT_EQ(screen.CursorRow(), 14);
}

}  // namespace

namespace {

// The caller comes from the file UPTALLY_WHOSON names (the session's
// snapshot, here user 5) whatever the live SFWHOSON.DAT says (user 2);
// unset or empty, the SFPATH rule as before.  A named file that is
// missing halts as the live one does; one shorter than a record halts too.
TEST_F(CreditFileTest, CallerComesFromTheNamedSnapshot) {
  const std::string snapshot = dir.File("H1_00.WHO");
  struct Case {
    const char* what;
    std::optional<std::string> setting;
    // No value means the snapshot file is absent; an empty string means it exists with 0 bytes.
    // The two halt with different messages.
    std::optional<std::string> snapshot_bytes;
    int exit_code;  // -1: returns
    int16_t user;
    const char* message;
  } cases[] = {
      {"named", snapshot, WhosOnFile(5), -1, 5, ""},
      {"named, several records", snapshot, WhosOnFile(5) + WhosOnFile(9), -1, 5, ""},
      {"unset", std::nullopt, WhosOnFile(5), -1, 2, ""},
      {"empty", std::string(), WhosOnFile(5), -1, 2, ""},
      {"named and missing", snapshot, std::nullopt, 1, 99, "SFWHOSON.DAT not found!"},
      {"named, 0 bytes", snapshot, std::string(), 1, 99, "SFWHOSON.DAT is incomplete!"},
      {"named, 5 bytes", snapshot, WhosOnFile(5).substr(0, 5), 1, 99,
       "SFWHOSON.DAT is incomplete!"},
  };
  // The live file holds user 2, a number no snapshot here uses, so the result shows which file was
  // read.
  WriteFileBytes(whos_on_path, WhosOnFile(2));
  for (const Case& c : cases) {
    std::remove(snapshot.c_str());
    if (c.snapshot_bytes) WriteFileBytes(snapshot, *c.snapshot_bytes);
    if (c.setting)
      setenv("UPTALLY_WHOSON", c.setting->c_str(), 1);
    else
      unsetenv("UPTALLY_WHOSON");
    // Clears the halt message of an earlier case, which could otherwise satisfy the row checks of
    // this one.
    screen.ClearScreen();
    run.UserNumber = 99;
    // The result is empty when the lookup returns normally, which value_or turns into the table's
    // -1. In the halting cases the user number must still be 99, so nothing is stored before the
    // halt.
    std::optional<int> code = RunEndOf([&] { ReadCallerUserNumber(run); });
    EXPECT_EQ(code.value_or(-1), c.exit_code) << c.what;
    EXPECT_EQ(run.UserNumber, c.user) << c.what;
    if (c.exit_code == 1) {
      EXPECT_EQ(screen.RowText(12), c.message) << c.what;
      EXPECT_EQ(screen.RowText(13), "Halting!!!") << c.what;
    }
    EXPECT_EQ(ReadFileBytes(whos_on_path), WhosOnFile(2)) << c.what;
  }
  // The fixture's destructor removes only SFPATH; left set, this variable would redirect the
  // lookup in later tests of the same process.
  unsetenv("UPTALLY_WHOSON");
}

}  // namespace
