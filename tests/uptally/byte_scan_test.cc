#include "uptally/byte_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What the scans must agree with, a byte at a time.
int LastPositionByBytes(const std::string& field, char byte) {
  for (size_t i = field.size(); i > 0; --i)
    if (field[i - 1] == byte) return static_cast<int>(i);
  return 0;
}

// A 79-byte path field with `byte` at each of `positions` (from 1).
std::string FieldWith(char fill, std::initializer_list<std::pair<int, char>> set) {
  std::string field(79, fill);
  for (auto [position, byte] : set) field[position - 1] = byte;
  return field;
}

// Every position of the field, alone and with a second hit below it in the
// same or an earlier chunk: the chunk edges (16, 17, 63, 64, 79) included.
TEST(ByteScan, LastPositionsAgreeWithAByteByByteLookAtEveryPosition) {
  for (int p = 1; p <= 79; ++p) {
    for (int q : {0, 1, p / 2, p - 1}) {
      if (q >= p) continue;
      std::string field = FieldWith('A', {{p, '\\'}});
      if (q > 0) field[q - 1] = '\\';
      field[78 - (p - 1) % 79] = '\0';
      byte_scan::LastPositions found = byte_scan::LastPositionsOf(field, '\\', '\0');
      EXPECT_EQ(found.a, LastPositionByBytes(field, '\\')) << "backslash at " << p << ", " << q;
      EXPECT_EQ(found.b, LastPositionByBytes(field, '\0')) << "zero at " << 79 - (p - 1) % 79;
    }
  }
  byte_scan::LastPositions none = byte_scan::LastPositionsOf(std::string(79, ' '), '\\', '\0');
  EXPECT_EQ(none.a, 0);
  EXPECT_EQ(none.b, 0);
}

// Two hits of one byte, the lower in the 64-byte masks and the higher in
// the sixteen-byte chunks after them, or both in one part: the higher one
// is the last, whichever part found the lower one first.
TEST(ByteScan, AHitFurtherUpReplacesOneFoundBelowIt) {
  struct Case {
    std::string field;
    int last_backslash, last_zero;
  } cases[] = {
      {FieldWith('A', {{10, '\0'}, {70, '\0'}}), 0, 70},
      {FieldWith('A', {{10, '\\'}, {70, '\\'}}), 70, 0},
      {FieldWith('A', {{5, '\\'}, {10, '\0'}, {66, '\\'}, {79, '\0'}}), 66, 79},
      {FieldWith('A', {{20, '\0'}, {64, '\0'}, {65, '\\'}, {72, '\\'}}), 72, 64},
      {FieldWith('A', {{3, '\0'}, {40, '\0'}, {2, '\\'}, {63, '\\'}}), 63, 40},
      {FieldWith('A', {{66, '\0'}, {78, '\0'}, {67, '\\'}, {79, '\\'}}), 79, 78},
  };
  for (const Case& c : cases) {
    byte_scan::LastPositions found = byte_scan::LastPositionsOf(c.field, '\\', '\0');
    EXPECT_EQ(found.a, c.last_backslash) << c.last_backslash << ", " << c.last_zero;
    EXPECT_EQ(found.b, c.last_zero) << c.last_backslash << ", " << c.last_zero;
  }
}

// Other field sizes take the same paths in other mixes: whole 64-byte
// masks, sixteen-byte chunks, and a top chunk that overlaps or does not.
TEST(ByteScan, LastPositionsAgreeAtOtherFieldSizes) {
  for (size_t size : {16, 17, 31, 32, 63, 64, 65, 80, 128, 129}) {
    for (size_t p = 1; p <= size; ++p) {
      std::string field(size, 'A');
      field[p - 1] = '\\';
      field[size - p] = '\0';
      byte_scan::LastPositions found = byte_scan::LastPositionsOf(field, '\\', '\0');
      EXPECT_EQ(found.a, LastPositionByBytes(field, '\\')) << size << ": backslash at " << p;
      EXPECT_EQ(found.b, LastPositionByBytes(field, '\0')) << size << ": zero at " << size + 1 - p;
    }
    byte_scan::LastPositions none = byte_scan::LastPositionsOf(std::string(size, ' '), '\\', '\0');
    EXPECT_EQ(none.a, 0) << size;
    EXPECT_EQ(none.b, 0) << size;
  }
}

// A harmful byte at each place of each length, and one just past the end
// (which the scan reads but must leave out).
TEST(ByteScan, HoldsAnyOfSeesEveryPlaceAndNothingPastTheEnd) {
  for (size_t size = 0; size <= 50; ++size) {
    std::string bytes(size + 16, 'x');
    std::string_view view(bytes.data(), size);
    EXPECT_FALSE(byte_scan::HoldsAnyOf(view, '\n', '\r', '\x1A')) << size;
    for (char harmful : {'\n', '\r', '\x1A'}) {
      bytes[size] = harmful;
      EXPECT_FALSE(byte_scan::HoldsAnyOf(view, '\n', '\r', '\x1A')) << size << " past the end";
      bytes[size] = 'x';
      for (size_t at = 0; at < size; ++at) {
        bytes[at] = harmful;
        EXPECT_TRUE(byte_scan::HoldsAnyOf(view, '\n', '\r', '\x1A')) << size << " at " << at;
        bytes[at] = 'x';
      }
    }
  }
}

// The sixteen-at-once mask and the byte-at-a-time one (what machines
// without SSE2 use) agree, bit for bit, every byte value in every place.
TEST(ByteScan, MasksAgreeWithTheByteAtATimeOne) {
  char chunk[16];
  for (int value = 0; value < 256; ++value) {
    for (int at = 0; at < 16; ++at) {
      for (int i = 0; i < 16; ++i) chunk[i] = static_cast<char>((value + 7 * i) % 256);
      chunk[at] = static_cast<char>(value);
      const char c = static_cast<char>(value);
      EXPECT_EQ(byte_scan::MatchMask(chunk, c), byte_scan::MatchMaskByBytes(chunk, c));
      EXPECT_EQ(byte_scan::MatchMask(chunk, '\n', '\r', '\x1A'),
                byte_scan::MatchMaskByBytes(chunk, '\n', '\r', '\x1A'));
      ASSERT_TRUE(byte_scan::MatchMask(chunk, c) & (1u << at)) << value << " at " << at;
    }
  }
}

}  // namespace
