// The screen frame both programs share: a framed banner in rows 1-9 with
// the program's name, version and counter labels, the message row 11, the
// usage screen from row 12, the halting pattern and the closing block.
// Each program's banner, labels and usage text are data (ProgramFrame).
#pragma once

#include <string_view>
#include <vector>

#include "common/screen.h"

constexpr int kMessageRow = 11;

struct FrameLabel {
  int column;
  int row;
  std::string_view text;
};

struct ProgramFrame {
  // The nine banner rows, CP437 bytes; row 5 is row5_before + Version + row5_after.
  std::vector<std::string_view> banner_rows;
  std::string_view row5_before;
  std::string_view row5_after;
  std::vector<FrameLabel> labels;
  std::vector<std::string_view> usage_lines;  // rows 12 on; "" is a blank row
  std::string_view thanks_line;
};

extern const ProgramFrame kUptallyFrame;
extern const ProgramFrame kUpcreditFrame;

// Draws the banner and labels from column 1 of row 1 in white on red, then
// leaves the colours at white on black.
void PaintBanner(Screen& screen, const ProgramFrame& frame, std::string_view version);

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
