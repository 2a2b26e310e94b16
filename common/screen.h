// The 80x25 text screen of a PC as both programs see it: one CP437 byte and
// one attribute per cell, a cursor and a current attribute.  Every console
// operation the programs use is a method here; the model knows no terminal.
// An observer (the terminal renderer) is told about output, bells and waits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr int kScreenColumns = 80;
constexpr int kScreenRows = 25;

// Attribute byte: foreground bits 0-3, background bits 4-6, blink bit 7.
constexpr uint8_t kBlinkBit = 0x80;
constexpr uint8_t MakeAttribute(int foreground, int background) {
  return static_cast<uint8_t>((foreground & 0x0F) | ((background & 0x07) << 4));
}

// The colours the programs use.
constexpr int kBlack = 0;
constexpr int kRed = 4;
constexpr int kLightGrey = 7;
constexpr int kYellow = 14;
constexpr int kWhite = 15;

// A block of the screen, rows and columns counted from 1, ends included.
struct ScreenArea {
  int first_row;
  int last_row;
  int first_column;
  int last_column;
};

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = MakeAttribute(kLightGrey, kBlack);
  // False until the program writes or clears the cell: what the terminal
  // showed before the program started is not ours to redraw.
  bool known = false;
};

class Screen;

// Part of the screen that changes faster than anyone can read it (the
// converter's counters, once a file): it is drawn into the model only when
// the model is next used or read, from the values of that moment.
class LateDrawing {
 public:
  virtual void Draw(Screen& screen) = 0;

 protected:
  ~LateDrawing() = default;
};

class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  // Before every operation that writes to the screen (Ctrl-Break point).
  virtual void BeforeOutput(Screen& screen) = 0;
  // After cells or the cursor changed.
  virtual void Changed(Screen& screen) = 0;
  virtual void Bell(Screen& screen) = 0;
  virtual void Wait(Screen& screen, int milliseconds) = 0;
  // Whether the next Ctrl-Break point ends the run.
  virtual bool BreakPending() const { return false; }
  // Whether what is drawn reaches anyone's eyes now (a terminal shows it).
  virtual bool Shown() const { return false; }
};

class Screen {
 public:
  // `start_attribute` is the attribute under the cursor at start;
  // NormalAttribute is that without its blink bit.
  explicit Screen(uint8_t start_attribute = MakeAttribute(kLightGrey, kBlack));

  void SetObserver(ScreenObserver* observer) { observer_ = observer; }

  // Console operations, columns and rows counted from 1.
  void ClearScreen();
  void GoTo(int column, int row);
  void SetForeground(int colour);  // keeps background, clears blink
  void SetBackground(int colour);  // keeps foreground and blink
  void RestoreNormalVideo();
  void WriteText(std::string_view bytes);
  void WriteNumber(int64_t value, int width = 0);
  void LineBreak();
  void Bell();
  void ClearToEndOfRow();
  void Wait(int milliseconds);
  // A Ctrl-Break point that draws nothing, for long waits that are not
  // screen output (a file another run holds).
  void HonourBreak() { BeforeOutput(); }
  // Whether the screen is shown to anyone as it is drawn.
  bool Shown() const { return observer_ && observer_->Shown(); }

  // The cells, cursor and colours, kept to put back after a passing notice.
  struct Picture {
    std::array<std::array<Cell, kScreenColumns>, kScreenRows> cells;
    int column, row;
    bool cursor_known;
    uint8_t attribute;
  };
  Picture Save() {
    BringUpToDate();
    return {cells_, column_, row_, cursor_known_, attribute_};
  }
  // Puts `picture` back as it was saved; no Ctrl-Break point.
  void Restore(const Picture& picture);

  // Screen output put off: what `drawing` shows is about to change (the
  // caller changes it next), and it is drawn by BringUpToDate.  The
  // observer is told the screen changed.  A Ctrl-Break point: while one
  // is pending the drawing is done at once, so that the break stops it
  // where drawing it at once would.
  void DrawLater(LateDrawing& drawing);
  // Draws what was put off.  Every operation above does this first, so
  // the model changes in the order the program wrote it; a renderer does
  // it before it reads the model.
  void BringUpToDate() {
    if (late_) DrawLate();
  }

  // Reading the model back.
  const Cell& At(int column, int row) const { return cells_[row - 1][column - 1]; }
  int CursorColumn() const { return column_; }
  int CursorRow() const { return row_; }
  bool CursorKnown() const { return cursor_known_; }
  uint8_t Attribute() const { return attribute_; }
  uint8_t NormalAttribute() const { return normal_attribute_; }
  int BellCount() const { return bells_; }
  // Counts every change, so a renderer can tell whether anything is new.
  uint64_t Generation() const { return generation_; }
  // Counts clear screens, and the attribute of the latest, so a renderer
  // can clear the terminal in one sequence.
  uint64_t ClearCount() const { return clears_; }
  uint8_t ClearAttribute() const { return clear_attribute_; }
  // The bytes of a row, trailing blanks removed.
  std::string RowText(int row) const;

 private:
  void PutByte(uint8_t byte);
  void NextRow();
  void Touched();
  void BeforeOutput();
  void DrawLate();

  std::array<std::array<Cell, kScreenColumns>, kScreenRows> cells_{};
  int column_ = 1;
  int row_ = 1;
  bool cursor_known_ = false;
  uint8_t attribute_;
  uint8_t normal_attribute_;
  int bells_ = 0;
  uint64_t generation_ = 0;
  uint64_t clears_ = 0;
  uint8_t clear_attribute_ = 0;
  ScreenObserver* observer_ = nullptr;
  LateDrawing* late_ = nullptr;
};
