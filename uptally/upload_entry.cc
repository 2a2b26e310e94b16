#include "uptally/upload_entry.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "common/frame.h"
#include "uptally/converter_run.h"

namespace {

constexpr std::string_view kNoteHead = "        Uploaded ";

// A line end or an end-of-file mark inside a name or description would
// forge lines or cut the file at the next append; they are written as
// blanks.  Every other byte stands as it is, so the columns do not move.
bool IsHarmful(char c) { return c == '\n' || c == '\r' || c == kEndOfFileMark; }

// Whether `bytes` hold a byte that must be written as a blank; memchr
// answers that for the usual record in a few calls.
bool HoldsHarmful(std::string_view bytes) {
  for (char c : {'\n', '\r', kEndOfFileMark})
    if (std::memchr(bytes.data(), c, bytes.size())) return true;
  return false;
}

// `bytes` with every harmful byte made a blank, in `copy`.
std::string_view Harmless(std::string_view bytes, std::string& copy) {
  copy.assign(bytes);
  for (char& c : copy)
    if (IsHarmful(c)) c = ' ';
  return copy;
}

// A few bytes of an entry put together in place, without allocating: a
// long log has a piece or two for every file.
class Piece {
 public:
  void Add(std::string_view text) {
    std::memcpy(bytes_ + size_, text.data(), text.size());
    size_ += text.size();
  }
  void Add(char c) { bytes_[size_++] = c; }
  void AddBlanks(size_t count) {
    std::memset(bytes_ + size_, ' ', count);
    size_ += count;
  }
  void AddNumber(int64_t value) {
    size_ =
        static_cast<size_t>(std::to_chars(bytes_ + size_, std::end(bytes_), value).ptr - bytes_);
  }
  // A clock field: two digits, a "0" in front of 0-9.
  void AddTwoDigits(int value) {
    if (value < 0 || value > 99) return AddNumber(value);
    Add(static_cast<char>('0' + value / 10));
    Add(static_cast<char>('0' + value % 10));
  }
  // YY: the third and fourth characters of the year's decimal text.
  void AddYear(int year) {
    if (year >= 1000 && year <= 9999) return AddTwoDigits(year % 100);
    Piece text;
    text.AddNumber(year);
    if (text.size_ >= 4)
      Add(text.View().substr(2, 2));
    else
      AddTwoDigits(year % 100);
  }
  // SizeText: the digits grouped by three with commas, a leading minus for
  // a negative value.
  void AddSizeText(int32_t file_bytes) {
    Piece number;
    number.AddNumber(file_bytes);
    std::string_view digits = number.View();
    if (digits[0] == '-') {
      Add('-');
      digits.remove_prefix(1);
    }
    size_t group = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    Add(digits.substr(0, group));
    for (digits.remove_prefix(group); !digits.empty(); digits.remove_prefix(3)) {
      Add(',');
      Add(digits.substr(0, 3));
    }
  }
  std::string_view View() const { return {bytes_, size_}; }

 private:
  // The longest piece is a listing line's size and date: at most 100
  // blanks of padding (w), 14 of SizeText, 12 of gaps and date, more only
  // for clock values no clock gives (11 characters a field).
  char bytes_[192];
  size_t size_ = 0;
};

// The bare name goes to both files byte by byte in turn, the listing's
// first.  Handed over in runs that fill neither buffer before their last
// byte, which keeps that order at a fraction of the calls.
void WriteNameToBoth(ConverterRun& run, std::string_view listed, std::string_view noted) {
  if (listed.empty() || noted.empty()) {
    if (!listed.empty()) run.ListingFile.Write(listed);
    if (!noted.empty()) run.CallersFile.Write(noted);
    return;
  }
  while (!listed.empty()) {
    size_t take =
        std::min({listed.size(), run.ListingFile.BufferRoom(), run.CallersFile.BufferRoom()});
    run.ListingFile.Write(listed.substr(0, take));
    run.CallersFile.Write(noted.substr(0, take));
    listed.remove_prefix(take);
    noted.remove_prefix(take);
  }
}

// The note's first line from " at ": the time, the line end, and the ten
// blanks that start its second line.
Piece NoteTime(const ClockTime& time) {
  Piece at;
  at.Add(" at ");
  at.AddTwoDigits(time.hour);
  at.Add(':');
  at.AddTwoDigits(time.minute);
  at.Add(':');
  at.AddTwoDigits(time.second);
  at.Add("\r\n          ");
  return at;
}

// The listing line after the name: SizeText right-aligned in
// w = 22 - (LastZero - LastBackslash) columns, the date between two gaps.
Piece SizeAndDate(int32_t file_bytes, const BareNameBounds& bounds, const ClockDate& today) {
  Piece size_text;
  size_text.AddSizeText(file_bytes);
  const int width = 22 - (bounds.LastZero - bounds.LastBackslash);
  const int shortfall = width - static_cast<int>(size_text.View().size());
  Piece piece;
  if (shortfall > 0) piece.AddBlanks(static_cast<size_t>(shortfall));
  piece.Add(size_text.View());
  piece.Add("  ");
  piece.AddTwoDigits(today.month);
  piece.Add('-');
  piece.AddTwoDigits(today.day);
  piece.Add('-');
  piece.AddYear(today.year);
  piece.Add("  ");
  return piece;
}

}  // namespace

std::string FormatSizeText(int32_t file_bytes) {
  Piece text;
  text.AddSizeText(file_bytes);
  return std::string(text.View());
}

void CounterFields::Draw(Screen& screen) {
  screen.SetForeground(kWhite);
  screen.SetBackground(kRed);
  WriteField(screen, kTotalKbField, total_kb_);
  WriteField(screen, kFileCountField, file_count_);
  screen.SetBackground(kBlack);
}

void WriteUploadEntry(ConverterRun& run) {
  const BimodemLogRecord& record = run.CurrentLogRecord;
  if (!IsReceivedFile(record)) return;
  BareNameBounds bounds = FindBareName(record);
  bool listed = !IsUnlistedUpload(record);
  bool noted = run.LogFlag == "Y";

  // Sums wrap at 32 bits, as the record's arithmetic always did.
  run.TotalKb = static_cast<int32_t>(static_cast<uint32_t>(run.TotalKb) +
                                     static_cast<uint32_t>(record.FileBytes() / 1000));
  run.FileCount = static_cast<int32_t>(static_cast<uint32_t>(run.FileCount) + 1u);
  run.screen.DrawLater(run.Counters);

  std::string_view name = BareName(record, bounds);
  std::string_view description = record.Description();
  // The name lies before the description in the record: one look from the
  // one's start to the other's end clears both in the usual case.
  std::string name_copy, description_copy;
  if (HoldsHarmful({name.data(), static_cast<size_t>(description.end() - name.begin())})) {
    name = Harmless(name, name_copy);
    description = Harmless(description, description_copy);
  }

  // Each file gets its bytes in the order of the entry, and the two files
  // in turn as the entry goes: the note's head, the name to both, the
  // note's time, the line's size and date, the line's description, the
  // note's description, the line's end.  A 128-byte buffer that fills
  // mid-entry is then written out at the same point of that order.
  if (noted) run.CallersFile.Write(kNoteHead);
  WriteNameToBoth(run, listed ? name : std::string_view(), noted ? name : std::string_view());
  if (noted) run.CallersFile.Write(NoteTime(run.clock.TimeOfDay()).View());
  if (listed) {
    run.ListingFile.Write(SizeAndDate(record.FileBytes(), bounds, run.clock.Today()).View());
    run.ListingFile.Write(description);
  }
  if (noted) {
    run.CallersFile.Write(description);
    run.CallersFile.WriteLineEnd();
  }
  if (listed) run.ListingFile.WriteLineEnd();
}
