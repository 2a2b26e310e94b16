/*
 * Keeps each program's screen as data and paints it with routines both share. PaintBanner goes
 * first; WriteField then puts values over the zeros its labels drew, so a label and its field
 * constant have to move together. Colours carry over from one routine to the next, because not
 * every routine sets them. The usage screen, the halting pattern and the closing block finish
 * through EndRun and do not return, so output a caller still owes must come before them.
 */
#include "common/frame.h"

#include <string>

#include "common/file_names.h"
#include "common/run_end.h"

// Box-drawing bytes of code page 437, as string-literal pieces so each
// banner row reads as one literal.
#define DH "\xCD"  // double horizontal
// Each byte is a literal of its own because a hex escape takes in every hex digit after it: "\xBA"
// run together with a text starting with "C" would be one overlong escape.
#define DV "\xBA"  // double vertical
#define SV "\xB3"  // single vertical
#define DH37                                                                                      \
  DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH \
      DH DH DH DH DH
#define DH21 DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH DH
#define SP21 "                     "
#define SP37 "                                     "

// Our own credit and contact lines, 37 characters each.
#define CREDIT_LINE "     Free software for the sysop     "
#define CONTACT_LINE "   Questions? Read the README file   "

// The frame is 1 + 37 + 1 + 21 + 1 = 61 columns wide. Row 5's pieces leave room for a version of
// three characters; another length shifts the right frame. Each label's "0" stands in column 59,
// the last of a field that starts at 54 and is 6 wide.
const ProgramFrame kUptallyFrame = {
    {
        "\xC9" DH37 "\xD1" DH21 "\xBB",
        DV SP37 SV SP21 DV,
        DV "           >>> UPTALLY <<<           " SV SP21 DV,
        DV "         Bimodem to Spitfire         " SV SP21 DV,
        "",  // row 5 is built with the version
        DV CREDIT_LINE SV SP21 DV,
        DV SP37 SV SP21 DV,
        DV CONTACT_LINE SV SP21 DV,
        "\xC8" DH37 "\xCF" DH21 "\xBC",
    },
    DV "         Log Convertor  V",
    "         " SV SP21 DV,
    {
        {41, 4, "Uploaded Kb       0"},
        {41, 6, "Qty of Files      0"},
    },
    {
        "Usage:  UPTALLY <Log File> <Output File> <LOG> <SFUSERS>",
        "",
        "  <Log File> is the New Intercomunications Log created by Bimodem.",
        "",
        "  <Output File> is the location of SFFILES.BBS",
        "                 ie. C:\\SF\\GAMES\\SFFILES.BBS",
        "",
        "  <LOG> will write the Uploaded File Information to CALLERS.LOG",
        "        This argument is either a <Y> or <N> respectivley.",
        "",
        "  <SFUSERS> will credit a users record with any Uploads they send.",
        "            This argument is either a <Y> or <N> respectivley.",
    },
    "Thanks for using UPTALLY",
    {{kFirstRowBelowBanner, kScreenRows, 1, kScreenColumns}},
};

// The usage screen's examples: where each file lies on a board at C:\SF.
const std::string kUptallyDatExample =
    "                         ie. C:\\SF" + std::string(kUptallyDat.tail);
// The usage lines are views into this string and the one above, so both must be defined before the
// frame and live as long as it does.
const std::string kSfUsersDatExample =
    "                         ie. C:\\SF" + std::string(kSfUsersDat.tail);

const ProgramFrame kUpcreditFrame = {
    {
        "\xC9" DH37 "\xD1" DH37 "\xBB",
        DV SP37 SV SP37 DV,
        DV "           >>> UPCREDIT <<<          " SV SP37 DV,
        DV "         Utilty File  for Use        " SV SP37 DV,
        "",
        DV CREDIT_LINE SV SP37 DV,
        DV SP37 SV SP37 DV,
        DV CONTACT_LINE SV SP37 DV,
        "\xC8" DH37 "\xCF" DH37 "\xBC",
    },
    DV "         With UPTALLY    V",
    "        " SV SP37 DV,
    {
        {41, 6, "User Name"},
        {61, 3, "Total Uploaded"},
        {67, 4, "0 Kb"},
        {61, 6, "Total # Files"},
        {67, 7, "0"},
        {41, 3, "Uploaded Kb  0"},
        {41, 4, "Qty of Files 0"},
    },
    {
        "Usage:  UPCREDIT [?] [UPTALLY] [SFUSERS]",
        "",
        "        [?] will display this screen.",
        "",
        "  [UPTALLY] is the the path to the file UPTALLY.DAT.",
        kUptallyDatExample,
        "",
        "  [SFUSERS] is the the path to the file SFUSERS.DAT.",
        kSfUsersDatExample,
        "",
    },
    "Thanks for using UPCREDIT",
    {
        // "Nothing To Do....." stands on the banner, left of its right frame.
        {kNothingToDoField.row, kNothingToDoField.row, kNothingToDoField.column, 76},
        {kFirstRowBelowBanner, kScreenRows, 1, kScreenColumns},
    },
};

#undef DH
#undef DV
#undef SV
#undef DH37
#undef DH21
#undef SP21
#undef SP37
#undef CREDIT_LINE
#undef CONTACT_LINE

// Nothing here homes the cursor, so the caller must have it at column 1 of row 1.
void PaintBanner(Screen& screen, const ProgramFrame& frame, std::string_view version) {
  screen.SetForeground(kWhite);
  screen.SetBackground(kRed);
  for (size_t i = 0; i < frame.banner_rows.size(); ++i) {
    // Index 4 is row 5, whose empty entry in the table only keeps the later rows at their own
    // index.
    if (i == 4) {
      screen.WriteText(frame.row5_before);
      screen.WriteText(version);
      screen.WriteText(frame.row5_after);
    } else {
      screen.WriteText(frame.banner_rows[i]);
    }
    screen.LineBreak();
  }
  // Labels go on after the rows, whose blanks would otherwise overwrite them.
  for (const FrameLabel& label : frame.labels) {
    screen.GoTo(label.column, label.row);
    screen.WriteText(label.text);
  }
  screen.SetBackground(kBlack);
}

// With width 6 at column 54, 1234 ends in column 59 and starts in 56; with width 0 it starts in 54
// and grows to the right.
void WriteField(Screen& screen, const FrameField& field, int64_t number) {
  screen.GoTo(field.column, field.row);
  screen.WriteNumber(number, field.width);
}

// The width is not used: text is neither padded nor cut here.
void WriteField(Screen& screen, const FrameField& field, std::string_view text) {
  screen.GoTo(field.column, field.row);
  screen.WriteText(text);
}

void ShowWorkingLine(Screen& screen) {
  screen.GoTo(3, kMessageRow);
  screen.SetForeground(kWhite);
  screen.WriteText("Working...............");
  screen.LineBreak();
}

void ShowUsage(Screen& screen, const ProgramFrame& frame) {
  screen.GoTo(3, 12);
  screen.SetForeground(kLightGrey);
  for (size_t i = 0; i < frame.usage_lines.size(); ++i) {
    screen.WriteText(frame.usage_lines[i]);
    if (i == 0) screen.Bell();
    screen.LineBreak();
  }
  EndRun(1);
}

void HaltWithMessage(Screen& screen, std::string_view message, HaltStyle style) {
  // The message row may already hold text, so it is cleared first; the other styles go on below
  // the cursor's row.
  if (style == HaltStyle::kOnMessageRow) {
    screen.GoTo(1, kMessageRow);
    screen.ClearToEndOfRow();
  } else {
    screen.LineBreak();
  }
  screen.WriteText(message);
  screen.LineBreak();
  screen.WriteText("Halting!!!");
  if (style != HaltStyle::kNoBell) screen.Bell();
  screen.LineBreak();
  EndRun(1);
}

void ShowClosingBlock(Screen& screen, const ProgramFrame& frame) {
  screen.RestoreNormalVideo();
  // Four breaks leave three blank rows: from row 12, the thanks line lands on row 16.
  for (int i = 0; i < 4; ++i) screen.LineBreak();
  screen.WriteText(frame.thanks_line);
  screen.LineBreak();
  screen.LineBreak();
  EndRun(0);
}
