/*
 * Reads a terminal byte stream in two separate ways: by playing it through libvterm and copying
 * the resulting screen into a VtScreen, and by scanning the raw bytes for control items with no
 * emulator involved. FromBytes fills the snapshot once, and the text methods work on that copy
 * after the emulator is freed. ScanControls is the one tokenizer beneath ControlSequences,
 * CountBells and HasOnlyExpectedControls, so the three agree on where an item begins and ends.
 * Printable walks its bytes itself but shares the UTF-8 helpers with the scanner.
 */
#include "tests/support/vterm_screen.h"

#include <vterm.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <regex>

namespace test_support {

namespace {

// The lead byte takes the top bits and every further byte the next six: U+00E9 gives 0xC0|3 =
// 0xC3, then 0x80|0x29 = 0xA9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// libvterm keeps SGR colours as palette indexes; should a colour come back
// as RGB anyway, find the palette entry it came from.
int PaletteIndex(const VTermState* state, VTermColor col, bool is_fg) {
  // The default flag sits beside whatever colour value is stored, so it is tested before the
  // value; otherwise a default cell could be reported with a palette index.
  if (is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&col) : VTERM_COLOR_IS_DEFAULT_BG(&col)) return -1;
  if (VTERM_COLOR_IS_INDEXED(&col)) return col.indexed.idx;
  for (int i = 0; i < 256; ++i) {
    VTermColor p;
    vterm_state_get_palette_color(state, i, &p);
    // The comparison below reads the rgb members, so the entry is converted first. When two
    // entries share a colour, the lower index is returned.
    vterm_state_convert_color_to_rgb(state, &p);
    if (p.rgb.red == col.rgb.red && p.rgb.green == col.rgb.green && p.rgb.blue == col.rgb.blue)
      return i;
  }
  return -2;  // a true-colour value outside the palette
}

struct Item {
  size_t offset;
  std::string bytes;
};

// Length of the well-formed UTF-8 multibyte sequence at s[i], 0 if none.
size_t Utf8Length(const std::string& s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // 0x80..0xBF cannot begin a sequence, and 0xC0 and 0xC1 could begin only overlong forms, so
  // these leads give 0.
  const size_t len = b >= 0xF0 && b < 0xF8   ? 4
                     : b >= 0xE0 && b < 0xF0 ? 3
                     : b >= 0xC2 && b < 0xE0 ? 2
                                             : 0;
  // A sequence cut short by the end of the string counts as none, which also keeps s[i + k] in
  // range.
  if (len == 0 || i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return len;
}

// U+0080..U+009F, the C1 controls, encoded in UTF-8.
bool IsUtf8C1(const std::string& s, size_t i) {
  // Reads s[i + 1] without a bounds check, so callers ask only after Utf8Length has returned
  // non-zero for i. C2 9F is U+009F, while C2 A0 is a no-break space and counts as text.
  return static_cast<unsigned char>(s[i]) == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

// Walks the stream and reports every control item (see ControlSequences).
void ScanControls(const std::string& raw, const std::function<void(const Item&)>& emit) {
  const size_t n = raw.size();
  auto at = [&](size_t k) { return static_cast<unsigned char>(raw[k]); };
  size_t i = 0;
  while (i < n) {
    const unsigned char b = at(i);
    if (b == 0x1B) {
      size_t end;
      if (i + 1 >= n) {
        end = n;
      } else if (at(i + 1) == '[') {
        // Parameter bytes, then intermediates, then one final byte. If the final is missing, the
        // item ends before the byte that broke it, and that byte is scanned afresh: ESC [ 3 LF
        // gives the items "ESC [ 3" and "LF".
        size_t j = i + 2;
        while (j < n && at(j) >= 0x30 && at(j) <= 0x3F) ++j;
        while (j < n && at(j) >= 0x20 && at(j) <= 0x2F) ++j;
        end = (j < n && at(j) >= 0x40 && at(j) <= 0x7E) ? j + 1 : j;
      } else if (std::string_view("]PX^_").find(static_cast<char>(at(i + 1))) !=
                 std::string_view::npos) {
        // A control string runs to BEL or ST (ESC \, or C1 ST in UTF-8).
        size_t j = i + 2;
        // Without a terminator the string swallows the rest of the stream as one item. A BEL that
        // ends it belongs to the item, which is why CountBells does not count it.
        end = n;
        for (; j < n; ++j) {
          if (at(j) == 0x07) {
            end = j + 1;
            break;
          }
          if (at(j) == 0x1B && j + 1 < n && at(j + 1) == '\\') {
            end = j + 2;
            break;
          }
          if (at(j) == 0xC2 && j + 1 < n && at(j + 1) == 0x9C) {
            end = j + 2;
            break;
          }
        }
      } else {
        // Intermediates and a final again, without parameters: ESC ( B is one item of three bytes.
        size_t j = i + 1;
        while (j < n && at(j) >= 0x20 && at(j) <= 0x2F) ++j;
        end = (j < n && at(j) >= 0x30 && at(j) <= 0x7E) ? j + 1 : j;
      }
      emit({i, raw.substr(i, end - i)});
      i = end;
    } else if (b < 0x20 || b == 0x7F) {
      emit({i, raw.substr(i, 1)});
      ++i;
    } else if (b >= 0x80) {
      const size_t len = Utf8Length(raw, i);
      if (len == 0) {
        if (b <= 0x9F) emit({i, raw.substr(i, 1)});  // a bare C1 byte
        ++i;
        continue;
      }
      if (IsUtf8C1(raw, i)) emit({i, raw.substr(i, 2)});
      i += len;
    } else {
      ++i;
    }
  }
}

}  // namespace

VtScreen VtScreen::FromBytes(const std::string& bytes, int rows, int cols) {
  VtScreen out;
  out.rows_ = rows;
  out.cols_ = cols;
  std::unique_ptr<VTerm, void (*)(VTerm*)> vt(vterm_new(rows, cols), vterm_free);
  vterm_set_utf8(vt.get(), 1);
  VTermScreen* screen = vterm_obtain_screen(vt.get());
  VTermState* state = vterm_obtain_state(vt.get());

  VTermScreenCallbacks callbacks{};
  callbacks.settermprop = [](VTermProp prop, VTermValue* val, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE)
      static_cast<VtScreen*>(user)->cursor_visible_ = val->boolean;
    return 1;
  };
  // libvterm keeps both pointers, to the local callbacks and to out, so they are cleared again
  // before the return. They are set before the reset so that a cursor visibility it reports
  // reaches out as well.
  vterm_screen_set_callbacks(screen, &callbacks, &out);
  vterm_screen_reset(screen, 1);
  if (!bytes.empty()) vterm_input_write(vt.get(), bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen);

  out.cells_.resize(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      VTermScreenCell vc{};
      vterm_screen_get_cell(screen, VTermPos{r, c}, &vc);
      // Cells are stored from 0 and asked for from 1: with 80 columns, r = 2 and c = 5 land at
      // 165, which At(6, 3) finds as (3 - 1) * 80 + 5.
      Cell& cell = out.cells_[static_cast<size_t>(r * cols + c)];
      if (vc.chars[0] == 0) {
        cell.text = " ";
      } else if (vc.chars[0] != static_cast<uint32_t>(-1)) {  // -1: right half of a wide glyph
        for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && vc.chars[k] != 0; ++k)
          AppendUtf8(cell.text, vc.chars[k]);
      }
      cell.fg = PaletteIndex(state, vc.fg, true);
      cell.bg = PaletteIndex(state, vc.bg, false);
      cell.blink = vc.attrs.blink;
      cell.bold = vc.attrs.bold;
      cell.reverse = vc.attrs.reverse;
      cell.underline = vc.attrs.underline != 0;
    }
  }
  VTermPos pos;
  vterm_state_get_cursorpos(state, &pos);
  out.cursor_row_ = pos.row + 1;
  out.cursor_col_ = pos.col + 1;
  vterm_screen_set_callbacks(screen, nullptr, nullptr);
  return out;
}

VtScreen::Cell VtScreen::At(int col, int row) const {
  if (col < 1 || row < 1 || col > cols_ || row > rows_) return Cell{" "};
  return cells_[static_cast<size_t>((row - 1) * cols_ + (col - 1))];
}

std::string VtScreen::Text(int col, int row, int len) const {
  std::string out;
  if (row < 1 || row > rows_) return out;
  // Columns left of the screen still use up len: Text(-1, 1, 4) visits -1 to 2 and returns the
  // text of columns 1 and 2.
  for (int c = col; c < col + len && c <= cols_; ++c) {
    if (c >= 1) out += cells_[static_cast<size_t>((row - 1) * cols_ + (c - 1))].text;
  }
  return out;
}

std::string VtScreen::Row(int row) const {
  std::string out = Text(1, row, cols_);
  // For a row of blanks find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
  // string is erased.
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

std::string VtScreen::Dump() const {
  std::string out;
  char num[16];
  for (int r = 1; r <= rows_; ++r) {
    std::snprintf(num, sizeof num, "%2d|", r);
    out += num;
    out += Text(1, r, cols_);
    out += "|\n";
  }
  std::snprintf(num, sizeof num, "%d", cursor_row_);
  out += "cursor row ";
  out += num;
  std::snprintf(num, sizeof num, "%d", cursor_col_);
  out += " col ";
  out += num;
  out += cursor_visible_ ? "\n" : " (hidden)\n";
  return out;
}

std::vector<std::string> ControlSequences(const std::string& raw) {
  std::vector<std::string> out;
  ScanControls(raw, [&](const Item& item) { out.push_back(item.bytes); });
  return out;
}

int CountBells(const std::string& raw) {
  int bells = 0;
  ScanControls(raw, [&](const Item& item) { bells += item.bytes == "\a"; });
  return bells;
}

bool HasOnlyExpectedControls(const std::string& raw, std::string* offending) {
  // Matched against a whole item, so a near miss is refused: ESC [ 2 J passes but ESC [ J does
  // not, and the r sequence needs both margins or neither.
  static const std::regex allowed(
      "\r|\n|\a|\x1b\\[(\\d*(;\\d*)?H|[0-9;]*m|2J|0?K|\\?25[hl]|(\\d+;\\d+)?r)");
  bool clean = true;
  ScanControls(raw, [&](const Item& item) {
    // The scan cannot be stopped from here, so later items are passed over and *offending keeps
    // the first one.
    if (!clean || std::regex_match(item.bytes, allowed)) return;
    clean = false;
    if (offending) *offending = Printable(item.bytes) + " at byte " + std::to_string(item.offset);
  });
  return clean;
}

std::string Printable(const std::string& bytes) {
  // Valid UTF-8 text stays readable; controls and stray bytes become escapes.
  std::string out;
  char hex[8];
  const size_t n = bytes.size();
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (size_t i = 0; i < n;) {
    const unsigned char c = at(i);
    if (c == 0x1B) {
      out += "\\e";
    } else if (c == '\\') {
      // Doubled so that a backslash in the text cannot be taken for the start of an escape.
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else if (c >= 0x80) {
      const size_t len = Utf8Length(bytes, i);
      if (len > 0 && !IsUtf8C1(bytes, i)) {
        out.append(bytes, i, len);
        i += len;
        continue;
      }
      // Escapes one byte at a time: a C1 control such as C2 85 comes out as \xC2 and, on the next
      // turn, \x85.
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out;
}

}  // namespace test_support
