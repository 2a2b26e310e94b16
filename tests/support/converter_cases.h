// Tables of cases that the converter's unit tests run in-process and the
// end-to-end tests run through the real program, so both levels check the
// same listing columns and credit-file positions.
#pragma once

#include <string>
#include <vector>

#include "board_files/record_builders.h"
#include "tests/support/test_util.h"

namespace test_support {

// The description every listing case carries.
inline const std::string kListingCaseDescription = "d";

// One received file and what the listing line holds before its date
// (bare name and size text, the w arithmetic), and the name as the note
// shows it.
struct ListingCase {
  const char* what;
  std::string record;
  std::string head;
  std::string name;
};

inline std::vector<ListingCase> ListingCases() {
  const std::string& d = kListingCaseDescription;
  return {
      {"typical", ReceivedFile("C:\\RECV\\FOO.ZIP", 12345, d), "FOO.ZIP        12,345", "FOO.ZIP"},
      {"zero bytes still listed", ReceivedFile("C:\\RECV\\ZERO.TXT", 0, d), "ZERO.TXT            0",
       "ZERO.TXT"},
      {"one digit", ReceivedFile("C:\\RECV\\FIVE.TXT", 5, d), "FIVE.TXT            5", "FIVE.TXT"},
      {"three digits", ReceivedFile("C:\\RECV\\NINES.TXT", 999, d), "NINES.TXT         999",
       "NINES.TXT"},
      {"first comma", ReceivedFile("C:\\RECV\\K.TXT", 1000, d), "K.TXT           1,000", "K.TXT"},
      {"12-character name, w 9", ReceivedFile("C:\\RECV\\ABCDEFGH.ZIP", 123456, d),
       "ABCDEFGH.ZIP  123,456", "ABCDEFGH.ZIP"},
      {"six digits", ReceivedFile("C:\\RECV\\NEARLY.ZIP", 999999, d), "NEARLY.ZIP    999,999",
       "NEARLY.ZIP"},
      {"two commas", ReceivedFile("C:\\RECV\\MEG.ZIP", 1234567, d), "MEG.ZIP     1,234,567",
       "MEG.ZIP"},
      {"exactly 21", ReceivedFile("C:\\RECV\\ABCDEFGHIJKL.ZIP", 123456, d),
       "ABCDEFGHIJKL.ZIP123,456", "ABCDEFGHIJKL.ZIP"},  // 16 + 7 = 23: two over, no blank
      {"name plus size 22", ReceivedFile("C:\\ABCDEFGHIJKLMNO", 1234567, d),
       "ABCDEFGHIJKLMNO1,234,567", "ABCDEFGHIJKLMNO"},
      {"size fills w exactly", ReceivedFile("C:\\ABCDEFGHIJKLMN", 1234567, d),
       "ABCDEFGHIJKLMN1,234,567", "ABCDEFGHIJKLMN"},
      {"long name", ReceivedFile("C:\\RECV\\LONGFILENAME.ZIP", 1234567, d),
       "LONGFILENAME.ZIP1,234,567", "LONGFILENAME.ZIP"},
      {"negative size", ReceivedFile("C:\\RECV\\NEG.ZIP", -1234, d), "NEG.ZIP        -1,234",
       "NEG.ZIP"},
      {"negative size, two commas", ReceivedFile("C:\\RECV\\FOO.ZIP", -1234567, d),
       "FOO.ZIP    -1,234,567", "FOO.ZIP"},
      {"empty name: size in 21 columns", ReceivedFile("C:\\RECV\\", 2600, d),
       std::string(16, ' ') + "2,600", ""},
      {"no backslash", ReceivedFile("NOSLASH.ZIP", 2600, d), "NOSLASH.ZIP     2,600",
       "NOSLASH.ZIP"},
      {"no zero byte: 78 bytes of name",
       LogRecordBuilder().RawPath(std::string(79, 'N')).Size(12345).Description(d).Build(),
       std::string(78, 'N') + "12,345", std::string(78, 'N')},
      {"no zero byte, one digit",
       LogRecordBuilder().RawPath(std::string(79, 'N')).Size(7).Description(d).Build(),
       std::string(78, 'N') + "7", std::string(78, 'N')},
      {"second zero: the first one is part of the name",
       LogRecordBuilder()
           .RawPath(std::string("C:\\R\\A.B\0XY\0", 12) + std::string(67, ' '))
           .Size(1000)
           .Description(d)
           .Build(),
       std::string("A.B\0XY", 6) + std::string(10, ' ') + "1,000", std::string("A.B\0XY", 6)},
      {"backslash after the zero: empty name, w 24",
       LogRecordBuilder()
           .RawPath(std::string("C:\\R\\A.B\0 \\", 11) + std::string(68, ' '))
           .Size(999)
           .Description(d)
           .Build(),
       std::string(21, ' ') + "999", ""},
      {"backslash after the zero, one digit",
       LogRecordBuilder()
           .RawPath(std::string("C:\\R\\A.B\0 \\", 11) + std::string(68, ' '))
           .Size(1)
           .Description(d)
           .Build(),
       std::string(23, ' ') + "1", ""},
      {"line ends and an end-of-file mark in the name",
       LogRecordBuilder()
           .RawPath(std::string("C:\\R\\X\rY\nZ\x1A\0", 12) + std::string(67, ' '))
           .Size(1)
           .Description(d)
           .Build(),
       "X Y Z " + std::string(14, ' ') + "1", "X Y Z "},
  };
}

// Where a credit of user 37, 14 Kb in 2 files, lands in UPTALLY.DAT:
// after the last whole record, over a fragment.
struct CreditFileCase {
  const char* what;
  bool exists;
  std::string before, after;
};

inline std::vector<CreditFileCase> CreditFileCases() {
  const std::string old3 = CreditBytes(1, 2, 3) + CreditBytes(4, 5, 6) + CreditBytes(7, 8, 9);
  const std::string credit = CreditBytes(37, 14, 2);
  return {
      {"missing file is created", false, "", credit},
      {"three records", true, old3, old3 + credit},
      {"fragment overwritten", true, old3.substr(0, 25), old3.substr(0, 20) + credit},
      {"empty file", true, "", credit},
  };
}

// A file the board may hand the converter as the log or as the listing,
// and whether each place refuses it before anything is written: a real
// log as the log and a real listing as the listing never are.  Where a
// shape is not refused it is read or appended to as ever.
struct FileShapeCase {
  const char* what;
  std::string bytes;
  bool refused_as_log;      // "Invalid Datafile": no whole record, or text
  bool refused_as_listing;  // "Could not create": a log record
};

inline std::vector<FileShapeCase> FileShapeCases() {
  const std::string foo = ReceivedFile("C:\\RECV\\FOO.ZIP", 12345, "Foo, a game");
  const std::string bar = ReceivedFile("C:\\RECV\\BAR.ARC", 2600, "Bar archive");
  LogRecordBuilder all_set;  // every byte no field names is 0xFF
  for (size_t i = 0; i < 256; ++i)
    if (i < 8 || (i >= 134 && i < 245) || i >= 249) all_set.Byte(i, 0xFF);
  all_set.Path("C:\\RECV\\FOO.ZIP").Description("Foo").Size(0x7F7F7F7F);
  // Lines as the converter writes them: 80 bytes, CR LF.
  auto line = [](const std::string& head, const std::string& description) {
    return head + "  01-02-94  " + DescriptionField(description) + "\r\n";
  };
  const std::string lines =
      line("FOO.ZIP        12,345", "Foo") + line("BAR.ARC         2,600", "Bar") +
      line("BAZ.LZH     1,000,000", "Baz") + line("QUX.ZIP           999", "Qux");
  return {
      // Transfer logs.
      {"received files", LogOf({foo, bar}), false, true},
      {"sent files only",
       LogOf({LogRecordBuilder().Kind('S').Path("C:\\SEND\\NEWS.TXT").Size(4000).Build(),
              LogRecordBuilder().Kind('S').Path("C:\\SEND\\OUT.ZIP").Size(999).Build()}),
       false, true},
      {"a cut-off last record", LogOf({foo}, bar.substr(0, 100)), false, true},
      {"an unlisted upload", LogOf({ReceivedFile("C:\\R\\HIDDEN.ZIP", 4000, "\\private")}), false,
       true},
      {"a 78-byte path", LogOf({ReceivedFile("C:\\RECV\\" + std::string(70, 'L'), 1, "x")}), false,
       true},
      {"every byte no field names set", LogOf({all_set.Build()}), false, true},
      // Not taken for a log when given as the listing: read as ever.
      {"a path without its zero byte",
       LogOf({LogRecordBuilder().RawPath(std::string(79, 'N')).Size(12345).Build()}), false, false},
      {"a description with a line end", LogOf({ReceivedFile("C:\\R\\A.ZIP", 1, "two\r\nlines")}),
       false, false},
      {"a size with a line-end byte", LogOf({ReceivedFile("C:\\R\\A.ZIP", 0x0A0A, "x")}), false,
       false},
      // File listings.
      {"an empty listing", "", true, false},
      {"a Ctrl-Z alone", "\x1A", true, false},
      {"converter lines and a Ctrl-Z", lines + "\x1A", true, false},
      {"ANSI colours and box drawing",
       "\x1B[1;36m\xC9" + std::string(78, '\xCD') + "\xBB\r\n\x1B[0m" + lines, true, false},
      {"LF line ends, tabs and a form feed", "\fFILES\tOF THE GAMES AREA\n" + lines + "END\n", true,
       false},
      // Not taken for text when given as the log: read as ever.
      {"a zero byte in the first line's description",
       line("ZERO.ZIP          100", std::string("three\0four", 10)) + lines, false, false},
      {"a first line longer than a record", std::string(300, '-') + "\r\n" + lines, false, false},
      {"a control code in a line",
       "\x01"
       "3FILES\r\n" +
           lines,
       false, false},
      {"zeros left by a power cut", std::string(512, '\0'), false, false},
  };
}

}  // namespace test_support
