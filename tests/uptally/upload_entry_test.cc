// What one log record becomes: the listing line and the call-log note byte
// for byte, the size text, the counters and their screen fields.
#include "uptally/upload_entry.h"

#include <gtest/gtest.h>

#include <climits>

#include "board_files/record_builders.h"
#include "tests/support/converter_cases.h"
#include "tests/support/test_util.h"
#include "tests/uptally/converter_fixture.h"

using namespace test_support;

namespace {

// Feeds built log records through Handle to WriteUploadEntry and compares everything one record
// changes: the two output files, the run's counters and the screen model. Listing() and Callers()
// close both files before reading them, so they come after the last record of a case. Tables that
// check files call FreshOutputs for each case, because the run and its open files are shared. The
// counters reach the screen model late, on BringUpToDate or the next screen operation.
const std::string kDesc = "A foo archive";

// Groups after the first keep their zeros, so 1000005 gives 1,000,005, and the minus is not
// counted as a digit, so -999 has no comma. INT32_MIN is here because its positive value does not
// fit 32 bits.
TEST(SizeText, GroupsDigitsByThreesWithALeadingMinus) {
  struct Case {
    int32_t bytes;
    const char* text;
  } cases[] = {
      {0, "0"},
      {5, "5"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {123456, "123,456"},
      {999999, "999,999"},
      {1000000, "1,000,000"},
      {1234567, "1,234,567"},
      {10, "10"},
      {100, "100"},
      {1005, "1,005"},
      {10050, "10,050"},
      {1000005, "1,000,005"},
      {12345678, "12,345,678"},
      {2147483647, "2,147,483,647"},
      {-1, "-1"},
      {-999, "-999"},
      {-1000, "-1,000"},
      {-123456, "-123,456"},
      {-1234567, "-1,234,567"},
      {INT32_MIN, "-2,147,483,648"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSizeText(c.bytes), c.text) << c.bytes;
}

using UploadEntryTest = ConverterTest;

// Name, size and the w arithmetic: name and SizeText fill columns 1-21
// when they fit, else the size follows the name directly.
TEST_F(UploadEntryTest, ListingLineColumns) {
  for (const ListingCase& c : ListingCases()) {
    TempDir scratch;
    // Opens this case's files; the Listing() call below closes them again, so the next case can
    // create its own.
    FreshOutputs(scratch);
    Handle({c.record});
    EXPECT_EQ(Listing(),
              c.head + "  05-17-94  " + DescriptionField(kListingCaseDescription) + "\r\n")
        << c.what;
  }
}

TEST_F(UploadEntryTest, TypicalFileGivesTheListingLineAndTheNote) {
  Handle({ReceivedFile("C:\\RECV\\FOO.ZIP", 12345, kDesc)});
  std::string line = Listing();
  // 21 columns of name and size, 2 blanks, 8 of date, 2 blanks, 45 of description and the line
  // end: 21 + 2 + 8 + 2 + 45 + 2 = 80.
  ASSERT_EQ(line.size(), 80u);
  EXPECT_EQ(line.substr(0, 7), "FOO.ZIP");
  EXPECT_EQ(line.substr(15, 6), "12,345");  // columns 16-21
  EXPECT_EQ(line.substr(23, 8), "05-17-94");
  EXPECT_EQ(line.substr(33, 45), DescriptionField(kDesc));
  EXPECT_EQ(Callers(), "        Uploaded FOO.ZIP at 09:05:03\r\n          " +
                           DescriptionField(kDesc) + "\r\n");
}

TEST_F(UploadEntryTest, ClockValuesAreTwoDigitFields) {
  // The expected years are the third and fourth digits of a year at least four digits wide: 1994
  // gives 94, 12345 gives 34, and 999, taken as 0999, gives 99. That differs from the year modulo
  // 100 once it has five digits.
  struct Case {
    ClockDate date;
    ClockTime time;
    const char* date_text;
    const char* time_text;
  } cases[] = {
      {{1994, 5, 17}, {9, 5, 3}, "05-17-94", "09:05:03"},
      {{2000, 1, 1}, {0, 0, 0}, "01-01-00", "00:00:00"},
      {{1999, 12, 31}, {23, 59, 59}, "12-31-99", "23:59:59"},
      {{2026, 10, 9}, {10, 10, 10}, "10-09-26", "10:10:10"},
      // Values no clock gives are written whole; then the usual ones again.
      {{12345, 123, 7}, {100, -1, 5}, "123-07-34", "100:-1:05"},
      {{999, 1, 2}, {1, 2, 3}, "01-02-99", "01:02:03"},
      {{1994, 5, 17}, {9, 5, 3}, "05-17-94", "09:05:03"},
  };
  for (const Case& c : cases) {
    TempDir scratch;
    FreshOutputs(scratch);
    // The clock must be set before Handle, which is when the date and time are read.
    clock.date = c.date;
    clock.time = c.time;
    Handle({ReceivedFile("C:\\A.B", 1, "")});
    // Taking in the two blanks after the date shows that a longer date, such as the nine
    // characters of 123-07-34, moves the rest along and is not cut.
    EXPECT_EQ(Listing().substr(23, std::string(c.date_text).size() + 2),
              std::string(c.date_text) + "  ");
    std::string note = std::string("        Uploaded A.B at ") + c.time_text + "\r\n";
    EXPECT_EQ(Callers().substr(0, note.size()), note);
  }
}

TEST_F(UploadEntryTest, EmptyNameGivesTwoBlanksInTheNote) {
  Handle({ReceivedFile("C:\\RECV\\", 0, "")});
  // 8 blanks, the 8 letters of Uploaded, 2 blanks, "at", a blank, 8 of time and the carriage
  // return make 30 bytes. The name between the 2 blanks is empty.
  EXPECT_EQ(Callers().substr(0, 30), "        Uploaded  at 09:05:03\r");
}

TEST_F(UploadEntryTest, UnlistedUploadIsCountedAndNotedButNotListed) {
  Handle({ReceivedFile("C:\\RECV\\SECRET.ZIP", 5000, "\\for the sysop")});
  EXPECT_EQ(run.TotalKb, 5);
  EXPECT_EQ(run.FileCount, 1);
  EXPECT_EQ(Listing(), "");
  EXPECT_EQ(Callers(), "        Uploaded SECRET.ZIP at 09:05:03\r\n          " +
                           DescriptionField("\\for the sysop") + "\r\n");
  // The date goes only into the listing line, so an unlisted upload never asks the clock for it.
  EXPECT_EQ(clock.date_reads, 0);
}

TEST_F(UploadEntryTest, LogFlagNLeavesCallersAloneAndTheListingTheSame) {
  // Must come before Handle, since OpenOutputs looks at the flag when it decides whether to create
  // CALLERS.TMP.
  run.LogFlag = "N";
  Handle({ReceivedFile("C:\\RECV\\FOO.ZIP", 12345, kDesc)});
  EXPECT_FALSE(run.CallersFile.IsOpen());
  EXPECT_EQ(Listing(), "FOO.ZIP        12,345  05-17-94  " + DescriptionField(kDesc) + "\r\n");
  // Only the note needs the time, so without a call log the clock is not asked for it.
  EXPECT_EQ(clock.time_reads, 0);
}

TEST_F(UploadEntryTest, LineEndsAndEndOfFileMarksAreWrittenAsBlanks) {
  std::string path = std::string("C:\\RECV\\A\nB\rC\x1A", 14) + std::string("\0", 1);
  // The carriage return and line feed become one blank each, which keeps the field at 45 bytes.
  // The zero and the 0xDB byte in the description pass through unchanged.
  std::string desc = std::string("x\r\ny\x1Az\0w\xDB", 9);
  Handle({LogRecordBuilder()
              .RawPath(path + std::string(79 - path.size(), ' '))
              .Size(1)
              .Description(desc)
              .Build()});
  std::string desc45 = std::string("x  y z\0w\xDB", 9) + std::string(36, ' ');
  EXPECT_EQ(Listing(), "A B C " + std::string(14, ' ') + "1  05-17-94  " + desc45 + "\r\n");
  EXPECT_EQ(Callers(), "        Uploaded A B C  at 09:05:03\r\n          " + desc45 + "\r\n");
}

// Only the name and the description are written: such bytes elsewhere in
// the path field, or in one of the two only, change nothing else.
TEST_F(UploadEntryTest, OnlyTheNameAndTheDescriptionHaveTheirLineEndsBlanked) {
  const struct {
    const char* what;
    std::string path, desc, name_written, desc_written;
  } cases[] = {
      {"after the name's end", std::string("C:\\A.B\0\r\n\x1A", 10), "d", "A.B", "d"},
      {"in the name only", "C:\\A\rB", "d", "A B", "d"},
      {"in the description only", "C:\\A.B", "d\n", "A.B", "d "},
  };
  for (const auto& c : cases) {
    TempDir scratch;
    FreshOutputs(scratch);
    // A zero is added only where the path has none. The name runs to the last zero, so a second
    // one in the first case would pull the line end bytes after A.B into the name.
    std::string path = c.path.find('\0') == std::string::npos ? c.path + '\0' : c.path;
    Handle({LogRecordBuilder()
                .RawPath(path + std::string(79 - path.size(), ' '))
                .Size(1)
                .Description(c.desc)
                .Build()});
    const std::string desc45 = DescriptionField(c.desc_written);
    EXPECT_EQ(Callers(),
              "        Uploaded " + c.name_written + " at 09:05:03\r\n          " + desc45 + "\r\n")
        << c.what;
    EXPECT_EQ(Listing().substr(0, c.name_written.size()), c.name_written) << c.what;
    // The description starts at offset 33, after 21 + 2 + 8 + 2 columns.
    EXPECT_EQ(Listing().substr(33), desc45 + "\r\n") << c.what;
  }
}

TEST_F(UploadEntryTest, RecordsThatAreNoReceivedFileLeaveNoTrace) {
  // Each record has one wrong byte, in the kind or the pad, and is otherwise a plain upload of 5
  // kb that would show in the counters.
  Handle({LogRecordBuilder().Kind('r').Path("C:\\A.B").Size(5000).Build(),
          LogRecordBuilder().Pad(0).Path("C:\\A.B").Size(5000).Build(),
          LogRecordBuilder().Kind('S').Path("C:\\A.B").Size(5000).Build()});
  EXPECT_EQ(run.TotalKb, 0);
  EXPECT_EQ(run.FileCount, 0);
  // The cell was never written: the counters are not drawn even as zeros.
  EXPECT_FALSE(screen.At(59, 4).known);
  EXPECT_EQ(Listing(), "");
  EXPECT_EQ(Callers(), "");
}

// Each file's size divided by 1000 on its own, truncated toward zero.
TEST_F(UploadEntryTest, CountersAddEachFilesKilobytes) {
  // Three files of 700 bytes give 0, where dividing their sum of 2100 would give 2. The two
  // largest files give 2147483 * 2 = 4294966, though their sizes added together would not fit 32
  // bits.
  struct Case {
    std::vector<int32_t> sizes;
    int32_t kb;
    int32_t files;
  } cases[] = {
      {{999}, 0, 1},
      {{1999}, 1, 1},
      {{0}, 0, 1},
      {{700, 700, 700}, 0, 3},
      {{12345, 2600}, 14, 2},
      {{-1999}, -1, 1},
      {{2147483647, 2147483647}, 4294966, 2},
  };
  for (const Case& c : cases) {
    // The run is shared by all cases and the counters only add up, so each case starts them from
    // zero.
    run.TotalKb = 0;
    run.FileCount = 0;
    std::vector<std::string> records;
    for (int32_t size : c.sizes) records.push_back(ReceivedFile("C:\\A.B", size, ""));
    Handle(records);
    EXPECT_EQ(run.TotalKb, c.kb);
    EXPECT_EQ(run.FileCount, c.files);
  }
}

TEST_F(UploadEntryTest, TotalKbWrapsAt32Bits) {
  run.TotalKb = 2147483000;
  Handle({ReceivedFile("C:\\A.B", 2000000, "")});
  // 2147483000 + 2000 = 2147485000, and less 2^32 that is -2147482296.
  EXPECT_EQ(run.TotalKb, -2147482296);
}

// Columns and rows count from 1. The text is taken whether or not a cell is marked as known.
std::string Cells(const Screen& screen, int column, int row, int length) {
  std::string text;
  for (int c = column; c < column + length; ++c) text += static_cast<char>(screen.At(c, row).ch);
  return text;
}

TEST_F(UploadEntryTest, CountersShowWhiteOnRedEndingInColumn59) {
  Handle({ReceivedFile("C:\\A.B", 12345, ""), ReceivedFile("C:\\C.D", 2600, "")});
  // Without this call the counters might not yet be in the model, as no other screen operation
  // follows the records.
  screen.BringUpToDate();
  // Six columns, right-aligned: 12345 and 2600 bytes give 12 + 2 = 14.
  EXPECT_EQ(Cells(screen, 54, 4, 6), "    14");
  EXPECT_EQ(Cells(screen, 54, 6, 6), "     2");
  for (int c = 54; c <= 59; ++c) {
    EXPECT_EQ(screen.At(c, 4).attr, MakeAttribute(kWhite, kRed));
    EXPECT_EQ(screen.At(c, 6).attr, MakeAttribute(kWhite, kRed));
  }
  EXPECT_FALSE(screen.At(60, 4).known);
  // Drawing the counters leaves white on black as the current colours, not the red of the fields.
  EXPECT_EQ(screen.Attribute(), MakeAttribute(kWhite, kBlack));
  // Where the file count ends: a run stopped now shows its line there.
  EXPECT_EQ(screen.CursorColumn(), 60);
  EXPECT_EQ(screen.CursorRow(), 6);
}

// The counters reach the model before whatever the program does next to
// the screen, so its picture is the one of drawing them at every file.
TEST_F(UploadEntryTest, CountersAreDrawnBeforeTheNextScreenOperation) {
  Handle({ReceivedFile("C:\\A.B", 12345, "")});
  // This call alone has to bring the counters in. Drawn after it, they would set the colours back
  // to white on black and the yellow checked below would be lost.
  screen.SetForeground(kYellow);
  screen.GoTo(1, 11);
  EXPECT_EQ(Cells(screen, 54, 4, 6), "    12");
  EXPECT_EQ(Cells(screen, 54, 6, 6), "     1");
  EXPECT_EQ(screen.At(54, 4).attr, MakeAttribute(kWhite, kRed));
  EXPECT_EQ(screen.Attribute(), MakeAttribute(kYellow, kBlack));
}

// 9999999 + 1 has eight digits, so the number starts at column 54 as usual and ends at 61. It is
// neither cut nor moved left, and column 62 stays untouched.
TEST_F(UploadEntryTest, WideTotalRunsPastColumn59) {
  run.TotalKb = 9999999;
  Handle({ReceivedFile("C:\\A.B", 1000, "")});
  screen.BringUpToDate();
  EXPECT_EQ(Cells(screen, 54, 4, 8), "10000000");
  EXPECT_EQ(screen.At(62, 4).known, false);
}

}  // namespace
