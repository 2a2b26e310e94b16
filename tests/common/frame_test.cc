// The frame on the screen model: the banners' geometry and colours, where
// the usage screens end, the halting styles and the closing block.  The
// exact texts are checked through a real terminal in the end-to-end tests.
#include "common/frame.h"

#include <gtest/gtest.h>

#include <string>

#include "common/run_end.h"
#include "tests/support/test_util.h"

using namespace test_support;

namespace {

constexpr uint8_t kNormal = MakeAttribute(kLightGrey, kBlack);
// Background times 16 plus foreground: red is 4 and white 15, so 4 * 16 + 15.
constexpr uint8_t kBannerAttribute = MakeAttribute(kWhite, kRed);  // 79

using FrameTest = RunEndThrowsTest;

TEST_F(FrameTest, BannersAreFramedAndColouredAsDrawn) {
  struct Case {
    const ProgramFrame* frame;
    int width;
    const char* name;
  } cases[] = {{&kUptallyFrame, 61, "UPTALLY"}, {&kUpcreditFrame, 77, "UPCREDIT"}};
  for (const Case& c : cases) {
    Screen screen(kNormal);
    screen.ClearScreen();
    PaintBanner(screen, *c.frame, "2.0");
    // Painting leaves white on black behind, neither the banner's red nor the light grey the
    // screen started with.
    EXPECT_EQ(screen.Attribute(), MakeAttribute(kWhite, kBlack)) << c.name;
    for (int row = 1; row <= 9; ++row) {
      EXPECT_EQ(static_cast<int>(screen.RowText(row).size()), c.width) << c.name << " row " << row;
      // Rows 1 and 9 take corners and tees, the rows between them plain verticals; the divider
      // stays in column 39 at both widths.
      const uint8_t left = row == 1 ? 0xC9 : row == 9 ? 0xC8 : 0xBA;
      const uint8_t middle = row == 1 ? 0xD1 : row == 9 ? 0xCF : 0xB3;
      const uint8_t right = row == 1 ? 0xBB : row == 9 ? 0xBC : 0xBA;
      EXPECT_EQ(screen.At(1, row).ch, left) << c.name << " row " << row;
      EXPECT_EQ(screen.At(39, row).ch, middle) << c.name << " row " << row;
      EXPECT_EQ(screen.At(c.width, row).ch, right) << c.name << " row " << row;
      // Runs past the banner's right edge on purpose: for UPTALLY, columns 62 and up must still
      // have the attribute the screen started with.
      for (int column = 1; column <= kScreenColumns; ++column)
        ASSERT_EQ(screen.At(column, row).attr, column <= c.width ? kBannerAttribute : kNormal)
            << c.name << " " << column << "," << row;
    }
    EXPECT_NE(screen.RowText(3).find(std::string(">>> ") + c.name + " <<<"), std::string::npos);
    // Takes the three characters after the first V. With no V on the row, npos + 1 wraps to 0 and
    // the text starts at the frame's edge, so the check still fails.
    EXPECT_EQ(screen.RowText(5).substr(screen.RowText(5).find('V') + 1, 3), "2.0") << c.name;
    EXPECT_EQ(screen.RowText(10), "") << c.name;
  }
}

TEST_F(FrameTest, UsageScreensEndWhereTheyShouldWithoutScrolling) {
  struct Case {
    const ProgramFrame* frame;
    int last_text_row;
    int cursor_row;
  } cases[] = {{&kUptallyFrame, 23, 24}, {&kUpcreditFrame, 20, 22}};
  for (const Case& c : cases) {
    Screen screen(kNormal);
    screen.ClearScreen();
    PaintBanner(screen, *c.frame, "2.0");
    // Kept before the usage text is written, since a scroll would move another row into row 1.
    std::string banner_top = screen.RowText(1);
    EXPECT_EQ(ExitCodeOf([&] { ShowUsage(screen, *c.frame); }), 1);
    EXPECT_EQ(screen.BellCount(), 1);
    EXPECT_EQ(screen.RowText(1), banner_top);  // nothing scrolled
    EXPECT_EQ(screen.RowText(12).substr(0, 9), "  Usage: ");
    EXPECT_EQ(screen.At(3, 12).attr, MakeAttribute(kLightGrey, kBlack));
    EXPECT_NE(screen.RowText(c.last_text_row), "");
    // The cursor may rest lower than the text: UPCREDIT's ends on row 20 and leaves the cursor on
    // row 22, with row 21 blank.
    for (int row = c.last_text_row + 1; row <= kScreenRows; ++row)
      EXPECT_EQ(screen.RowText(row), "") << row;
    EXPECT_EQ(screen.CursorColumn(), 1);
    EXPECT_EQ(screen.CursorRow(), c.cursor_row);
  }
}

// The working text is longer than the message, so kOnMessageRow passes only if the rest of row 11
// is cleared; otherwise dots would trail the message. The other two styles leave row 11 alone and
// start on row 12.
TEST_F(FrameTest, HaltingPatternInEachStyle) {
  struct Case {
    HaltStyle style;
    int bells;
    const char* row11;
    const char* row12;
    const char* row13;
  } cases[] = {
      {HaltStyle::kStandard, 1, "Working...............", "LOG File not found!", "Halting!!!"},
      {HaltStyle::kNoBell, 0, "Working...............", "LOG File not found!", "Halting!!!"},
      {HaltStyle::kOnMessageRow, 1, "LOG File not found!", "Halting!!!", ""},
  };
  for (const Case& c : cases) {
    Screen screen(kNormal);
    screen.ClearScreen();
    screen.GoTo(1, kMessageRow);
    screen.SetForeground(kWhite);
    screen.WriteText("Working...............");
    screen.GoTo(1, kMessageRow);
    EXPECT_EQ(ExitCodeOf([&] { HaltWithMessage(screen, "LOG File not found!", c.style); }), 1);
    EXPECT_EQ(screen.BellCount(), c.bells);
    EXPECT_EQ(screen.RowText(11), c.row11);
    EXPECT_EQ(screen.RowText(12), c.row12);
    EXPECT_EQ(screen.RowText(13), c.row13);
    EXPECT_EQ(screen.At(1, 12).attr, MakeAttribute(kWhite, kBlack));
    EXPECT_EQ(screen.CursorColumn(), 1);
    // The cursor ends on the row below "Halting!!!", which is row 12 or 13 depending on the style.
    EXPECT_EQ(screen.CursorRow(), c.style == HaltStyle::kOnMessageRow ? 13 : 14);
  }
}

// The thanks line comes four rows below the row the cursor is on when the block starts. Thirty
// characters stay on row 11 and two line breaks lead to row 13, hence 17; ninety wrap into row 12,
// so the breaks lead to row 14, hence 18.
TEST_F(FrameTest, ClosingBlockStartsOnTheCursorsRowInNormalAttribute) {
  struct Case {
    int finished_length;  // 0: no finished line
    int thanks_row;
  } cases[] = {
      {0, 15},   // upcredit with nothing to do: the block starts on row 11
      {30, 17},  // a finished line on row 11 and a blank row 12
      {90, 18},  // a finished line running on into row 12
  };
  for (const Case& c : cases) {
    Screen screen(kNormal);
    screen.ClearScreen();
    PaintBanner(screen, kUpcreditFrame, "2.0");
    screen.RestoreNormalVideo();
    screen.GoTo(1, kMessageRow);
    if (c.finished_length > 0) {
      screen.WriteText(std::string(c.finished_length, 'F'));
      screen.ClearToEndOfRow();
      screen.LineBreak();
      screen.LineBreak();
    }
    screen.SetForeground(kWhite);  // the block restores normal video itself
    EXPECT_EQ(ExitCodeOf([&] { ShowClosingBlock(screen, kUpcreditFrame); }), 0);
    EXPECT_EQ(screen.RowText(c.thanks_row), "Thanks for using UPCREDIT") << c.finished_length;
    EXPECT_EQ(screen.At(1, c.thanks_row).attr, kNormal);
    // Checks the rows between the finished line and the thanks: 13 to 16 after thirty characters,
    // 14 to 17 after ninety. With no finished line the loop starts at row 11, but the comparison
    // starts at row 12.
    for (int row = c.thanks_row - 4; row < c.thanks_row; ++row)
      if (row > (c.finished_length > 80 ? 12 : 11)) {
        EXPECT_EQ(screen.RowText(row), "") << row;
      }
    EXPECT_EQ(screen.CursorRow(), c.thanks_row + 2);
    EXPECT_EQ(screen.BellCount(), 0);
  }
}

}  // namespace
