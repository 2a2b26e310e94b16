// The glyph table: its edges, the frame characters, the upper half checked
// against the C library's own code page 437 converter, and the promise
// that no byte turns into a terminal control.
#include "common/cp437.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <set>
#include <string>

namespace {

// The one code point of a UTF-8 glyph, or -1 when it is not exactly one
// well-formed character.
long SingleCodePoint(const std::string& utf8) {
  if (utf8.empty()) return -1;
  auto b = [&](size_t i) { return static_cast<unsigned char>(utf8[i]); };
  size_t length = b(0) < 0x80             ? 1
                  : (b(0) & 0xE0) == 0xC0 ? 2
                  : (b(0) & 0xF0) == 0xE0 ? 3
                  : (b(0) & 0xF8) == 0xF0 ? 4
                                          : 0;
  if (length == 0 || utf8.size() != length) return -1;
  long cp = length == 1 ? b(0) : b(0) & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((b(i) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  static const long kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
  return cp < kMinimum[length] ? -1 : cp;  // overlong forms are no glyph
}

TEST(Cp437Test, GlyphsAtTheEdgesOfTheTable) {
  struct Case {
    uint8_t byte;
    long code_point;
  } cases[] = {
      {0x00, 0x0020},                                  // shown as a blank
      {0x01, 0x263A},                                  // first IBM graphic
      {0x07, 0x2022},                                  // the bell byte is a bullet on screen
      {0x0A, 0x25D9}, {0x0D, 0x266A}, {0x1A, 0x2192},  // Ctrl-Z
      {0x1B, 0x2190},                                  // escape
      {0x1F, 0x25BC},                                  // last IBM graphic
      {0x20, 0x0020}, {0x7E, 0x007E}, {0x7F, 0x2302},  // house, not DEL
      {0x80, 0x00C7}, {0x9B, 0x00A2},                  // not the C1 CSI
      {0xB3, 0x2502},                                  // the frame: single vertical
      {0xBA, 0x2551},                                  // double vertical
      {0xBB, 0x2557}, {0xBC, 0x255D}, {0xC8, 0x255A}, {0xC9, 0x2554}, {0xCD, 0x2550},
      {0xCF, 0x2567}, {0xD1, 0x2564}, {0xFE, 0x25A0}, {0xFF, 0x00A0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SingleCodePoint(Cp437Glyph(c.byte)), c.code_point) << std::hex << int(c.byte);
  }
}

TEST(Cp437Test, PrintableAsciiIsItself) {
  for (int byte = 0x20; byte < 0x7F; ++byte)
    EXPECT_EQ(std::string(Cp437Glyph(static_cast<uint8_t>(byte))),
              std::string(1, static_cast<char>(byte)));
}

TEST(Cp437Test, NoGlyphIsAControlAndEachIsItsOwn) {
  std::set<long> seen;
  for (int byte = 0; byte < 256; ++byte) {
    long cp = SingleCodePoint(Cp437Glyph(static_cast<uint8_t>(byte)));
    ASSERT_NE(cp, -1) << std::hex << byte;
    EXPECT_GE(cp, 0x20) << std::hex << byte;
    EXPECT_FALSE(cp >= 0x7F && cp <= 0x9F) << std::hex << byte << " -> " << cp;
    if (byte != 0x00) {
      EXPECT_TRUE(seen.insert(cp).second) << std::hex << byte << " repeats " << cp;
    }
  }
}

TEST(Cp437Test, UpperHalfAgreesWithTheLibraryConverter) {
  iconv_t cd = iconv_open("UTF-8", "IBM437");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no IBM437 converter installed";
  for (int byte = 0x80; byte < 0x100; ++byte) {
    char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    char* in_p = in;
    char* out_p = out;
    size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_p, &in_left, &out_p, &out_left), static_cast<size_t>(-1)) << byte;
    EXPECT_EQ(std::string(Cp437Glyph(static_cast<uint8_t>(byte))),
              std::string(out, sizeof out - out_left))
        << std::hex << byte;
  }
  iconv_close(cd);
}

TEST(Cp437Test, ConvertsEveryByteOfAText) {
  EXPECT_EQ(Cp437ToUtf8(""), "");
  EXPECT_EQ(Cp437ToUtf8("\xC9\xCD\xBB"), "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97");
  EXPECT_EQ(Cp437ToUtf8(std::string("a\0b", 3)), "a b");
  EXPECT_EQ(Cp437ToUtf8("\x1b[2J"), "\xE2\x86\x90[2J");
}

}  // namespace
