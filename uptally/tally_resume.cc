#include "uptally/tally_resume.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "common/coding.h"
#include "common/dos_path.h"
#include "common/file_names.h"
#include "common/frame.h"
#include "common/io.h"
#include "common/screen.h"
#include "common/sf_path.h"
#include "common/text_value.h"
#include "uptally/converter_run.h"
#include "uptally/upload_credit.h"
#include "uptally/upload_entry.h"

namespace {

std::string ProgressName() { return NamedBoardFile("UPTALLY_PROGRESS"); }

std::string_view LeadOfSize(uint8_t size) { return size == 1 ? "\n" : size == 2 ? "\r\n" : ""; }

// Whether `got` may stand at `at` of `expected`: the byte there, or a byte
// that differs from run to run (never a NUL), or with `torn` a NUL, what a
// power cut leaves of a write it lost.
bool Fits(const ExpectedText& expected, size_t at, char got, bool torn) {
  if (at >= expected.bytes.size()) return false;
  if (got == expected.bytes[at]) return true;
  if (got == '\0' || at < expected.cut) return torn;
  return expected.varies[at];
}

// A clock for the text made to be compared: its fields take the places of
// the real ones, and those places are compared as "varies".
class PlaceholderClock : public Clock {
 public:
  ClockDate Today() override { return {2000, 1, 1}; }
  ClockTime TimeOfDay() override { return {0, 0, 0}; }
};

// Units of `text` that end at every `per_unit`-th LF, after a lead of
// `lead` bytes (a unit of its own), and the places of the date or time.
ExpectedText Units(std::string_view lead, const std::string& text, int per_unit,
                   size_t varies_from_end, size_t varies_from_line_end) {
  ExpectedText expected;
  expected.bytes = std::string(lead) + text;
  expected.varies.assign(expected.bytes.size(), false);
  if (!lead.empty()) expected.ends.push_back(lead.size());
  int lines = 0;
  size_t first_line_end = 0;
  for (size_t at = lead.size(); at < expected.bytes.size(); ++at) {
    if (expected.bytes[at] != '\n') continue;
    if (lines++ == 0) first_line_end = at + 1;
    if (lines < per_unit) continue;
    lines = 0;
    const size_t end = at + 1;
    // The listing's date counts from the line's end, the note's time from
    // its first line's end.
    const size_t from =
        per_unit == 1 ? end - varies_from_end : first_line_end - varies_from_line_end;
    for (size_t i = from; i < from + 8; ++i) expected.varies[i] = true;
    expected.ends.push_back(end);
  }
  return expected;
}

// The files' text as this log gives it, and its totals.
struct Rendered {
  std::string listing, callers;
  int32_t total_kb = 0, file_count = 0;
};

Rendered Render(ConverterRun& run) {
  Screen screen;
  PlaceholderClock clock;
  ConverterRun scratch(screen, clock, {});
  scratch.LogFlag = run.LogFlag;
  if (!scratch.ListingFile.CreateInMemory() ||
      (run.LogFlag == "Y" && !scratch.CallersFile.CreateInMemory()))
    HaltWithMessage(run.screen, "Could not compare with " + run.ListingPathArg);
  for (uint64_t index = 0; index < run.RecordCount; ++index) {
    run.LogFile.Seek(index);
    run.LogFile.Read(scratch.CurrentLogRecord.bytes.data());
    WriteUploadEntry(scratch);
  }
  Rendered rendered;
  rendered.listing = scratch.ListingFile.TakeMemoryText();
  if (run.LogFlag == "Y") rendered.callers = scratch.CallersFile.TakeMemoryText();
  rendered.total_kb = scratch.TotalKb;
  rendered.file_count = scratch.FileCount;
  return rendered;
}

// The check of UPTALLY.DAT's first `records` records that the start keeps:
// their user, Kb and files, not the marks the updater sets.
uint32_t CreditFileCheck(RecordFile& credits, uint64_t records) {
  // Read a run of records a call: UPTALLY.DAT holds every credit not yet
  // applied.
  constexpr uint64_t kRecordsARead = 4096;
  std::vector<uint8_t> run(static_cast<size_t>(std::min(records, kRecordsARead)) *
                           kCreditRecordSize);
  uint32_t check = Fnv1a(nullptr, 0);
  for (uint64_t first = 0; first < records; first += kRecordsARead) {
    const size_t count = static_cast<size_t>(std::min(records - first, kRecordsARead));
    credits.ReadRecordsAt(first, count, run.data());
    for (size_t i = 0; i < count; ++i)
      check = Fnv1a(run.data() + i * kCreditRecordSize, kCreditReservedOffset, check);
  }
  return check;
}

// The check of the first `length` bytes of the text file `dos_name`;
// nothing when it is missing, shorter or cannot be read.
std::optional<uint32_t> CheckOfStart(const std::string& dos_name, uint64_t length) {
  FileHandle file;
  if (!OpenHostFile(dos_name, O_RDONLY, file)) return std::nullopt;
  std::string bytes(length, '\0');
  const IoResult got = ReadAllAt(file.fd(), bytes.data(), bytes.size(), 0);
  if (got.error != 0 || got.done != length) return std::nullopt;
  return Fnv1a(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
// The same of the text file the run holds open.
std::optional<uint32_t> CheckOfStart(const TextFile& file, uint64_t length) {
  std::string bytes(length, '\0');
  if (!file.ReadStart(bytes.data(), bytes.size())) return std::nullopt;
  return Fnv1a(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string CallersFileName() { return LocateBoardFile(kCallersTmp).path; }

}  // namespace

StoppedOutput FindStoppedOutput(std::string_view found, const ExpectedText& expected) {
  size_t units = 0, at = 0;
  // Its whole units, in order, from where it began.
  for (; units < expected.ends.size(); ++units) {
    const size_t end = expected.ends[units];
    if (end > found.size()) break;
    size_t i = at;
    while (i < end && Fits(expected, i, found[i], false)) ++i;
    if (i < end) break;
    at = end;
  }
  if (at == found.size()) return {StoppedOutput::kGoOnAt, units, at};
  if (units == expected.ends.size()) return {StoppedOutput::kGoOnAtEnd, units, 0};
  // The rest is one of its own writes that a power cut tore (its bytes or
  // NULs, ending where one of its units ends): cut off and written again.
  size_t i = at;
  while (i < found.size() && Fits(expected, i, found[i], true)) ++i;
  bool at_unit_end = false;
  for (size_t end : expected.ends) at_unit_end |= end == found.size();
  if (i == found.size() && at_unit_end) return {StoppedOutput::kGoOnAt, units, at};
  // Another run's whole line right after its own: a byte in that line
  // that no write of its own can have left there.
  const size_t line_end = found.find('\n', at);
  if (line_end != std::string_view::npos && i <= line_end)
    return {StoppedOutput::kGoOnAtEnd, units, 0};
  return {StoppedOutput::kCannotTell, units, 0};
}

bool KeepsProgress() { return !ProgressName().empty(); }

bool TallyRecord::SaysDone() {
  name = ProgressName();
  if (name.empty()) return false;
  FileHandle in;
  if (!OpenHostFile(name, O_RDONLY, in)) return false;
  read = ReadTallyRecord(in.fd()).progress;
  return read.step.step == TallyStep::kDone;
}

bool TallyRecord::CallersFileIsTheStoppedRuns() const {
  const std::optional<TallyStart>& start = read.start;
  if (!start || !start->notes || !start->callers_known) return true;
  return CheckOfStart(CallersFileName(), start->callers_start) == start->callers_check;
}

namespace {

[[noreturn]] void Halt(ConverterRun& run, std::string_view message) {
  run.screen.GoTo(1, kMessageRow);
  HaltWithMessage(run.screen, CutText(std::string(message), kMaxText));
}

void Resume(ConverterRun& run, const TallyStart& start, const TallyStepRecord& step);

}  // namespace

void StartOrResume(ConverterRun& run) {
  TallyRecord& record = run.Progress;
  record.name = ProgressName();
  // The bridge makes the record's room beforehand; otherwise the run makes it.
  if (!OpenHostFile(record.name, O_RDWR, record.file) &&
      !CreateHostFile(record.name, O_RDWR | O_EXCL, record.file))
    Halt(run, "Could not write " + record.name);
  const int fd = record.file.fd();
  const TallyRecordRead got = ReadTallyRecord(fd);
  if (got.error != 0) Halt(run, "Could not read " + record.name);
  const TallyProgress& progress = got.progress;
  if (progress.start) return Resume(run, *progress.start, progress.step);
  // The notes were left out for a stopped run whose record is gone since.
  if (run.NotesLeftOut) Halt(run, "Progress record of another run: " + record.name);
  if (got.other_version) Halt(run, "Progress record of another version: " + record.name);

  // No whole start: the run that made the record (if any) stopped before
  // it was on the disk, so before its first line.  Where this run's output
  // begins goes to the disk before any of it.
  TallyStart start;
  start.notes = run.LogFlag == "Y";
  start.credit = run.CreditFlag == "Y";
  start.user_known = CallerFromSnapshot();
  start.user_number = run.UserNumber;
  start.log_length = run.RecordCount * kLogRecordSize;
  start.listing_start = run.ListingFile.StartLength();
  start.listing_lead = static_cast<uint8_t>(run.ListingFile.Lead().size());
  start.listing_cut = static_cast<uint8_t>(run.ListingFile.CutLength());
  if (start.notes) {
    start.callers_start = run.CallersFile.StartLength();
    start.callers_lead = static_cast<uint8_t>(run.CallersFile.Lead().size());
    start.callers_cut = static_cast<uint8_t>(run.CallersFile.CutLength());
    // What tells this call's log from the next call's, for a rerun.
    const std::optional<uint32_t> check = CheckOfStart(run.CallersFile, start.callers_start);
    if (!check) Halt(run, "Could not read CALLERS.TMP");
    start.callers_known = true;
    start.callers_check = *check;
  }
  if (start.credit) {
    start.credit_place = run.CreditFile.RecordCount() * kCreditRecordSize;
    start.credit_check = CreditFileCheck(run.CreditFile, start.credit_place / kCreditRecordSize);
  }
  start.boot_id = CurrentBootId();
  uint8_t encoded[kTallyStartSize];
  EncodeTallyStart(start, encoded);
  if (Truncate(fd, 0) != 0 || WriteAllAt(fd, encoded, sizeof encoded, 0).error != 0 ||
      record.file.Sync() != 0)
    Halt(run, "Could not write " + record.name);
}

void TallyRecord::Note(TallyStep step) {
  if (!file.IsOpen() || done) return;
  TallyStepRecord record;
  record.step = step;
  uint8_t encoded[kTallyStepSize];
  EncodeTallyStep(record, encoded);
  // Not synced: a step lost to a power cut is found again from the files.
  WriteAllAt(file.fd(), encoded, sizeof encoded, kTallyStepOffset);
}

namespace {

void ResumeText(ConverterRun& run, uint64_t start, uint8_t lead, const ExpectedText& expected,
                bool listing);
void DecideCredit(ConverterRun& run, const TallyStart& start, const TallyStepRecord& step,
                  bool lines_were_whole, int64_t total_kb, int64_t file_count);

void Resume(ConverterRun& run, const TallyStart& start, const TallyStepRecord& step) {
  TallyRecord& record = run.Progress;
  const bool notes = run.LogFlag == "Y" || run.NotesLeftOut;
  if (start.log_length != run.RecordCount * kLogRecordSize || start.notes != notes ||
      start.credit != (run.CreditFlag == "Y"))
    Halt(run, "Progress record of another run: " + record.name);
  // CALLERS.TMP was told to be the stopped run's before it was locked.
  if (run.LogFlag == "Y" && start.callers_known &&
      CheckOfStart(run.CallersFile, start.callers_start) != start.callers_check)
    Halt(run, "CALLERS.TMP changed since the stop!");
  // The credit is checked against the stopped run's caller.
  if (!run.UserNumberRead) ReadCallerUserNumber(run);
  if (start.user_known && start.user_number != run.UserNumber)
    Halt(run, "The caller is not the stopped run's: " + record.name);
  if (step.step == TallyStep::kDone) {
    // Another run of this log finished it while this one waited.
    record.done = true;
    record.credit_to_write = false;
    run.ListingDone = UINT64_MAX;
    run.NotesDone = UINT64_MAX;
    run.PassingOver = true;
    return;
  }

  Rendered rendered = Render(run);
  // Listing lines: the date 57 bytes before the line's end; notes: the
  // time 10 bytes before the end of their first line.
  ExpectedText listing = Units(LeadOfSize(start.listing_lead), rendered.listing, 1, 57, 0);
  listing.cut = start.listing_cut;
  ResumeText(run, start.listing_start, start.listing_lead, listing, true);
  bool whole = run.ListingDone + (start.listing_lead ? 1 : 0) == listing.ends.size();
  if (run.LogFlag == "Y") {
    ExpectedText callers = Units(LeadOfSize(start.callers_lead), rendered.callers, 2, 0, 10);
    callers.cut = start.callers_cut;
    ResumeText(run, start.callers_start, start.callers_lead, callers, false);
    whole = whole && run.NotesDone + (start.callers_lead ? 1 : 0) == callers.ends.size();
  }
  run.PassingOver = run.ListingDone > 0 || run.NotesDone > 0;
  if (start.credit) DecideCredit(run, start, step, whole, rendered.total_kb, rendered.file_count);
}

void ResumeText(ConverterRun& run, uint64_t start, uint8_t lead, const ExpectedText& expected,
                bool listing) {
  TextFile& file = listing ? run.ListingFile : run.CallersFile;
  const std::string changed = listing ? "Listing changed since the stop: " + run.ListingPathArg
                                      : std::string("CALLERS.TMP changed since the stop!");
  std::string found;
  if (file.StartLength() < start) Halt(run, changed);
  if (!file.ReadFrom(start, found))
    Halt(run, listing ? "Could not read " + run.ListingPathArg : "Could not read CALLERS.TMP");
  StoppedOutput stopped = FindStoppedOutput(found, expected);
  if (stopped.kind == StoppedOutput::kCannotTell) Halt(run, changed);
  // The line end before the first line is a unit, but no entry.
  const size_t lead_units = lead != 0 ? 1 : 0;
  const uint64_t entries = stopped.units > lead_units ? stopped.units - lead_units : 0;
  (listing ? run.ListingDone : run.NotesDone) = entries;
  if (stopped.kind == StoppedOutput::kGoOnAt &&
      !file.ContinueAt(start + stopped.at, stopped.units == 0 ? LeadOfSize(lead) : ""))
    Halt(run, changed);
}

void DecideCredit(ConverterRun& run, const TallyStart& start, const TallyStepRecord& step,
                  bool lines_were_whole, int64_t total_kb, int64_t file_count) {
  TallyRecord& record = run.Progress;
  const std::vector<CreditRecord> records = CreditRecordsFor(run.UserNumber, total_kb, file_count);
  const uint64_t count = run.CreditFile.RecordCount();
  const uint64_t first = start.credit_place / kCreditRecordSize;
  // Its records as it writes them, and what stands in their place.
  std::vector<uint8_t> mine(records.size() * kCreditRecordSize);
  for (size_t i = 0; i < records.size(); ++i)
    EncodeCreditRecord(records[i], mine.data() + i * kCreditRecordSize);
  const size_t whole =
      count > first ? static_cast<size_t>(std::min<uint64_t>(count - first, records.size())) : 0;
  std::vector<uint8_t> there(whole * kCreditRecordSize);
  if (whole > 0) run.CreditFile.ReadRecordsAt(first, whole, there.data());
  // Its records where the stopped run put them (their marks aside, which
  // the updater may have set since).
  bool same = count >= first + records.size();
  for (size_t i = 0; same && i < records.size(); ++i)
    same = std::memcmp(mine.data() + i * kCreditRecordSize, there.data() + i * kCreditRecordSize,
                       kCreditReservedOffset) == 0;
  if (same) {
    record.credit_to_write = false;
    return;
  }
  // Bytes of its own or NULs where its records go: its write, torn by a
  // power cut, to be written again in the same place.
  bool torn = whole > 0;
  for (size_t i = 0; torn && i < there.size(); ++i) torn = there[i] == 0 || there[i] == mine[i];
  if (torn) run.CreditPlace = start.credit_place;
  // Not there: not written yet when lines were still missing (the credit
  // follows them to the disk); when UPTALLY.DAT still holds what it held
  // before that place, so was not emptied since; or, on the same boot, when
  // the record says the credit was not begun.  Else the updater may have
  // applied and removed it: nobody can tell.
  if (!lines_were_whole) return;
  if (first > 0 && count >= first && CreditFileCheck(run.CreditFile, first) == start.credit_check)
    return;
  if (start.boot_id == CurrentBootId() && start.boot_id != BootId{} &&
      step.step < TallyStep::kCrediting)
    return;
  Halt(run, "Cannot tell if credited: UPTALLY.DAT emptied since the stop");
}

}  // namespace
