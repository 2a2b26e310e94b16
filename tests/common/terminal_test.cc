// The colour mapping of the renderer.  PC colours are BGR in their bits,
// ANSI colours RGB, so blue (1) and red (4) trade places: PC 4 red is
// SGR 31/41, PC 1 blue is 34/44, PC 14 yellow is 93, PC 6 brown is 33.
#include "common/terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SgrForAttributeTest, MapsEveryColourAndTheBlinkBit) {
  struct Case {
    uint8_t attribute;
    std::string sgr;
  } cases[] = {
      {0x00, "\x1b[0;30;40m"},  // black on black
      {0x01, "\x1b[0;34;40m"},  // blue
      {0x02, "\x1b[0;32;40m"},  // green
      {0x03, "\x1b[0;36;40m"},  // cyan
      {0x04, "\x1b[0;31;40m"},  // red
      {0x05, "\x1b[0;35;40m"},  // magenta
      {0x06, "\x1b[0;33;40m"},  // brown
      {0x07, "\x1b[0;37;40m"},  // light grey: the usage screen
      {0x08, "\x1b[0;90;40m"},  // dark grey
      {0x09, "\x1b[0;94;40m"},   {0x0A, "\x1b[0;92;40m"},
      {0x0B, "\x1b[0;96;40m"},   {0x0C, "\x1b[0;91;40m"},
      {0x0D, "\x1b[0;95;40m"},   {0x0E, "\x1b[0;93;40m"},  // yellow: too few arguments
      {0x0F, "\x1b[0;97;40m"},                             // white on black: halting messages
      {0x10, "\x1b[0;30;44m"},   {0x20, "\x1b[0;30;42m"},
      {0x30, "\x1b[0;30;46m"},   {0x40, "\x1b[0;30;41m"},
      {0x4F, "\x1b[0;97;41m"},  // white on red: the banner
      {0x50, "\x1b[0;30;45m"},   {0x60, "\x1b[0;30;43m"},
      {0x70, "\x1b[0;30;47m"},   {0x87, "\x1b[0;37;40;5m"},
      {0xFF, "\x1b[0;97;47;5m"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SgrForAttribute(c.attribute), c.sgr) << std::hex << int(c.attribute);
}

}  // namespace
