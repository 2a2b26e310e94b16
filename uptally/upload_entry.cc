#include "uptally/upload_entry.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "uptally/byte_scan.h"
#include "uptally/converter_run.h"

namespace {

constexpr std::string_view kNoteHead = "        Uploaded ";
// "-2,147,483,648"
constexpr size_t kMaxSizeText = 14;

// A line end or an end-of-file mark inside a name or description would
// forge lines or cut the file at the next append; they are written as
// blanks.  Every other byte stands as it is, so the columns do not move.
bool IsHarmful(char c) { return c == '\n' || c == '\r' || c == kEndOfFileMark; }

// Whether `bytes` (the name or the description, inside the log record)
// hold a byte that must be written as a blank.  The scan reads up to 15
// bytes past them, which are the record's own.
static_assert(kDescriptionOffset + kDescriptionSize + 15 <= kLogRecordSize);
bool HoldsHarmful(std::string_view bytes) {
  return byte_scan::HoldsAnyOf(bytes, '\n', '\r', kEndOfFileMark);
}

// `bytes` with every harmful byte made a blank, in `copy` (as large).
std::string_view Harmless(std::string_view bytes, char* copy) {
  for (size_t i = 0; i < bytes.size(); ++i) copy[i] = IsHarmful(bytes[i]) ? ' ' : bytes[i];
  return {copy, bytes.size()};
}

// "00" to "99", so that each pair of digits is one copy.
struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr DigitPairs kDigitPairs;

// Two digits of `value` (0-99) at `at`; returns the position after them.
char* PutTwoDigits(char* at, uint32_t value) {
  std::memcpy(at, kDigitPairs.text + 2 * value, 2);
  return at + 2;
}

// ",000" to ",999": a group of SizeText with the comma before it, one
// copy each.
struct CommaGroups {
  char text[1000][4];
  constexpr CommaGroups() : text() {
    for (int i = 0; i < 1000; ++i) {
      text[i][0] = ',';
      text[i][1] = static_cast<char>('0' + i / 100);
      text[i][2] = static_cast<char>('0' + i / 10 % 10);
      text[i][3] = static_cast<char>('0' + i % 10);
    }
  }
};
constexpr CommaGroups kCommaGroups;

// Room SizeText needs in front of where it starts: the first group is put
// down as a whole group's four bytes.
constexpr size_t kSizeTextSlack = 3;

// SizeText, written from its last digit back to the byte before `end`:
// the digits grouped by three with commas, a leading minus for a negative
// value.  Returns where it starts; it takes at most kMaxSizeText bytes and
// writes over up to kSizeTextSlack more in front of them.
char* PutSizeTextBefore(char* end, int32_t file_bytes) {
  char* start = end;
  uint32_t rest =
      file_bytes < 0 ? 0u - static_cast<uint32_t>(file_bytes) : static_cast<uint32_t>(file_bytes);
  for (; rest >= 1000; rest /= 1000) {
    start -= 4;
    std::memcpy(start, kCommaGroups.text[rest % 1000], 4);
  }
  std::memcpy(start - 4, kCommaGroups.text[rest], 4);
  start -= rest >= 100 ? 3 : rest >= 10 ? 2 : 1;
  if (file_bytes < 0) *--start = '-';
  return start;
}

// A clock field at `at`: two digits, a "0" in front of 0-9; a value no
// clock gives is written whole.  Returns the position after it.
char* PutClockField(char* at, int value) {
  if (static_cast<unsigned>(value) <= 99) return PutTwoDigits(at, static_cast<uint32_t>(value));
  std::string text = std::to_string(value);
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

// YY: the third and fourth characters of the year's decimal text.
char* PutYear(char* at, int year) {
  if (year >= 1000 && year <= 9999) return PutTwoDigits(at, static_cast<uint32_t>(year % 100));
  std::string text = std::to_string(year);
  if (text.size() < 4) return PutClockField(at, year % 100);
  std::memcpy(at, text.data() + 2, 2);
  return at + 2;
}

// The longest clock field is 11 characters ("-2147483648").
constexpr size_t kMaxClockField = 11;

// Three clock fields as text with a separator after the first two
// ("09:05:07", "05-17-26"), between a fixed text before and after them,
// worked out again only when a field changes: the entries of a long log
// share a few seconds and one date.
class ClockPiece {
 public:
  // A copy of kCopySize bytes from the start of a piece Of() returns stays
  // inside its room, and takes the whole usual piece in one fixed-size move.
  static constexpr size_t kCopySize = 32;

  ClockPiece(std::string_view before, char separator, std::string_view after)
      : before_(before), separator_(separator), after_(after) {}

  template <typename PutLast>
  std::string_view Of(int first, int second, int third, PutLast put_last) {
    if (first != fields_[0] || second != fields_[1] || third != fields_[2] || size_ == 0) {
      char* at = text_;
      std::memcpy(at, before_.data(), before_.size());
      at = PutClockField(at + before_.size(), first);
      *at++ = separator_;
      at = PutClockField(at, second);
      *at++ = separator_;
      at = put_last(at, third);
      std::memcpy(at, after_.data(), after_.size());
      size_ = static_cast<size_t>(at + after_.size() - text_);
      fields_[0] = first;
      fields_[1] = second;
      fields_[2] = third;
    }
    return {text_, size_};
  }

 private:
  std::string_view before_;
  char separator_;
  std::string_view after_;
  int fields_[3] = {};
  // Room for the longest piece (three fields of a clock gone wrong).
  char text_[kCopySize + 3 * kMaxClockField] = {};
  size_t size_ = 0;
};

// The note's first line from " at ": the time, the line end, and the ten
// blanks that start its second line.
std::string_view NoteTimePiece(const ClockTime& time) {
  static ClockPiece piece(" at ", ':', "\r\n          ");
  return piece.Of(time.hour, time.minute, time.second, PutClockField);
}

// The listing line's date between its two gaps: "  MM-DD-YY  ".
std::string_view DatePiece(const ClockDate& date) {
  static ClockPiece piece("  ", '-', "  ");
  return piece.Of(date.month, date.day, date.year, PutYear);
}

// The listing line after the name: SizeText right-aligned in
// w = 22 - (LastZero - LastBackslash) columns, the date between two gaps,
// the description.
void WriteSizeDateAndDescription(TextFile& listing, int32_t file_bytes,
                                 const BareNameBounds& bounds, const ClockDate& today,
                                 std::string_view description) {
  // w is at most 100; the blanks of a usual one (at most 21) are put down
  // in one fixed-size move, and the size text written over their end.
  constexpr size_t kUsualBlanks = 32;
  char text[100 + kMaxSizeText + ClockPiece::kCopySize + 3 * kMaxClockField + kDescriptionSize];
  const int width = 22 - (bounds.LastZero - bounds.LastBackslash);
  std::memset(text, ' ', kUsualBlanks);
  if (width > static_cast<int>(kUsualBlanks)) std::memset(text, ' ', static_cast<size_t>(width));
  char size_text[kSizeTextSlack + kMaxSizeText];
  char* size_start = PutSizeTextBefore(std::end(size_text), file_bytes);
  const size_t size_length = static_cast<size_t>(std::end(size_text) - size_start);
  char* at = text + std::max(static_cast<size_t>(std::max(width, 0)), size_length);
  std::memcpy(at - size_length, size_start, size_length);
  std::string_view date = DatePiece(today);
  if (date.size() <= ClockPiece::kCopySize)
    std::memcpy(at, date.data(), ClockPiece::kCopySize);
  else
    std::memcpy(at, date.data(), date.size());
  at += date.size();
  std::memcpy(at, description.data(), kDescriptionSize);
  at += kDescriptionSize;
  listing.Write({text, static_cast<size_t>(at - text)});
}

// The note's second line after its ten blanks: the description, the line
// end that ends the note.
void WriteNoteDescription(TextFile& callers, std::string_view description) {
  char text[kDescriptionSize + 2];
  std::memcpy(text, description.data(), kDescriptionSize);
  std::memcpy(text + kDescriptionSize, "\r\n", 2);
  callers.Write({text, kDescriptionSize + 2});
  callers.AtLineEnd();
}

// An entry a stopped run of this log already wrote to a file is not
// written there again; its listing line still counts as listed.
void PassOverWritten(ConverterRun& run, bool& listed, bool& noted) {
  if (listed && run.ListingDone > 0) {
    --run.ListingDone;
    ++run.ListedCount;
    listed = false;
  }
  if (noted && run.NotesDone > 0) {
    --run.NotesDone;
    noted = false;
  }
  run.PassingOver = run.ListingDone > 0 || run.NotesDone > 0;
}

}  // namespace

std::string FormatSizeText(int32_t file_bytes) {
  char buffer[kSizeTextSlack + kMaxSizeText];
  char* start = PutSizeTextBefore(std::end(buffer), file_bytes);
  return std::string(start, std::end(buffer));
}

void WriteUploadEntry(ConverterRun& run) {
  const BimodemLogRecord& record = run.CurrentLogRecord;
  if (!IsReceivedFile(record)) return;
  BareNameBounds bounds = FindBareName(record);
  bool listed = !IsUnlistedUpload(record);
  bool noted = std::string_view(run.LogFlag) == "Y";
  if (run.PassingOver) [[unlikely]]
    PassOverWritten(run, listed, noted);

  // The counters change, and reach the screen when it is next used.
  run.screen.DrawLater(run.Counters);
  // Sums wrap at 32 bits, as the record's arithmetic always did.
  run.TotalKb = static_cast<int32_t>(static_cast<uint32_t>(run.TotalKb) +
                                     static_cast<uint32_t>(record.FileBytes() / 1000));
  run.FileCount = static_cast<int32_t>(static_cast<uint32_t>(run.FileCount) + 1u);

  std::string_view name = BareName(record, bounds);
  std::string_view description = record.Description();
  char name_copy[kFilePathPositions], description_copy[kDescriptionSize];
  if (HoldsHarmful(name) || HoldsHarmful(description)) {
    name = Harmless(name, name_copy);
    description = Harmless(description, description_copy);
  }

  // Each file is written out only at the end of a whole entry (the note's
  // two lines, the listing's line), so neither ever ends inside one.
  if (noted) {
    run.CallersFile.Write(kNoteHead);
    run.CallersFile.Write(name);
    run.CallersFile.Write(NoteTimePiece(run.clock.TimeOfDay()));
    WriteNoteDescription(run.CallersFile, description);
  }
  if (listed) {
    run.ListingFile.Write(name);
    WriteSizeDateAndDescription(run.ListingFile, record.FileBytes(), bounds, run.clock.Today(),
                                description);
    run.ListingFile.WriteLineEnd();
    run.ListingFile.AtLineEnd();
    ++run.ListedCount;
  }
}
