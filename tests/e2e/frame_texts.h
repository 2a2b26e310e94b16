// What both programs' frames show on a terminal, row by row: the banners
// with their labels and the usage screens, as UTF-8 text.
#pragma once

#include <string>
#include <vector>

namespace frame_texts {

// Builds the expected screen rows as UTF-8 strings, one vector element per terminal row from top
// to bottom. Rep and Sp fill out borders and blank panels, and the banner tables join those pieces
// with fixed labels when they are initialised. A box glyph takes three bytes but one column, so a
// row's size() is not its width on screen.
inline std::string Rep(const std::string& glyph, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += glyph;
  return s;
}
// A negative n would become a huge size_t and make the string constructor throw, whereas Rep
// returns an empty string for it.
inline std::string Sp(int n) { return std::string(static_cast<size_t>(n), ' '); }

// The banner's own 37-character credit and contact lines.
inline const std::string kCreditLine = "     Free software for the sysop     ";
// Must stay exactly 37 columns and above the banners, which copy it during their own
// initialisation.
inline const std::string kContactLine = "   Questions? Read the README file   ";

// Each row is 61 columns: three borders around panels of 37 and 21. The file count's 0 sits in
// column 59 of row 6, counting from 1.
inline const std::vector<std::string> kUptallyBanner = {
    "╔" + Rep("═", 37) + "╤" + Rep("═", 21) + "╗",
    "║" + Sp(37) + "│" + Sp(21) + "║",
    "║           >>> UPTALLY <<<           │" + Sp(21) + "║",
    "║         Bimodem to Spitfire         │ Uploaded Kb       0 ║",
    "║         Log Convertor  V2.0         │" + Sp(21) + "║",
    "║" + kCreditLine + "│ Qty of Files      0 ║",
    "║" + Sp(37) + "│" + Sp(21) + "║",
    "║" + kContactLine + "│" + Sp(21) + "║",
    "╚" + Rep("═", 37) + "╧" + Rep("═", 21) + "╝",
};

// Both panels are 37 columns, so rows are 77 wide; under the headings, 27 blanks, the 0 and 9
// blanks make up 37.
inline const std::vector<std::string> kUpcreditBanner = {
    "╔" + Rep("═", 37) + "╤" + Rep("═", 37) + "╗",
    "║" + Sp(37) + "│" + Sp(37) + "║",
    "║           >>> UPCREDIT <<<          │ Uploaded Kb  0      Total Uploaded  ║",
    "║         Utilty File  for Use        │ Qty of Files 0            0 Kb      ║",
    "║         With UPTALLY    V2.0        │" + Sp(37) + "║",
    "║" + kCreditLine + "│ User Name           Total # Files   ║",
    "║" + Sp(37) + "│" + Sp(27) + "0" + Sp(9) + "║",
    "║" + kContactLine + "│" + Sp(37) + "║",
    "╚" + Rep("═", 37) + "╧" + Rep("═", 37) + "╝",
};

inline const std::vector<std::string> kUptallyUsage = {
    "  Usage:  UPTALLY <Log File> <Output File> <LOG> <SFUSERS>",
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
};

// Element 0 is compared whole with a screen row, so its leading blanks count.
inline const std::vector<std::string> kUpcreditUsage = {
    "  Usage:  UPCREDIT [?] [UPTALLY] [SFUSERS]",
    "",
    "        [?] will display this screen.",
    "",
    "  [UPTALLY] is the the path to the file UPTALLY.DAT.",
    "                         ie. C:\\SF\\WORK\\UPTALLY.DAT",
    "",
    "  [SFUSERS] is the the path to the file SFUSERS.DAT.",
    "                         ie. C:\\SF\\WORK\\SFUSERS.DAT",
    "",
};

}  // namespace frame_texts
