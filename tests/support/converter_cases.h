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

}  // namespace test_support
