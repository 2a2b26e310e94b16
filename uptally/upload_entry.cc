#include "uptally/upload_entry.h"

#include <cstdio>

#include "uptally/converter.h"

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

std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

void ShowCounters(ConverterRun& run) {
  Screen& screen = run.screen;
  screen.SetForeground(kWhite);
  screen.SetBackground(kRed);
  screen.GoTo(54, 4);
  screen.WriteNumber(run.TotalKb, 6);
  screen.GoTo(54, 6);
  screen.WriteNumber(run.FileCount, 6);
  screen.SetBackground(kBlack);
}

}  // namespace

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

  if (noted) {
    ClockTime now = run.clock.TimeOfDay();
    run.CallersFile.Write("        Uploaded ");
    run.CallersFile.Write(name);
    run.CallersFile.Write(" at " + TwoDigits(now.hour) + ":" + TwoDigits(now.minute) + ":" +
                          TwoDigits(now.second));
    run.CallersFile.WriteLineEnd();
    run.CallersFile.Write("          ");
    run.CallersFile.Write(description);
    run.CallersFile.WriteLineEnd();
  }
  if (listed) {
    std::string size_text = FormatSizeText(record.FileBytes());
    int width = 22 - (bounds.LastZero - bounds.LastBackslash);
    std::string line = name;
    if (width > static_cast<int>(size_text.size()))
      line.append(static_cast<size_t>(width) - size_text.size(), ' ');
    line += size_text;
    ClockDate today = run.clock.Today();
    std::string year = std::to_string(today.year);
    line += "  " + TwoDigits(today.month) + "-" + TwoDigits(today.day) + "-" +
            (year.size() >= 4 ? year.substr(2, 2) : TwoDigits(today.year % 100)) + "  ";
    line += description;
    run.ListingFile.Write(line);
    run.ListingFile.WriteLineEnd();
  }
}
