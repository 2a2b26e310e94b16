// The screen frame both programs share: a framed banner in rows 1-9 with
// the program's name, version and counter labels, the message row 11, the
// usage screen from row 12, the halting pattern and the closing block.
// Each program's banner, labels and usage text are data (ProgramFrame).
#pragma once

#include <string_view>
#include <vector>

#include "common/screen.h"

constexpr int kMessageRow = 11;
// The first row below the banner; the report without a terminal starts here.
constexpr int kFirstRowBelowBanner = 10;

struct FrameLabel {
  int column;
  int row;
  std::string_view text;
};

// Where a value is shown on the banner: its first column, its row, and the
// width a number is right-aligned in (0: as wide as its digits).
struct FrameField {
  int column;
  int row;
  int width;
};

// uptally's counters, beside "Uploaded Kb" and "Qty of Files".
constexpr FrameField kTotalKbField{54, 4, 6};
constexpr FrameField kFileCountField{54, 6, 6};
// upcredit's credit, its user's name and the user's new totals.
constexpr FrameField kCreditKbField{54, 3, 0};
constexpr FrameField kCreditFilesField{54, 4, 0};
constexpr FrameField kUserNameField{41, 7, 0};
constexpr FrameField kUserKbField{61, 4, 7};
constexpr FrameField kUserFilesField{61, 7, 7};
// upcredit's "Nothing To Do.....".
constexpr FrameField kNothingToDoField{50, 8, 0};

struct ProgramFrame {
  // The nine banner rows, CP437 bytes; row 5 is row5_before + Version + row5_after.
  std::vector<std::string_view> banner_rows;
  std::string_view row5_before;
  std::string_view row5_after;
  std::vector<FrameLabel> labels;
  std::vector<std::string_view> usage_lines;  // rows 12 on; "" is a blank row
  std::string_view thanks_line;
  // What a run without a terminal reports at exit: the message rows, and
  // any notice the program puts on its banner.
  std::vector<ScreenArea> report;
};

extern const ProgramFrame kUptallyFrame;
extern const ProgramFrame kUpcreditFrame;

// Draws the banner and labels from column 1 of row 1 in white on red, then
// leaves the colours at white on black.
void PaintBanner(Screen& screen, const ProgramFrame& frame, std::string_view version);

// A value in its field, in the current colours.
void WriteField(Screen& screen, const FrameField& field, int64_t number);
void WriteField(Screen& screen, const FrameField& field, std::string_view text);

// "Working..............." from column 3 of the message row in white, and a
// line break: the record loops have begun.
void ShowWorkingLine(Screen& screen);

// The usage screen from column 3 of row 12 in light grey; exit code 1.
[[noreturn]] void ShowUsage(Screen& screen, const ProgramFrame& frame);

enum class HaltStyle {
  kStandard,      // line break, message, "Halting!!!" and the bell
  kNoBell,        // the same without the bell
  kOnMessageRow,  // row 11 cleared and the message written there, then "Halting!!!" and the bell
};

// The halting pattern from where the caller put the cursor (column 1 of
// row 11), in the current colours; exit code 1.
[[noreturn]] void HaltWithMessage(Screen& screen, std::string_view message,
                                  HaltStyle style = HaltStyle::kStandard);

// The closing lines in NormalAttribute from the cursor's row; exit code 0.
[[noreturn]] void ShowClosingBlock(Screen& screen, const ProgramFrame& frame);
