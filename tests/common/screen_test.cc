// The 80x25 model: where text lands, wrapping and scrolling, number fields,
// clear to end of row, and how colours combine into the attribute byte.
#include "common/screen.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kWhiteOnRed = MakeAttribute(kWhite, kRed);         // 79
constexpr uint8_t kGreyOnBlack = MakeAttribute(kLightGrey, kBlack);  // 7

// Row `row` as exactly 80 bytes, blanks kept.
std::string FullRow(const Screen& screen, int row) {
  std::string text;
  for (int column = 1; column <= kScreenColumns; ++column)
    text += static_cast<char>(screen.At(column, row).ch);
  return text;
}

TEST(ScreenTest, StartAttributeLosesItsBlinkBit) {
  struct Case {
    uint8_t start;
    uint8_t normal;
  } cases[] = {
      {0x07, 0x07}, {0x87, 0x07},  // blinking grey on black
      {0xCE, 0x4E},                // blinking yellow on red
      {0xFF, 0x7F}, {0x00, 0x00},
  };
  for (const Case& c : cases) {
    Screen screen(c.start);
    EXPECT_EQ(screen.NormalAttribute(), c.normal) << int(c.start);
    EXPECT_EQ(screen.Attribute(), c.normal) << int(c.start);
  }
}

TEST(ScreenTest, ColourChangesCombineIntoTheAttribute) {
  // Blink never arises (the start attribute loses it, and no operation sets
  // it), so the cases cover foreground and background.
  enum Op { kFore, kBack };
  struct Case {
    uint8_t before;
    Op op;
    int colour;
    uint8_t after;
  } cases[] = {
      {0x07, kFore, kWhite, 0x0F}, {0x47, kFore, kYellow, 0x4E},  // background kept
      {0x4F, kFore, 0, 0x40},      {0x07, kBack, kRed, 0x47},
      {0x4F, kBack, kBlack, 0x0F},  // foreground kept
      {0x0F, kBack, 7, 0x7F},
  };
  for (const Case& c : cases) {
    Screen screen(c.before);
    if (c.op == kFore)
      screen.SetForeground(c.colour);
    else
      screen.SetBackground(c.colour);
    EXPECT_EQ(screen.Attribute(), c.after)
        << int(c.before) << " op " << c.op << " colour " << c.colour;
    EXPECT_EQ(screen.NormalAttribute(), c.before);
    screen.RestoreNormalVideo();
    EXPECT_EQ(screen.Attribute(), c.before);
  }
}

TEST(ScreenTest, ClearScreenFillsWithTheCurrentAttributeAndHomes) {
  Screen screen(0x07);
  screen.GoTo(40, 20);
  screen.WriteText("x");
  screen.SetForeground(kWhite);
  screen.SetBackground(kRed);
  screen.ClearScreen();
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_EQ(screen.CursorRow(), 1);
  for (int row = 1; row <= kScreenRows; ++row)
    for (int column = 1; column <= kScreenColumns; ++column) {
      ASSERT_EQ(screen.At(column, row).ch, ' ');
      ASSERT_EQ(screen.At(column, row).attr, kWhiteOnRed);
    }
}

TEST(ScreenTest, TextLandsAtTheCursorAndWrapsAfterColumn80) {
  struct Case {
    int column, row;
    int length;
    int end_column, end_row;
  } cases[] = {
      {1, 1, 5, 6, 1},    {76, 3, 5, 1, 4},  // fills the row exactly: the cursor moves on
      {76, 3, 6, 2, 4},                      // one character carries over
      {1, 1, 160, 1, 3},                     // two whole rows
      {79, 24, 3, 2, 25},
  };
  for (const Case& c : cases) {
    Screen screen(0x07);
    screen.ClearScreen();
    screen.GoTo(c.column, c.row);
    std::string text;
    for (int i = 0; i < c.length; ++i) text += static_cast<char>('A' + i % 26);
    screen.WriteText(text);
    EXPECT_EQ(screen.CursorColumn(), c.end_column)
        << c.column << "," << c.row << " len " << c.length;
    EXPECT_EQ(screen.CursorRow(), c.end_row) << c.column << "," << c.row << " len " << c.length;
    // Every character stands where the running position put it.
    int column = c.column, row = c.row;
    for (int i = 0; i < c.length; ++i) {
      ASSERT_EQ(screen.At(column, row).ch, text[i]) << "char " << i;
      if (++column > kScreenColumns) column = 1, ++row;
    }
  }
}

TEST(ScreenTest, MovingPastTheLastRowScrollsAndClearsInTheCurrentAttribute) {
  Screen screen(0x07);
  screen.ClearScreen();
  for (int row = 1; row <= kScreenRows; ++row) {
    screen.GoTo(1, row);
    screen.WriteText("row " + std::to_string(row));
  }
  screen.SetForeground(kWhite);
  screen.SetBackground(kRed);

  // The 80th character of row 25 moves the cursor on, so the screen scrolls.
  screen.GoTo(80, 25);
  screen.WriteText("!");
  EXPECT_EQ(screen.RowText(1), "row 2");
  EXPECT_EQ(screen.RowText(23), "row 24");
  EXPECT_EQ(FullRow(screen, 24), "row 25" + std::string(73, ' ') + "!");
  EXPECT_EQ(screen.RowText(25), "");
  EXPECT_EQ(screen.At(1, 25).attr, kWhiteOnRed);
  EXPECT_EQ(screen.At(80, 25).attr, kWhiteOnRed);
  EXPECT_EQ(screen.At(1, 24).attr, kGreyOnBlack);  // moved rows keep their colours
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_EQ(screen.CursorRow(), 25);

  // A line break on the last row scrolls once more.
  screen.WriteText("tail");
  screen.LineBreak();
  EXPECT_EQ(screen.RowText(24), "tail");
  EXPECT_EQ(screen.RowText(25), "");
  EXPECT_EQ(screen.RowText(1), "row 3");
  EXPECT_EQ(screen.CursorRow(), 25);
}

TEST(ScreenTest, LineBreakGoesToColumn1OfTheNextRow) {
  Screen screen(0x07);
  screen.ClearScreen();
  screen.GoTo(37, 11);
  screen.LineBreak();
  EXPECT_EQ(screen.CursorColumn(), 1);
  EXPECT_EQ(screen.CursorRow(), 12);
  EXPECT_EQ(screen.RowText(11), "");  // nothing written on the way
}

TEST(ScreenTest, NumbersAreRightAlignedInTheirFieldOrWrittenWhole) {
  struct Case {
    int64_t value;
    int width;
    std::string text;
  } cases[] = {
      {0, 0, "0"},
      {7, 0, "7"},
      {-7, 0, "-7"},
      {5, 6, "     5"},
      {-12, 6, "   -12"},
      {123456, 6, "123456"},
      {1234567, 6, "1234567"},  // wider than the field: written whole
      {-123456, 6, "-123456"},
      {42, 1, "42"},
      {0, 7, "      0"},
      {2147483647, 0, "2147483647"},
      {-2147483648LL, 7, "-2147483648"},
      {-32768, 7, " -32768"},
  };
  for (const Case& c : cases) {
    Screen screen(0x07);
    screen.ClearScreen();
    screen.GoTo(54, 4);
    screen.WriteNumber(c.value, c.width);
    std::string shown;
    for (size_t i = 0; i < c.text.size(); ++i)
      shown += static_cast<char>(screen.At(54 + static_cast<int>(i), 4).ch);
    EXPECT_EQ(shown, c.text) << c.value << " width " << c.width;
    EXPECT_EQ(screen.CursorColumn(), 54 + static_cast<int>(c.text.size())) << c.value;
    // Exactly that many columns: the next one is untouched.
    EXPECT_EQ(screen.At(54 + static_cast<int>(c.text.size()), 4).ch, ' ');
  }
}

TEST(ScreenTest, ANumberWiderThanItsFieldRunsOverTheCellsToItsRight) {
  Screen screen(0x07);
  screen.ClearScreen();
  screen.GoTo(41, 4);
  screen.WriteText("Uploaded Kb       0|");
  screen.GoTo(54, 4);
  screen.WriteNumber(1234567, 6);
  EXPECT_EQ(screen.RowText(4), std::string(40, ' ') + "Uploaded Kb  1234567");
}

TEST(ScreenTest, ClearToEndOfRowBlanksFromTheCursorAndKeepsIt) {
  struct Case {
    int column;
  } cases[] = {{1}, {18}, {79}, {80}};
  for (const Case& c : cases) {
    Screen screen(0x07);
    screen.ClearScreen();
    for (int row = 10; row <= 12; ++row) {
      screen.GoTo(1, row);
      screen.WriteText(std::string(80, 'x'));
    }
    screen.SetForeground(kWhite);
    screen.SetBackground(kRed);
    screen.GoTo(c.column, 11);
    screen.ClearToEndOfRow();
    EXPECT_EQ(screen.CursorColumn(), c.column);
    EXPECT_EQ(screen.CursorRow(), 11);
    EXPECT_EQ(FullRow(screen, 11),
              std::string(c.column - 1, 'x') + std::string(81 - c.column, ' '));
    EXPECT_EQ(screen.At(c.column, 11).attr, kWhiteOnRed);
    EXPECT_EQ(screen.At(80, 11).attr, kWhiteOnRed);
    if (c.column > 1) {
      EXPECT_EQ(screen.At(c.column - 1, 11).attr, kGreyOnBlack);
    }
    EXPECT_EQ(FullRow(screen, 10), std::string(80, 'x'));
    EXPECT_EQ(FullRow(screen, 12), std::string(80, 'x'));
  }
}

TEST(ScreenTest, BellLeavesCursorAndCellsAlone) {
  Screen screen(0x07);
  screen.ClearScreen();
  screen.GoTo(12, 13);
  screen.WriteText("Halting!!!");
  screen.Bell();
  screen.Bell();
  EXPECT_EQ(screen.BellCount(), 2);
  EXPECT_EQ(screen.CursorColumn(), 22);
  EXPECT_EQ(screen.CursorRow(), 13);
  EXPECT_EQ(screen.RowText(13), std::string(11, ' ') + "Halting!!!");
}

TEST(ScreenTest, TextIsStoredAsBytesWhateverTheyAre) {
  // Control bytes and the upper half are characters of the screen, not
  // commands: each takes one cell.
  Screen screen(0x07);
  screen.ClearScreen();
  std::string bytes = std::string("\a\b\t\n\r\x1b\x1a", 7) + std::string(1, '\0') + "\xC9\xFF";
  screen.WriteText(bytes);
  EXPECT_EQ(screen.CursorColumn(), 11);
  EXPECT_EQ(screen.CursorRow(), 1);
  for (size_t i = 0; i < bytes.size(); ++i)
    EXPECT_EQ(screen.At(static_cast<int>(i) + 1, 1).ch, static_cast<uint8_t>(bytes[i])) << i;
  EXPECT_EQ(screen.BellCount(), 0);
}

// A drawing put off writes its value at column 1 of row 2, counts its
// draws, and leaves the cursor and colours as drawing text does.
struct LateNumber final : LateDrawing {
  int value = 0;
  int draws = 0;
  void Draw(Screen& screen) override {
    ++draws;
    screen.SetForeground(kWhite);
    screen.GoTo(1, 2);
    screen.WriteNumber(value);
  }
};

// Records what the screen tells its observer; a break can be made pending.
struct Recorder final : ScreenObserver {
  std::vector<std::string> calls;
  bool break_pending = false;
  void BeforeOutput(Screen&) override { calls.push_back("output"); }
  void Changed(Screen&) override { calls.push_back("changed"); }
  void Bell(Screen&) override { calls.push_back("bell"); }
  void Wait(Screen&, int) override { calls.push_back("wait"); }
  bool BreakPending() const override { return break_pending; }
};

TEST(ScreenTest, DrawingPutOffReachesTheModelOnlyWhenNeeded) {
  Screen screen(0x07);
  Recorder recorder;
  screen.SetObserver(&recorder);
  LateNumber late;
  const uint64_t generation = screen.Generation();
  screen.DrawLater(late);
  late.value = 5;
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"changed"}));
  EXPECT_GT(screen.Generation(), generation) << "a renderer must see something new";
  EXPECT_EQ(late.draws, 0);
  // Put off again: drawn once, with the values of the moment it is drawn.
  screen.DrawLater(late);
  late.value = 7;
  recorder.calls.clear();
  screen.BringUpToDate();
  screen.BringUpToDate();
  EXPECT_EQ(late.draws, 1);
  EXPECT_EQ(screen.RowText(2), "7");
  EXPECT_TRUE(recorder.calls.empty()) << "the observer heard of the drawing at DrawLater";
}

// With a Ctrl-Break pending, what was put off is brought up to date and
// the new drawing starts at once, its first output the break point.
TEST(ScreenTest, DrawingPutOffIsDrawnAtOnceWhileABreakIsPending) {
  Screen screen(0x07);
  Recorder recorder;
  screen.SetObserver(&recorder);
  LateNumber late;
  late.value = 5;
  screen.DrawLater(late);
  late.value = 6;
  recorder.calls.clear();
  recorder.break_pending = true;
  screen.DrawLater(late);
  EXPECT_EQ(late.draws, 2);
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"changed", "output", "changed"}))
      << "the drawing's GoTo and WriteNumber, with the observer told";
  EXPECT_EQ(screen.RowText(2), "6");
}

// Every operation draws what was put off first, so the model ends as if
// the drawing had been done at once.
TEST(ScreenTest, EveryOperationDrawsWhatWasPutOffFirst) {
  const struct {
    const char* what;
    std::function<void(Screen&)> op;
  } cases[] = {
      {"ClearScreen", [](Screen& s) { s.ClearScreen(); }},
      {"GoTo", [](Screen& s) { s.GoTo(5, 5); }},
      {"SetForeground", [](Screen& s) { s.SetForeground(kYellow); }},
      {"SetBackground", [](Screen& s) { s.SetBackground(kRed); }},
      {"RestoreNormalVideo", [](Screen& s) { s.RestoreNormalVideo(); }},
      {"WriteText", [](Screen& s) { s.WriteText("x"); }},
      {"WriteNumber", [](Screen& s) { s.WriteNumber(9); }},
      {"LineBreak", [](Screen& s) { s.LineBreak(); }},
      {"Bell", [](Screen& s) { s.Bell(); }},
      {"ClearToEndOfRow", [](Screen& s) { s.ClearToEndOfRow(); }},
      {"Wait", [](Screen& s) { s.Wait(0); }},
  };
  for (const auto& c : cases) {
    Screen eager(0x07), lazy(0x07);
    LateNumber now, later;
    now.value = later.value = 42;
    now.Draw(eager);
    c.op(eager);
    lazy.DrawLater(later);
    c.op(lazy);
    EXPECT_EQ(later.draws, 1) << c.what;
    for (int row = 1; row <= kScreenRows; ++row)
      EXPECT_EQ(FullRow(lazy, row), FullRow(eager, row)) << c.what << " row " << row;
    EXPECT_EQ(lazy.Attribute(), eager.Attribute()) << c.what;
    EXPECT_EQ(lazy.CursorColumn(), eager.CursorColumn()) << c.what;
    EXPECT_EQ(lazy.CursorRow(), eager.CursorRow()) << c.what;
  }
}

}  // namespace
