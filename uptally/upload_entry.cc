#include "uptally/upload_entry.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "common/frame.h"
#include "uptally/converter_run.h"

namespace {

constexpr std::string_view kNoteHead = "        Uploaded ";
// "-2,147,483,648"
constexpr size_t kMaxSizeText = 14;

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

// SizeText, written from its last digit back into the end of `buffer`:
// the digits grouped by three with commas, a leading minus for a negative
// value.
std::string_view SizeText(int32_t file_bytes, char (&buffer)[kMaxSizeText]) {
  char* start = std::end(buffer);
  uint32_t rest =
      file_bytes < 0 ? 0u - static_cast<uint32_t>(file_bytes) : static_cast<uint32_t>(file_bytes);
  int before_comma = 3;
  do {
    if (before_comma-- == 0) {
      *--start = ',';
      before_comma = 2;
    }
    *--start = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  if (file_bytes < 0) *--start = '-';
  return {start, static_cast<size_t>(std::end(buffer) - start)};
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
  // A clock field: two digits, a "0" in front of 0-9.
  void AddTwoDigits(int value) {
    if (value < 0 || value > 99) return Add(std::to_string(value));
    Add(static_cast<char>('0' + value / 10));
    Add(static_cast<char>('0' + value % 10));
  }
  // Two clock fields with a separator after each: "09:05:" or "05-17-".
  void AddTwoFields(int first, int second, char separator) {
    AddTwoDigits(first);
    Add(separator);
    AddTwoDigits(second);
    Add(separator);
  }
  // YY: the third and fourth characters of the year's decimal text.
  void AddYear(int year) {
    if (year >= 1000 && year <= 9999) return AddTwoDigits(year % 100);
    std::string text = std::to_string(year);
    if (text.size() >= 4)
      Add(std::string_view(text).substr(2, 2));
    else
      AddTwoDigits(year % 100);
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
  at.AddTwoFields(time.hour, time.minute, ':');
  at.AddTwoDigits(time.second);
  at.Add("\r\n          ");
  return at;
}

// The listing line after the name: SizeText right-aligned in
// w = 22 - (LastZero - LastBackslash) columns, the date between two gaps.
Piece SizeAndDate(int32_t file_bytes, const BareNameBounds& bounds, const ClockDate& today) {
  char buffer[kMaxSizeText];
  std::string_view size_text = SizeText(file_bytes, buffer);
  const int width = 22 - (bounds.LastZero - bounds.LastBackslash);
  const int shortfall = width - static_cast<int>(size_text.size());
  Piece piece;
  if (shortfall > 0) piece.AddBlanks(static_cast<size_t>(shortfall));
  piece.Add(size_text);
  piece.Add("  ");
  piece.AddTwoFields(today.month, today.day, '-');
  piece.AddYear(today.year);
  piece.Add("  ");
  return piece;
}

}  // namespace

std::string FormatSizeText(int32_t file_bytes) {
  char buffer[kMaxSizeText];
  return std::string(SizeText(file_bytes, buffer));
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

  // The counters change, and reach the screen when it is next used.
  run.screen.DrawLater(run.Counters);
  // Sums wrap at 32 bits, as the record's arithmetic always did.
  run.TotalKb = static_cast<int32_t>(static_cast<uint32_t>(run.TotalKb) +
                                     static_cast<uint32_t>(record.FileBytes() / 1000));
  run.FileCount = static_cast<int32_t>(static_cast<uint32_t>(run.FileCount) + 1u);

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
  if (listed) {
    run.ListingFile.WriteLineEnd();
    ++run.ListedCount;
  }
}
