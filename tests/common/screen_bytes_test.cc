// The bytes that bring a terminal up to date with the model.  Colours: PC
// colours are BGR in their bits, ANSI colours RGB, so blue (1) and red (4)
// trade places: PC 4 red is SGR 31/41, PC 1 blue is 34/44, PC 14 yellow is
// 93, PC 6 brown is 33.  Cells: only what changed is sent, short unchanged
// gaps are drawn again rather than jumped, and the cursor ends where the
// model's is.
#include "common/screen_bytes.h"

#include <gtest/gtest.h>

#include <functional>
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

constexpr char kGreyOnBlack[] = "\x1b[0;37;40m";

TEST(BytesForChangesTest, SendsWhatChangedSinceTheLastDraw) {
  using Paint = std::function<void(Screen&)>;
  const Paint nothing = [](Screen&) {};
  const Paint ten_letters = [](Screen& s) {
    s.ClearScreen();
    s.WriteText("ABCDEFGHIJ");
  };
  struct Case {
    const char* what;
    Paint before;  // drawn first, its bytes not checked
    Paint change;
    bool forget;  // the terminal given away and back between the two
    std::string bytes;
  } cases[] = {
      {"nothing written", nothing, nothing, false, ""},
      {"a clear screen homes the cursor explicitly", nothing, [](Screen& s) { s.ClearScreen(); },
       false, std::string(kGreyOnBlack) + "\x1b[2J\x1b[1;1H"},
      {"text in its colours on a cleared screen", nothing,
       [](Screen& s) {
         s.ClearScreen();
         s.SetForeground(kWhite);
         s.SetBackground(kRed);
         s.GoTo(3, 2);
         s.WriteText("AB");
       },
       false, std::string(kGreyOnBlack) + "\x1b[2J\x1b[2;3H\x1b[0;97;41mAB"},
      {"one cell changed, then the cursor put where the model has it", ten_letters,
       [](Screen& s) {
         s.GoTo(2, 1);
         s.WriteText("a");
         s.GoTo(10, 5);
       },
       false, "\x1b[1;2H" + std::string(kGreyOnBlack) + "a\x1b[5;10H"},
      {"four unchanged cells between two changes are drawn again", ten_letters,
       [](Screen& s) {
         s.GoTo(1, 1);
         s.WriteText("x");
         s.GoTo(6, 1);
         s.WriteText("y");
       },
       false, "\x1b[1;1H" + std::string(kGreyOnBlack) + "xBCDEy"},
      {"five are jumped over", ten_letters,
       [](Screen& s) {
         s.GoTo(1, 1);
         s.WriteText("x");
         s.GoTo(7, 1);
         s.WriteText("y");
       },
       false, "\x1b[1;1H" + std::string(kGreyOnBlack) + "x\x1b[1;7Hy"},
      {"a gap in other colours is jumped over",
       [](Screen& s) {
         s.ClearScreen();
         s.WriteText("AB");
         s.SetForeground(kWhite);
         s.WriteText("C");
         s.RestoreNormalVideo();
         s.WriteText("D");
       },
       [](Screen& s) {
         s.GoTo(1, 1);
         s.WriteText("x");
         s.GoTo(4, 1);
         s.WriteText("y");
       },
       false, "\x1b[1;1H" + std::string(kGreyOnBlack) + "x\x1b[1;4Hy"},
      {"after column 80 the next cell is positioned anew", nothing,
       [](Screen& s) {
         s.ClearScreen();
         s.GoTo(80, 1);
         s.WriteText("AB");
       },
       false, std::string(kGreyOnBlack) + "\x1b[2J\x1b[1;80HA\x1b[2;1HB"},
      {"every byte is its CP437 glyph, control codes included", nothing,
       [](Screen& s) {
         s.ClearScreen();
         s.WriteText(std::string("\xC9\x1B\x03\x00", 4));
       },
       false, std::string(kGreyOnBlack) + "\x1b[2J\x1b[1;1H\u2554\u2190\u2665 "},
      {"cells the program never wrote are left alone", nothing,
       [](Screen& s) {
         s.GoTo(5, 3);
         s.WriteText("Z");
       },
       false, "\x1b[3;5H" + std::string(kGreyOnBlack) + "Z"},
      {"a new clear screen in new colours clears the terminal again", ten_letters,
       [](Screen& s) {
         s.SetBackground(1);
         s.ClearScreen();
       },
       false, "\x1b[0;37;44m\x1b[2J\x1b[1;1H"},
      {"forgotten after a clear: cleared and drawn whole", ten_letters, nothing, true,
       std::string(kGreyOnBlack) + "\x1b[2J\x1b[1;1HABCDEFGHIJ"},
      {"forgotten before any clear: what the program wrote, drawn again",
       [](Screen& s) {
         s.GoTo(2, 2);
         s.WriteText("Q");
       },
       nothing, true, "\x1b[2;2H" + std::string(kGreyOnBlack) + "Q"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen screen;
    ShownScreen shown;
    c.before(screen);
    BytesForChanges(screen, shown);
    c.change(screen);
    if (c.forget) shown.Forget(screen);
    EXPECT_EQ(BytesForChanges(screen, shown), c.bytes);
  }
}

}  // namespace
