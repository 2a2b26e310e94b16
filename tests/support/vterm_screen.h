// The screen a real terminal emulator (libvterm) shows after a byte stream,
// and checks on the control sequences inside such a stream.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// Palette indices as the emulator reports them.  They follow the ANSI
// order, in which red is 1; the PC attribute byte has red at 4.
constexpr int kVtBlack = 0, kVtRed = 1, kVtLightGrey = 7, kVtYellow = 11, kVtWhite = 15;

// A snapshot of the emulator's screen; cells and cursor are counted from 1,1
// at the top left.
class VtScreen {
 public:
  struct Cell {
    std::string text;  // UTF-8 of the glyph (plus combining marks); " " when blank
    int fg = -1;       // palette index 0..255 the terminal holds; -1 = default colour
    int bg = -1;
    bool blink = false;
    bool bold = false;
    bool reverse = false;
    bool underline = false;
  };

  VtScreen() = default;
  // Feeds `bytes` to a fresh rows x cols UTF-8 emulator and keeps its screen.
  static VtScreen FromBytes(const std::string& bytes, int rows = 25, int cols = 80);

  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  // `len` cells from (col,row) rightwards, clipped at the right margin.
  std::string Text(int col, int row, int len) const;
  // The whole row with trailing blanks trimmed.
  std::string Row(int row) const;
  // A blank default cell when (col,row) is off the screen.
  Cell At(int col, int row) const;
  int CursorCol() const { return cursor_col_; }
  int CursorRow() const { return cursor_row_; }
  bool CursorVisible() const { return cursor_visible_; }
  // Every row as "NN|text|" for failure messages.
  std::string Dump() const;

 private:
  int rows_ = 0, cols_ = 0;
  int cursor_col_ = 1, cursor_row_ = 1;
  bool cursor_visible_ = true;
  std::vector<Cell> cells_;  // row-major
};

// Number of BEL bytes that ring (a BEL ending an OSC string does not).
int CountBells(const std::string& raw);

// Splits the stream into its control items in order: each escape sequence
// (CSI, OSC/DCS strings with their terminator, other ESC sequences), each
// C0 control byte, DEL, and each C1 control (raw 0x80..0x9F byte outside a
// valid UTF-8 sequence, or U+0080..U+009F encoded in UTF-8).
std::vector<std::string> ControlSequences(const std::string& raw);

// True when the stream holds no control other than CSI r;c H, CSI ... m,
// CSI 2 J, CSI K, CSI ?25 h/l, CSI r;r r, CR, LF and BEL.  Otherwise the
// first offending item (made printable, with its byte offset) goes to
// *offending.
bool HasOnlyExpectedControls(const std::string& raw, std::string* offending = nullptr);

// Bytes made readable for messages: ESC as \e, other controls as \xNN.
std::string Printable(const std::string& bytes);

}  // namespace test_support
