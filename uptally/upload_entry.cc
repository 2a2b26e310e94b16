#include "uptally/upload_entry.h"

#include <string>

#include "common/frame.h"
#include "uptally/converter_run.h"

namespace {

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

}  // namespace

void AppendCallersLogEntry(std::string& out, std::string_view name, std::string_view description,
                           const ClockTime& time) {
  out += "        Uploaded ";
  out += name;
  out += " at ";
  AppendTwoFields(out, time.hour, time.minute, ':');
  AppendTwoDigits(out, time.second);
  out += "\r\n          ";
  out += description;
  out += "\r\n";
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
  out += "\r\n";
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

  // Each file's lines are put together in one buffer and handed over whole.
  std::string& text = run.EntryText;
  if (noted) {
    text.clear();
    AppendCallersLogEntry(text, name, description, run.clock.TimeOfDay());
    run.CallersFile.Write(text);
  }
  if (listed) {
    text.clear();
    AppendFilesListingEntry(text, name, bounds, record.FileBytes(), run.clock.Today(), description);
    run.ListingFile.Write(text);
  }
}
