/*
 * Keeps track of upload tallies that were held for later, so that a stopped or delayed one can be
 * finished. A held tally has its log, caller snapshot and note in one directory, and two records
 * in WORK under the same stem: .UPQ with the request line and .UPT with the progress. A request
 * naming a held log becomes a HeldTally, which is recorded, listed again from its .UPQ, examined
 * for its caller, note and progress, and at last removed. Removal takes the held files first and
 * the records after them, so that an interrupted removal can be found and completed.
 */
#include "upbridge/held_tally.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/coding.h"
#include "common/dos_path.h"
#include "common/file_names.h"
#include "common/io.h"
#include "common/tally_progress.h"
#include "common/text_value.h"
#include "upbridge/protocol_files.h"
#include "upbridge/run_log.h"
#include "upbridge/whole_file.h"

namespace {

// Cuts after the last backslash, slash or colon, so "C:H3_07.LOG" gives "H3_07.LOG" even without a
// directory.
std::string LastComponent(std::string_view dos_name) {
  size_t cut = dos_name.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? dos_name : dos_name.substr(cut + 1));
}

// A name with no host path becomes "", which the callers test for or SizeOf turns into -1.
std::string HostOf(const std::string& dos_name) { return HostPath(dos_name).value_or(""); }

// An empty path, a missing file and anything but a regular file all give -1, so a comparison with
// a least size treats them as too short.
off_t SizeOf(const std::string& host_path) {
  struct stat st;
  return !host_path.empty() && stat(host_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size
                                                                                        : -1;
}

// `bytes` into `path` whole: a temporary beside it, synced, then renamed.
int WriteWhole(const std::string& path, const std::string& temporary, const std::string& bytes) {
  int fd = OpenRegularFile(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (fd < 0) return errno;
  int err = WriteAll(fd, bytes.data(), bytes.size()).error;
  // The data must be on the disk before the rename, or a power cut could leave the final name on a
  // file without its bytes. The first error is the one returned.
  if (err == 0) err = SyncData(fd);
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temporary.c_str(), path.c_str()) != 0) err = errno;
  // On failure the temporary goes, and whatever stood at `path` before is still there.
  if (err != 0) unlink(temporary.c_str());
  return err;
}

// A held tally's record in WORK: H<n>_<kk> and `extension` (.UPQ, .UPT
// and their temporaries).
std::string RecordPath(const BridgeSettings& settings, const std::string& name,
                       const char* extension) {
  return HostFileIn(settings.work_dir, name + extension);
}

// The DOS name of a held tally's progress record, SFPATH\WORK\H<n>_<kk>.UPT,
// as the converter is to open it.
std::string ProgressDos(const BridgeSettings& settings, const std::string& name) {
  return settings.sfpath + std::string(kWorkTail) + "\\" + name + ".UPT";
}

// The file of `dir` whose name is `name` ignoring case, or "".
std::string FindIgnoringCase(const std::string& dir, const std::string& name) {
  // The exact name is tried first, which saves the scan and settles which file is meant when two
  // names differ only in case.
  std::string exact = HostFileIn(dir, name);
  if (access(exact.c_str(), F_OK) == 0) return exact;
  DIR* d = opendir(dir.c_str());
  if (!d) return "";
  std::string found;
  std::string upper = UpperCase(name);
  while (dirent* entry = readdir(d))
    if (UpperCase(entry->d_name) == upper) found = HostFileIn(dir, entry->d_name);
  closedir(d);
  return found;
}

void RemoveRecord(const BridgeSettings& settings, const std::string& name, const char* extension) {
  std::string path = FindIgnoringCase(settings.work_dir, name + extension);
  if (!path.empty()) unlink(path.c_str());
}

}  // namespace

// Takes names of the form H, one to four digits, a bar and two digits, then the extension, in
// either case. With ".LOG", "h12_03.log" gives node 12 and the stem "H12_03". The stem is upper
// case whatever the directory holds, so stems can be compared directly, while opening a listed
// file needs its name as listed.
std::optional<HeldName> HeldNameOf(std::string_view file, std::string_view extension) {
  std::string upper = UpperCase(file);
  // The shortest stem, such as H1_01, has five characters; this also keeps the subtraction in the
  // next test from wrapping.
  if (upper.size() < 5 + extension.size() || upper[0] != 'H') return std::nullopt;
  if (upper.compare(upper.size() - extension.size(), extension.size(), UpperCase(extension)) != 0)
    return std::nullopt;
  std::string stem = upper.substr(0, upper.size() - extension.size());
  size_t bar = stem.find('_');
  // The bar's position bounds the node's digits: 2 means one digit, 5 means four. In H12_03 the
  // bar is at 3 and the stem is 3 + 3 characters long.
  if (bar == std::string::npos || bar < 2 || bar > 5 || stem.size() != bar + 3) return std::nullopt;
  int node = 0;
  for (size_t i = 1; i < bar; ++i) {
    if (!isdigit(static_cast<unsigned char>(stem[i]))) return std::nullopt;
    node = node * 10 + (stem[i] - '0');
  }
  if (!isdigit(static_cast<unsigned char>(stem[bar + 1])) ||
      !isdigit(static_cast<unsigned char>(stem[bar + 2])))
    return std::nullopt;
  if (stem[1] == '0') node = 0;  // no node's: the helper was given 0 or 01
  return HeldName{node, stem};
}

// The files come in the directory's own order, so a caller that needs an order sorts them. A
// directory that will not open gives an empty list, the same as one without held files.
std::vector<HeldFile> HeldFilesIn(const std::string& dir,
                                  std::initializer_list<std::string_view> extensions) {
  std::vector<HeldFile> files;
  DIR* d = opendir(dir.c_str());
  if (!d) return files;
  while (dirent* entry = readdir(d))
    for (std::string_view extension : extensions)
      if (auto held = HeldNameOf(entry->d_name, extension))
        files.push_back({std::move(*held), std::string(extension), entry->d_name});
  closedir(d);
  return files;
}

std::string HeldTally::Directory() const {
  // A drive's root ("C:\") keeps its separator.
  std::string dir = DirDos();
  // "C:\SF\" becomes "C:\SF", while "C:\" stays, because "C:" alone would mean the drive's current
  // directory.
  if (dir.size() > 1 && (dir.back() == '\\' || dir.back() == '/') && dir[dir.size() - 2] != ':')
    dir.pop_back();
  return dir.empty() ? "." : dir;
}

std::string HeldTally::DirHost() const { return HostOf(Directory()); }

// This is the text RecordNewHeldTally stores in the .UPQ, from which HeldRecordsOf rebuilds the
// tally, so it has to keep the form of a request line.
std::string HeldTally::Line() const {
  std::string line = "UPTALLY";
  for (const std::string& argument : request.arguments) line += " " + argument;
  return line;
}

// The tally's own snapshot names the caller unless another file is passed in.
std::vector<std::string> HeldTally::Environment(const std::string& whos_on_dos) const {
  return {"UPTALLY_WHOSON=" + (whos_on_dos.empty() ? WhosOnDos() : whos_on_dos),
          "UPTALLY_PROGRESS=" + progress_dos};
}

// Gives a tally only for a uptally request whose first argument is a held log of this very node.
// For node 3, "C:\SF\H3_07.LOG" gives the name H3_07 and the base "C:\SF\H3_07"; for node 4 the
// same request gives nothing.
std::optional<HeldTally> HeldTallyOf(const BridgeSettings& settings, int node,
                                     const Request& request) {
  if (request.state != RequestState::kRun || request.program != "uptally" ||
      request.arguments.empty())
    return std::nullopt;
  const std::string& log = request.arguments[0];
  auto held = HeldNameOf(LastComponent(log), ".LOG");
  if (!held || held->node != node) return std::nullopt;
  HeldTally tally;
  tally.node = node;
  tally.name = held->stem;
  // HeldNameOf has matched ".LOG" at the end, so the four characters are there to drop.
  tally.base_dos = log.substr(0, log.size() - 4);
  tally.request = request;
  tally.progress_dos = ProgressDos(settings, tally.name);
  return tally;
}

// The other tally takes over everything but the names: the same directory and the same further
// arguments, with its own log as the first.
HeldTally TallyBeside(const BridgeSettings& settings, const HeldTally& tally,
                      const HeldName& other) {
  HeldTally beside = tally;
  beside.node = other.node;
  beside.name = other.stem;
  beside.base_dos = tally.DirDos() + other.stem;
  beside.request.arguments[0] = beside.LogDos();
  beside.progress_dos = ProgressDos(settings, other.stem);
  return beside;
}

std::vector<int> NodesWithHeldTallies(const std::string& work_dir) {
  std::vector<int> nodes;
  // Node 0 stands for a stem whose number starts with a zero, which belongs to no node.
  for (const HeldFile& record : HeldFilesIn(work_dir, {".UPQ"}))
    if (record.held.node > 0) nodes.push_back(record.held.node);
  // unique drops only neighbours that are equal, so a node with several records needs the sort to
  // be listed once.
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

// A record that cannot be opened or read as this node's held tally is still listed, with no tally,
// so that a caller can report it.
std::vector<HeldRecord> HeldRecordsOf(const BridgeSettings& settings, int node) {
  std::vector<HeldRecord> records;
  for (const HeldFile& record : HeldFilesIn(settings.work_dir, {".UPQ"})) {
    if (record.held.node != node) continue;
    HeldRecord found{record.file, std::nullopt};
    int fd = OpenRegularFile(ListedWorkFile(settings.work_dir, record.file), O_RDONLY | O_NOFOLLOW);
    if (fd >= 0) {
      Request request = ReadRequestFile(fd);
      close(fd);
      found.tally = HeldTallyOf(settings, node, request);
    }
    records.push_back(std::move(found));
  }
  std::sort(records.begin(), records.end(),
            [](const HeldRecord& a, const HeldRecord& b) { return a.file < b.file; });
  return records;
}

// Lists the node's tallies in the order to finish them, oldest log first. It is not a pure
// look-up: a record whose log is gone is cleaned up on the way.
std::vector<HeldTally> KnownHeldTallies(const BridgeSettings& settings, int node) {
  std::vector<std::pair<time_t, HeldTally>> found;
  for (HeldRecord& record : HeldRecordsOf(settings, node)) {
    if (!record.tally) {
      LogLine(NodeTag(node) + ListedWorkFile(settings.work_dir, record.file) +
              " is not a held tally's request; left alone");
      continue;
    }
    struct stat st;
    std::string log = HostOf(record.tally->LogDos());
    if (log.empty() || stat(log.c_str(), &st) != 0) {
      // Finished, and the event deleted the held log: what is left goes.
      RemoveHeldTally(settings, *record.tally);
      continue;
    }
    found.emplace_back(st.st_mtime, std::move(*record.tally));
  }
  // Modification times are compared in whole seconds, so logs held within one second fall back to
  // their names: H3_01 comes before H3_02.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
  });
  std::vector<HeldTally> tallies;
  for (auto& entry : found) tallies.push_back(std::move(entry.second));
  return tallies;
}

bool RecordNewHeldTally(const BridgeSettings& settings, const HeldTally& tally) {
  // A progress record left under the same name would otherwise be taken for this tally's and make
  // its run skip lines.
  RemoveHeldRecords(settings, tally);
  // The request goes first, since without it the tally would not be listed again. Its failure is
  // returned as false, while a failure to make the progress record below is only logged.
  int err = WriteWhole(RecordPath(settings, tally.name, ".UPQ"),
                       RecordPath(settings, tally.name, ".UQT"), tally.Line() + "\r\n");
  if (err != 0) {
    LogLine(NodeTag(tally.node) + "cannot record " + tally.name + ".UPQ in WORK: " + strerror(err) +
            "; the held log is finished at the node's next session with uploads");
    return false;
  }
  // The converter's progress record, its room taken now (all zeros: no run
  // started yet), so that a disk that fills while the run waits for its
  // files does not stop it before its first line.
  const std::string progress = RecordPath(settings, tally.name, ".UPT");
  err = WriteWhole(progress, RecordPath(settings, tally.name, ".UTT"),
                   std::string(kTallyStepOffset + kTallyStepSize, '\0'));
  // Both records were renamed into WORK, so this one directory sync makes both names last.
  if (err == 0) err = SyncDirectoryOf(progress);
  if (err != 0)
    LogLine(NodeTag(tally.node) + "cannot make room for " + tally.name +
            ".UPT in WORK: " + strerror(err) + "; the run makes it itself");
  return true;
}

void RecordUnknownHeldLogs(const BridgeSettings& settings, const HeldTally& tally) {
  std::string dir = tally.DirHost();
  if (dir.empty()) return;
  std::vector<HeldName> logs;
  std::vector<HeldFile> lone;
  for (HeldFile& file : HeldFilesIn(dir, {".LOG", ".WHO", ".TXT"})) {
    // The tally at hand is left out because its files are in use for the current request, and
    // other nodes' files are not this node's to touch.
    if (file.held.node != tally.node || file.held.stem == tally.name) continue;
    if (file.extension == ".LOG")
      logs.push_back(file.held);
    else
      lone.push_back(std::move(file));
  }
  auto has_log = [&](const std::string& stem) {
    return std::any_of(logs.begin(), logs.end(),
                       [&](const HeldName& log) { return log.stem == stem; });
  };
  // A note or snapshot whose log is gone was left by a finished tally (the
  // helper noting a code it could not know was the end): it goes.
  for (const HeldFile& file : lone)
    if (!has_log(file.held.stem) &&
        FindIgnoringCase(settings.work_dir, file.held.stem + ".UPQ").empty())
      unlink(HostFileIn(dir, file.file).c_str());
  for (const HeldName& log : logs) {
    // A log with a record is passed over, because recording it anew would erase the progress of a
    // run that had begun.
    if (!FindIgnoringCase(settings.work_dir, log.stem + ".UPQ").empty()) continue;
    HeldTally other = TallyBeside(settings, tally, log);
    if (RecordNewHeldTally(settings, other))
      LogLine(NodeTag(tally.node) + other.LogDos() +
              " was held without reaching a bridge: recorded, " + "to be finished now");
  }
}

// Gives the user number from the tally's snapshot, or the reason there is none, worded for a
// message. The size is tested first so that a missing or cut-off snapshot is told apart from one
// that cannot be read.
HeldCaller CallerOf(const HeldTally& tally) {
  std::string host = HostOf(tally.WhosOnDos());
  off_t size = SizeOf(host);
  if (size < 0) return {std::nullopt, "there is no " + tally.name + ".WHO"};
  if (size < kWholeWhosOnBytes)
    return {std::nullopt, tally.name + ".WHO is " + std::to_string(size) +
                              " bytes, shorter than one record: the disk was full when it was "
                              "held"};
  uint8_t user[2];
  int fd = OpenHostFile(tally.WhosOnDos(), O_RDONLY | O_NOFOLLOW);
  IoResult read = fd < 0 ? IoResult{} : ReadAllAt(fd, user, sizeof user, 0);
  if (fd >= 0) close(fd);
  if (fd < 0 || read.done != sizeof user) return {std::nullopt, tally.name + ".WHO cannot be read"};
  // The converter's reading: the first field, a 16-bit signed user number.
  return {static_cast<int16_t>(DecodeFixed16(user)), ""};
}

// Sorts the note by the phrases it holds, ignoring case and looking at no more than its first 512
// bytes. The tests run in order, so a note with a code counts as kCode even if another phrase is
// there too.
HeldNote ReadHeldNote(const HeldTally& tally) {
  int fd = OpenHostFile(tally.NoteDos(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return {};
  char buffer[512];
  IoResult read = ReadAllAt(fd, buffer, sizeof buffer, 0);
  close(fd);
  std::string upper = UpperCase(std::string_view(buffer, read.done));
  HeldNote note{HeldNote::kOther, std::nullopt};
  size_t code = upper.find(UpperCase(kNoteNotTallied));
  // sizeof counts the closing null, hence the 1 taken off. When the phrase was not found this sum
  // means nothing, so the next test checks for that first.
  size_t digits = code + sizeof kNoteNotTallied - 1;
  if (code != std::string::npos && digits < upper.size() &&
      isdigit(static_cast<unsigned char>(upper[digits]))) {
    note.kind = HeldNote::kCode;
    // atoi stops at the first character that is not a digit, so text may follow the code.
    note.code = atoi(upper.c_str() + digits);
  } else if (upper.starts_with(UpperCase(kNoteCallerUnknown))) {
    note.kind = HeldNote::kCallerUnknown;
  } else if (upper.find(" HELD WHEN ITS TALLY STARTED") != std::string::npos) {
    note.kind = HeldNote::kStarted;
  }
  return note;
}

namespace {

// The tally's progress record as it stands; nothing when it will not open.
std::optional<TallyRecordRead> ReadProgressOf(const HeldTally& tally) {
  int fd = OpenHostFile(tally.progress_dos, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  TallyRecordRead read = ReadTallyRecord(fd);
  close(fd);
  return read;
}

// Whether the request asks for upload notes, as the converter reads its
// third argument.
bool AsksForNotes(const Request& request) {
  return request.arguments.size() > 2 && !request.arguments[2].empty() &&
         (request.arguments[2][0] == 'Y' || request.arguments[2][0] == 'y');
}

}  // namespace

// Decides in three steps: a request without notes has nothing to keep back, a run that has begun
// stays with its recorded choice, and otherwise only a live request may write them.
bool NotesGoToTheCallsLog(const HeldTally& tally, bool live) {
  if (!AsksForNotes(tally.request)) return true;
  const std::optional<TallyRecordRead> read = ReadProgressOf(tally);
  const std::optional<TallyStart> start = read ? read->progress.start : std::nullopt;
  // A stopped run's notes go where it began them; its rerun tells whether
  // CALLERS.TMP is still that call's.
  if (start) return start->notes;
  return live;
}

// Changes a copy, and only an argument that asks for notes, so the stored request and the number
// of arguments stay the same.
Request WithoutNotes(const Request& request) {
  Request without = request;
  if (AsksForNotes(without)) without.arguments[2] = "N";
  return without;
}

std::string ProgressOf(const HeldTally& tally) {
  const std::optional<TallyRecordRead> read = ReadProgressOf(tally);
  if (!read) return "";
  const TallyProgress& progress = read->progress;
  // Without a start there is no step to report; a record of another version is told apart here
  // because the run treats it differently.
  if (!progress.start) {
    if (read->other_version)
      return "its progress record in WORK is of another version, which the run will not take";
    return "a run of it stopped before its first line: the next starts afresh";
  }
  // The step is not synced: one lost to a power cut reads as the pass,
  // and the next run finds how far it got from the files.
  switch (progress.step.step) {
    case TallyStep::kInPass:
      return "a run of it stopped in its pass: the next goes on after the lines it wrote";
    case TallyStep::kAfterPass:
      return "a run of it wrote every line and stopped before its credit";
    case TallyStep::kCrediting:
      return "a run of it stopped while it wrote its credit";
    case TallyStep::kDone:
      return "a run of it finished: the next ends at once, and its files go";
  }
  return "";
}

// The log is judged first, so a tally with neither a whole log record nor a whole snapshot is
// kEmpty, not kNoCaller. Missing files count as too short.
HeldState StateOf(const HeldTally& tally) {
  if (SizeOf(HostOf(tally.LogDos())) < kLogRecordBytes) return HeldState::kEmpty;
  if (SizeOf(HostOf(tally.WhosOnDos())) < kWholeWhosOnBytes) return HeldState::kNoCaller;
  return HeldState::kReady;
}

// Replaces the tally's snapshot with the current SFWHOSON.DAT from WORK. It does not check whose
// session that file describes, so it may be called only while the tally's own caller is still
// named there.
bool RetakeWhosOn(const BridgeSettings& settings, const HeldTally& tally) {
  std::string live = FindIgnoringCase(settings.work_dir, std::string(kSfWhosOnDat.bare));
  if (live.empty()) return false;
  FileBytes file = ReadWholeFile(live);
  if (file.error != 0) return false;
  const std::string& bytes = file.bytes;
  // A live file shorter than this would leave the snapshot as unusable as before.
  if (bytes.size() < static_cast<size_t>(kWholeWhosOnBytes)) return false;
  std::string who = HostOf(tally.WhosOnDos());
  if (who.empty()) return false;
  int err = WriteWhole(who, who + ".new", bytes);
  LogLine(NodeTag(tally.node) + tally.WhosOnDos() +
          (err == 0 ? " was not whole: taken again from SFWHOSON.DAT while its session's caller "
                      "is still named there"
                    : std::string(" is not whole and cannot be taken again: ") + strerror(err)));
  return err == 0;
}

void RemoveHeldFiles(const HeldTally& tally) {
  const std::string log = HostOf(tally.LogDos());
  // A file that is already gone is no error, so a removal that was cut short can simply be run
  // again.
  for (const std::string& host : {log, HostOf(tally.WhosOnDos()), HostOf(tally.NoteDos())})
    if (!host.empty()) unlink(host.c_str());
  // The log's removal on the disk before its records can go: a log that
  // outlived its progress record would be tallied again from the start.
  if (!log.empty()) SyncDirectoryOf(log);
}

// The .UPQ goes last because tallies are found by it: a stop between the two leaves a record that
// can still be listed, not a stray .UPT.
void RemoveHeldRecords(const BridgeSettings& settings, const HeldTally& tally) {
  RemoveRecord(settings, tally.name, ".UPT");
  RemoveRecord(settings, tally.name, ".UPQ");
}

// If this stops after the held files, the .UPQ is still in WORK; KnownHeldTallies then finds the
// log missing and removes the rest.
void RemoveHeldTally(const BridgeSettings& settings, const HeldTally& tally) {
  RemoveHeldFiles(tally);
  RemoveHeldRecords(settings, tally);
}

// Replaces any earlier note, so ReadHeldNote sees only the latest. A note that cannot be written
// is dropped without a word, and the tally itself is not affected.
void NoteHeldTally(const HeldTally& tally, const std::string& note) {
  int fd = OpenHostFile(tally.NoteDos(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (fd < 0) return;
  std::string bytes = note + "\r\n";
  WriteAll(fd, bytes.data(), bytes.size());
  close(fd);
}
