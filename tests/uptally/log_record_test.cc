// Which records are received files, where the bare name lies in the
// stored path, and which first records tell a log and a listing apart.
#include "uptally/log_record.h"

#include <gtest/gtest.h>

#include "board_files/record_builders.h"
#include "tests/support/converter_cases.h"
#include "tests/support/test_util.h"
#include "tests/uptally/converter_fixture.h"

using namespace test_support;

namespace {

// The first row is the only match; the others change the kind or the pad, so both fields must be
// right at once. 0xA0 is a blank (0x20) with the high bit set, so a check that looked at seven
// bits would wrongly accept it.
TEST(LogRecord, ReceivedFileNeedsCapitalRAndABlankPad) {
  struct Case {
    char kind;
    uint8_t pad;
    bool received;
  } cases[] = {
      {'R', ' ', true},  {'r', ' ', false},  {'R', 0, false},    {'R', '_', false},
      {'S', ' ', false}, {'\0', ' ', false}, {'R', 0xA0, false},
  };
  for (const Case& c : cases) {
    BimodemLogRecord record = RecordFrom(LogRecordBuilder().Kind(c.kind).Pad(c.pad).Build());
    // Both bytes are printed as numbers because a zero byte would not show up as a character in
    // the failure text.
    EXPECT_EQ(IsReceivedFile(record), c.received)
        << "kind " << int(c.kind) << " pad " << int(c.pad);
  }
}

TEST(LogRecord, UnlistedUploadIsABackslashAsFirstDescriptionByte) {
  EXPECT_TRUE(IsUnlistedUpload(RecordFrom(LogRecordBuilder().Description("\\").Build())));
  EXPECT_TRUE(
      IsUnlistedUpload(RecordFrom(LogRecordBuilder().Description("\\private stuff").Build())));
  // Only the first byte counts: a blank before the backslash makes the upload a listed one again,
  // and a forward slash does not stand in for the backslash.
  EXPECT_FALSE(IsUnlistedUpload(RecordFrom(LogRecordBuilder().Description(" \\x").Build())));
  EXPECT_FALSE(IsUnlistedUpload(RecordFrom(LogRecordBuilder().Description("/x").Build())));
}

// The lowest byte comes first: 0x39 + 0x30 * 256 = 57 + 12288 = 12345. The explicit length 4 keeps
// the zero bytes in each string, which would otherwise end at the first one.
TEST(LogRecord, FileBytesIsSignedLittleEndianAtOffset245) {
  struct Case {
    std::string bytes;
    // The lowest value is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int
    // before the minus is applied.
    int32_t value;
  } cases[] = {
      {std::string("\x39\x30\x00\x00", 4), 12345},
      {std::string("\x40\x42\x0F\x00", 4), 1000000},
      {std::string("\xFF\xFF\xFF\x7F", 4), 2147483647},
      {std::string("\xFF\xFF\xFF\xFF", 4), -1},
      {std::string("\x00\x00\x00\x80", 4), -2147483647 - 1},
  };
  for (const Case& c : cases) {
    LogRecordBuilder builder;
    for (size_t i = 0; i < 4; ++i) builder.Byte(245 + i, static_cast<uint8_t>(c.bytes[i]));
    // Neighbours that must not be read into the size.
    builder.Byte(244, 0x11).Byte(249, 0x22);
    EXPECT_EQ(RecordFrom(builder.Build()).FileBytes(), c.value);
  }
}

// Positions count from 1, as in the bounds under test, so each must lie in 1 to 79; position 0
// would write before the string.
std::string Positions(std::initializer_list<std::pair<int, char>> set, char fill = ' ') {
  std::string path(79, fill);
  for (auto [p, c] : set) path[p - 1] = c;
  return path;
}

// The name lies strictly between the two bounds: with 8 and 16 it is positions 9 to 15, FOO.ZIP. A
// missing backslash gives 0 and a missing zero gives 79, the same as a zero at 79. The bounds can
// also cross, as in 11 and 9, so code using them must cope with an end that lies before the start.
TEST(LogRecord, FindBareNameTakesTheLastBackslashAndTheLastZero) {
  struct Case {
    const char* what;
    std::string raw_path;  // positions 1-79
    int last_backslash, last_zero;
  } cases[] = {
      {"usual path", std::string("C:\\RECV\\FOO.ZIP\0", 16) + std::string(63, ' '), 8, 16},
      {"second zero ends the name later",
       std::string("C:\\R\\A.B\0XY\0", 12) + std::string(67, ' '), 5, 12},
      {"backslash after the zero still counts",
       std::string("C:\\R\\A.B\0 \\", 11) + std::string(68, ' '), 11, 9},
      {"no backslash: name from position 1", std::string("FOO.ZIP\0", 8) + std::string(71, ' '), 0,
       8},
      {"no zero byte: name to position 78", Positions({{3, '\\'}}, 'A'), 3, 79},
      {"neither", std::string(79, 'A'), 0, 79},
      {"zero at 79 and backslash at 78", Positions({{78, '\\'}, {79, '\0'}}), 78, 79},
      {"zero at position 1", Positions({{1, '\0'}}), 0, 1},
      {"backslash at position 79", Positions({{3, '\\'}, {79, '\\'}}, 'A'), 79, 79},
  };
  for (const Case& c : cases) {
    LogRecordBuilder builder;
    builder.RawPath(c.raw_path);
    // Bytes past position 79 (PathPad and the description) are never path.
    builder.Pad(' ').Description("\\\\\\ \0");
    BareNameBounds bounds = FindBareName(RecordFrom(builder.Build()));
    EXPECT_EQ(bounds.LastBackslash, c.last_backslash) << c.what;
    EXPECT_EQ(bounds.LastZero, c.last_zero) << c.what;
  }
}

// The first 256 bytes of each shape as the driver looks at them; a file
// shorter than that is refused as the log and never looked at as the
// listing.
TEST(LogRecord, TextAndLogRecordsAreToldApartByTheirFirstRecord) {
  for (const FileShapeCase& c : FileShapeCases()) {
    if (c.bytes.size() < kLogRecordSize) continue;
    BimodemLogRecord first = RecordFrom(c.bytes.substr(0, kLogRecordSize));
    // Each predicate has its own expected flag, so neither is taken to be the opposite of the
    // other.
    EXPECT_EQ(ReadsAsText(first), c.refused_as_log) << c.what;
    EXPECT_EQ(ReadsAsLogRecord(first), c.refused_as_listing) << c.what;
  }
}

}  // namespace
