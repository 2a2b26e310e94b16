// The bytes that bring a terminal up to date with the screen model: cells
// as CP437 glyphs in UTF-8, colours as SGR, positions as cursor moves.
// No I/O: the renderer (terminal.h) sends what this makes.
#pragma once

#include <cstdint>
#include <string>

#include "common/screen.h"

// The SGR sequence that selects a PC attribute: PC colours are BGR, ANSI
// colours RGB, so bits 0 and 2 swap; bright foregrounds use 90-97.
std::string SgrForAttribute(uint8_t attribute);

// What the terminal shows, as far as the renderer drew it.
struct ShownScreen {
  Cell cells[kScreenRows][kScreenColumns]{};
  // The model's ClearCount when the terminal was last cleared.
  uint64_t clears = 0;

  // Makes the next BytesForChanges draw everything again (the terminal was
  // given away and back): from a clear screen when the model has one.
  void Forget(const Screen& screen);
};

// The bytes that make a terminal showing `shown` show `screen`'s cells and
// cursor; `shown` then describes the terminal after them.  Cells the
// program never wrote are left as the terminal has them.
std::string BytesForChanges(const Screen& screen, ShownScreen& shown);
