#include "common/screen_bytes.h"

#include "common/cp437.h"

namespace {

// Unchanged cells between two changes are drawn again, rather than jumped
// over with a cursor move, when there are at most this many.
constexpr int kMaxRedrawnGap = 4;

int AnsiColour(int pc) { return (pc & 2) | ((pc & 1) << 2) | ((pc & 4) >> 2); }

void AppendCursorPosition(std::string& out, int column, int row) {
  out += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// Whether the cells from `from_column` up to `to_column` of `row` stand on
// the terminal as in the model, in the SGR in force, few enough to redraw.
bool GapCanBeRedrawn(const Screen& screen, const ShownScreen& shown, int row, int from_column,
                     int to_column, int attribute) {
  if (to_column - from_column > kMaxRedrawnGap) return false;
  for (int c = from_column; c < to_column; ++c) {
    const Cell& cell = screen.At(c, row);
    const Cell& have = shown.cells[row - 1][c - 1];
    if (!cell.known || !have.known || cell.attr != attribute || have.ch != cell.ch ||
        have.attr != cell.attr)
      return false;
  }
  return true;
}

}  // namespace

std::string SgrForAttribute(uint8_t attribute) {
  int foreground = attribute & 0x0F;
  int background = (attribute >> 4) & 0x07;
  std::string sgr = "\x1b[0;";
  sgr += std::to_string((foreground & 8 ? 90 : 30) + AnsiColour(foreground & 7));
  sgr += ";" + std::to_string(40 + AnsiColour(background));
  if (attribute & kBlinkBit) sgr += ";5";
  return sgr + "m";
}

void ShownScreen::Forget(const Screen& screen) {
  if (screen.ClearCount() > 0) {
    clears = screen.ClearCount() - 1;  // the next draw clears and draws all
  } else {
    // Nothing cleared yet: draw again every cell the program wrote.
    for (auto& row : cells)
      for (Cell& cell : row) cell.known = false;
  }
}

std::string BytesForChanges(const Screen& screen, ShownScreen& shown) {
  std::string out;
  int attribute = -1;             // SGR in force on the terminal, -1 unknown
  int at_column = 0, at_row = 0;  // terminal cursor, 0 unknown
  if (screen.ClearCount() != shown.clears) {
    shown.clears = screen.ClearCount();
    attribute = screen.ClearAttribute();
    out += SgrForAttribute(screen.ClearAttribute()) + "\x1b[2J";
    for (auto& row : shown.cells)
      for (Cell& cell : row) cell = Cell{' ', screen.ClearAttribute(), true};
  }
  for (int row = 1; row <= kScreenRows; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& want = screen.At(column, row);
      Cell& have = shown.cells[row - 1][column - 1];
      if (!want.known || (have.known && have.ch == want.ch && have.attr == want.attr)) continue;
      if (at_row == row && at_column > 0 && at_column < column &&
          GapCanBeRedrawn(screen, shown, row, at_column, column, attribute)) {
        // A short unchanged gap costs less drawn again than jumped over.
        for (int c = at_column; c < column; ++c) out += Cp437Glyph(screen.At(c, row).ch);
      } else if (at_row != row || at_column != column) {
        AppendCursorPosition(out, column, row);
      }
      if (attribute != want.attr) {
        attribute = want.attr;
        out += SgrForAttribute(want.attr);
      }
      out += Cp437Glyph(want.ch);
      have = want;
      // After column 80 the terminal's cursor waits to wrap: position anew.
      at_column = column < kScreenColumns ? column + 1 : 0;
      at_row = row;
    }
  }
  if (screen.CursorKnown() && (at_row != screen.CursorRow() || at_column != screen.CursorColumn()))
    AppendCursorPosition(out, screen.CursorColumn(), screen.CursorRow());
  return out;
}
