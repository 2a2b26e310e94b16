/*
 * Keeps the cells, cursor and colours in memory and tells an observer, if one is set, what happens
 * to them. An operation that draws lets put-off drawing catch up, calls BeforeOutput, where the
 * observer may end the run with the cells still unchanged, then alters the model and reports
 * through Touched. Colour changes are not reported; they show in the cells written afterwards.
 */
#include "common/screen.h"

#include <string>
#include <utility>

Screen::Screen(uint8_t start_attribute)
    : attribute_(static_cast<uint8_t>(start_attribute & ~kBlinkBit)),
      normal_attribute_(static_cast<uint8_t>(start_attribute & ~kBlinkBit)) {}

void Screen::BeforeOutput() {
  if (observer_) observer_->BeforeOutput(*this);
}

void Screen::Touched() {
  ++generation_;
  if (observer_) observer_->Changed(*this);
}

void Screen::DrawLater(LateDrawing& drawing) {
  if (observer_ && observer_->BreakPending()) {
    BringUpToDate();
    drawing.Draw(*this);  // its first output ends the run
    return;
  }
  // A render now shows the values so far; the changed ones come later.
  Touched();
  // Set after Touched: an observer that brings the model up to date inside Changed would otherwise
  // use up this drawing on the old values. There is one slot, so a drawing still waiting here is
  // replaced.
  late_ = &drawing;
}

void Screen::DrawLate() {
  // Emptied before Draw, whose own screen calls run BringUpToDate and would otherwise come back
  // here without end.
  LateDrawing* drawing = std::exchange(late_, nullptr);
  // Quietly: the observer heard of it at DrawLater, and may be the one
  // asking for it now.
  ScreenObserver* observer = std::exchange(observer_, nullptr);
  drawing->Draw(*this);
  observer_ = observer;
}

void Screen::ClearScreen() {
  BringUpToDate();
  BeforeOutput();
  for (auto& row : cells_)
    for (Cell& cell : row) cell = Cell{' ', attribute_, true};
  column_ = 1;
  row_ = 1;
  cursor_known_ = true;
  ++clears_;
  clear_attribute_ = attribute_;
  Touched();
}

void Screen::GoTo(int column, int row) {
  BringUpToDate();
  if (column < 1 || column > kScreenColumns || row < 1 || row > kScreenRows) return;
  column_ = column;
  row_ = row;
  cursor_known_ = true;
  Touched();
}

void Screen::SetForeground(int colour) {
  // Put-off drawing comes first, or it would take on the new colour.
  BringUpToDate();
  // Attribute 0x97 with colour 14 becomes 0x1E: background 1 stays, blink goes.
  attribute_ = static_cast<uint8_t>((attribute_ & 0x70) | (colour & 0x0F));
}

void Screen::SetBackground(int colour) {
  BringUpToDate();
  attribute_ = static_cast<uint8_t>((attribute_ & 0x8F) | ((colour & 0x07) << 4));
}

void Screen::RestoreNormalVideo() {
  BringUpToDate();
  attribute_ = normal_attribute_;
}

void Screen::NextRow() {
  if (row_ < kScreenRows) {
    ++row_;
    return;
  }
  // On the bottom row the cursor stays and the cells move up; row 1 is lost.
  for (int r = 0; r + 1 < kScreenRows; ++r) cells_[r] = cells_[r + 1];
  for (Cell& cell : cells_[kScreenRows - 1]) cell = Cell{' ', attribute_, true};
}

void Screen::PutByte(uint8_t byte) {
  cells_[row_ - 1][column_ - 1] = Cell{byte, attribute_, true};
  // Text is drawn where the model says, so from here on the cursor is ours.
  cursor_known_ = true;
  // Column 80 wraps at once, so a byte written at column 80 of row 25 scrolls the screen.
  if (++column_ > kScreenColumns) {
    column_ = 1;
    NextRow();
  }
}

void Screen::WriteText(std::string_view bytes) {
  BringUpToDate();
  BeforeOutput();
  for (char c : bytes) PutByte(static_cast<uint8_t>(c));
  Touched();
}

void Screen::WriteNumber(int64_t value, int width) {
  std::string digits = std::to_string(value);
  // The width is a minimum: 42 in width 5 gets three blanks, and a longer number is not cut.
  if (width > 0 && digits.size() < static_cast<size_t>(width))
    digits.insert(0, static_cast<size_t>(width) - digits.size(), ' ');
  WriteText(digits);
}

void Screen::LineBreak() {
  BringUpToDate();
  BeforeOutput();
  cursor_known_ = true;
  column_ = 1;
  NextRow();
  Touched();
}

void Screen::Bell() {
  BringUpToDate();
  BeforeOutput();
  ++bells_;
  // Counted here and not through Touched, as the observer hears Bell in place of Changed.
  ++generation_;
  if (observer_) observer_->Bell(*this);
}

void Screen::ClearToEndOfRow() {
  BringUpToDate();
  BeforeOutput();
  for (int c = column_; c <= kScreenColumns; ++c)
    cells_[row_ - 1][c - 1] = Cell{' ', attribute_, true};
  Touched();
}

void Screen::Restore(const Picture& picture) {
  // Drawn before the cells are replaced, or it would later land on top of the restored picture.
  BringUpToDate();
  cells_ = picture.cells;
  column_ = picture.column;
  row_ = picture.row;
  cursor_known_ = picture.cursor_known;
  attribute_ = picture.attribute;
  Touched();
}

void Screen::Wait(int milliseconds) {
  BringUpToDate();
  if (observer_) observer_->Wait(*this, milliseconds);
}

std::string Screen::RowText(int row) const {
  std::string text;
  for (const Cell& cell : cells_[row - 1]) text += static_cast<char>(cell.ch);
  size_t end = text.find_last_not_of(' ');
  // A blank row finds no position and is erased from 0, giving an empty string.
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}
