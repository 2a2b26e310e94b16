#include "uptally/upload_entry.h"

#include <algorithm>
#include <string>

#include "common/frame.h"
#include "uptally/converter_run.h"

namespace {

// Pieces of both entries; their sizes also cut an entry into the runs
// WriteUploadEntry hands over.
constexpr std::string_view kNoteHead = "        Uploaded ";
constexpr std::string_view kLineEnd = "\r\n";

// A line end or an end-of-file mark inside a name or description would
// forge lines or cut the file at the next append; they are written as
// blanks.  Every other byte stands as it is, so the columns do not move.
char Harmless(uint8_t byte) {
  return (byte == '\n' || byte == '\r' || byte == 0x1A) ? ' ' : static_cast<char>(byte);
}

std::string HarmlessText(std::string_view bytes) {
  std::string text(bytes);
  for (char& c : text) c = Harmless(static_cast<uint8_t>(c));
  return text;
}

// A clock field as two digits, a "0" in front of 0-9; this runs twice a
// record on long logs, so it does without printf.
void AppendTwoDigits(std::string& out, int value) {
  if (value < 0 || value > 99) {
    out += std::to_string(value);
    return;
  }
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

// Two clock fields with a separator after each: "09:05:" or "05-17-".
void AppendTwoFields(std::string& out, int first, int second, char separator) {
  AppendTwoDigits(out, first);
  out += separator;
  AppendTwoDigits(out, second);
  out += separator;
}

// YY: the third and fourth characters of the year's decimal text.
void AppendYear(std::string& out, int year) {
  if (year >= 1000 && year <= 9999) {
    AppendTwoDigits(out, year % 100);
  } else {
    std::string text = std::to_string(year);
    if (text.size() >= 4)
      out.append(text, 2, 2);
    else
      AppendTwoDigits(out, year % 100);
  }
}

void ShowCounters(ConverterRun& run) {
  Screen& screen = run.screen;
  screen.SetForeground(kWhite);
  screen.SetBackground(kRed);
  WriteField(screen, kTotalKbField, run.TotalKb);
  WriteField(screen, kFileCountField, run.FileCount);
  screen.SetBackground(kBlack);
}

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

}  // namespace

void AppendCallersLogEntry(std::string& out, std::string_view name, std::string_view description,
                           const ClockTime& time) {
  out += kNoteHead;
  out += name;
  out += " at ";
  AppendTwoFields(out, time.hour, time.minute, ':');
  AppendTwoDigits(out, time.second);
  out += "\r\n          ";
  out += description;
  out += kLineEnd;
}

void AppendFilesListingEntry(std::string& out, std::string_view name, const BareNameBounds& bounds,
                             int32_t file_bytes, const ClockDate& today,
                             std::string_view description) {
  std::string SizeText = FormatSizeText(file_bytes);
  int width = 22 - (bounds.LastZero - bounds.LastBackslash);
  out += name;
  if (width > static_cast<int>(SizeText.size()))
    out.append(static_cast<size_t>(width) - SizeText.size(), ' ');
  out += SizeText;
  out += "  ";
  AppendTwoFields(out, today.month, today.day, '-');
  AppendYear(out, today.year);
  out += "  ";
  out += description;
  out += kLineEnd;
}

std::string FormatSizeText(int32_t file_bytes) {
  std::string digits = std::to_string(file_bytes);
  std::string text;
  size_t first = digits[0] == '-' ? 1 : 0;
  text.append(digits, 0, first);
  for (size_t i = first; i < digits.size(); ++i) {
    if (i > first && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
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
  ShowCounters(run);

  std::string name;
  for (int p = bounds.LastBackslash + 1; p <= bounds.LastZero - 1; ++p)
    name += Harmless(record.FilePath(p));
  std::string description = HarmlessText(record.Description());

  // Both texts are put together in one buffer, then handed to their files
  // piece by piece in the order in which an entry's bytes are written: the
  // note's head, the name to both in turn, the note's time, the line's size
  // and date, the line's description, the note's description, the line's
  // end.  A 128-byte buffer that fills mid-entry is then written out at the
  // same point of that order.
  std::string& text = run.EntryText;
  text.clear();
  if (noted) AppendCallersLogEntry(text, name, description, run.clock.TimeOfDay());
  size_t note_end = text.size();
  if (listed)
    AppendFilesListingEntry(text, name, bounds, record.FileBytes(), run.clock.Today(), description);
  std::string_view all = text;
  std::string_view note = all.substr(0, note_end);
  std::string_view line = all.substr(note_end);

  const size_t head = kNoteHead.size();
  const size_t tail = description.size() + kLineEnd.size();
  const size_t n = name.size();
  if (noted) run.CallersFile.Write(note.substr(0, head));
  WriteNameToBoth(run, listed ? line.substr(0, n) : std::string_view(),
                  noted ? note.substr(head, n) : std::string_view());
  if (noted) run.CallersFile.Write(note.substr(head + n, note.size() - tail - head - n));
  if (listed) {
    run.ListingFile.Write(line.substr(n, line.size() - tail - n));
    run.ListingFile.Write(line.substr(line.size() - tail, description.size()));
  }
  if (noted) run.CallersFile.Write(note.substr(note.size() - tail));
  if (listed) {
    run.ListingFile.Write(line.substr(line.size() - kLineEnd.size()));
    ++run.ListedCount;
  }
}
