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

#include "common/dos_path.h"
#include "common/io.h"
#include "common/tally_progress.h"
#include "upbridge/run_log.h"

namespace {

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return upper;
}

std::string Who(int node) { return "node " + std::to_string(node) + ": "; }

// "H<node>_<kk>" when `file` (a bare name, any case, ending in `extension`)
// is one of `node`'s held names; node 0 takes any node's.
std::optional<std::pair<int, std::string>> HeldNameOf(std::string_view file,
                                                      std::string_view extension) {
  std::string upper = Upper(file);
  if (upper.size() < 5 + extension.size() || upper[0] != 'H') return std::nullopt;
  if (upper.compare(upper.size() - extension.size(), extension.size(), extension) != 0)
    return std::nullopt;
  std::string stem = upper.substr(0, upper.size() - extension.size());
  size_t bar = stem.find('_');
  if (bar == std::string::npos || bar < 2 || bar > 5 || stem.size() != bar + 3) return std::nullopt;
  if (stem[1] == '0') return std::nullopt;
  int node = 0;
  for (size_t i = 1; i < bar; ++i) {
    if (!isdigit(static_cast<unsigned char>(stem[i]))) return std::nullopt;
    node = node * 10 + (stem[i] - '0');
  }
  if (!isdigit(static_cast<unsigned char>(stem[bar + 1])) ||
      !isdigit(static_cast<unsigned char>(stem[bar + 2])))
    return std::nullopt;
  return std::make_pair(node, stem);
}

std::string LastComponent(std::string_view dos_name) {
  size_t cut = dos_name.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? dos_name : dos_name.substr(cut + 1));
}

std::string HostOf(const std::string& dos_name) { return HostPath(dos_name).value_or(""); }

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
  if (err == 0) err = SyncData(fd);
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temporary.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) unlink(temporary.c_str());
  return err;
}

std::string RecordPath(const BridgeSettings& settings, const std::string& name,
                       const char* extension) {
  return settings.work_dir + "/" + name + extension;
}

// The file of `dir` whose name is `name` ignoring case, or "".
std::string FindIgnoringCase(const std::string& dir, const std::string& name) {
  std::string exact = dir + "/" + name;
  if (access(exact.c_str(), F_OK) == 0) return exact;
  DIR* d = opendir(dir.c_str());
  if (!d) return "";
  std::string found;
  std::string upper = Upper(name);
  while (dirent* entry = readdir(d))
    if (Upper(entry->d_name) == upper) found = dir + "/" + entry->d_name;
  closedir(d);
  return found;
}

void RemoveRecord(const BridgeSettings& settings, const std::string& name, const char* extension) {
  std::string path = FindIgnoringCase(settings.work_dir, name + extension);
  if (!path.empty()) unlink(path.c_str());
}

std::optional<HeldTally> TallyFromRecord(const BridgeSettings& settings, int node,
                                         const std::string& path) {
  int fd = OpenRegularFile(path, O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  Request request = ReadRequestFile(fd);
  close(fd);
  if (request.state != RequestState::kRun) return std::nullopt;
  return HeldTallyOf(settings, node, request);
}

}  // namespace

std::string HeldTally::Line() const {
  std::string line = "UPTALLY";
  for (const std::string& argument : request.arguments) line += " " + argument;
  return line;
}

std::vector<std::string> HeldTally::Environment() const {
  return {"UPTALLY_WHOSON=" + WhosOnDos(), "UPTALLY_PROGRESS=" + progress_dos};
}

std::optional<HeldTally> HeldTallyOf(const BridgeSettings& settings, int node,
                                     const Request& request) {
  if (request.state != RequestState::kRun || request.program != "uptally" ||
      request.arguments.empty())
    return std::nullopt;
  const std::string& log = request.arguments[0];
  auto held = HeldNameOf(LastComponent(log), ".LOG");
  if (!held || held->first != node) return std::nullopt;
  HeldTally tally;
  tally.node = node;
  tally.name = held->second;
  tally.base_dos = log.substr(0, log.size() - 4);
  tally.request = request;
  tally.progress_dos = settings.sfpath + "\\WORK\\" + tally.name + ".UPT";
  return tally;
}

std::vector<int> NodesWithHeldTallies(const std::string& work_dir) {
  std::vector<int> nodes;
  DIR* d = opendir(work_dir.c_str());
  if (!d) return nodes;
  while (dirent* entry = readdir(d))
    if (auto held = HeldNameOf(entry->d_name, ".UPQ"))
      if (held->first > 0 && held->first <= 9999) nodes.push_back(held->first);
  closedir(d);
  std::sort(nodes.begin(), nodes.end());
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

std::vector<HeldTally> KnownHeldTallies(const BridgeSettings& settings, int node) {
  std::vector<std::pair<time_t, HeldTally>> found;
  std::vector<std::string> records;
  if (DIR* d = opendir(settings.work_dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      auto held = HeldNameOf(entry->d_name, ".UPQ");
      if (held && held->first == node) records.push_back(entry->d_name);
    }
    closedir(d);
  }
  for (const std::string& record : records) {
    std::string path = settings.work_dir + "/" + record;
    std::optional<HeldTally> tally = TallyFromRecord(settings, node, path);
    if (!tally) {
      LogLine(Who(node) + path + " is not a held tally's request; left alone");
      continue;
    }
    struct stat st;
    std::string log = HostOf(tally->LogDos());
    if (log.empty() || stat(log.c_str(), &st) != 0) {
      // Finished, and the event deleted the held log: what is left goes.
      RemoveHeldTally(settings, *tally);
      continue;
    }
    found.emplace_back(st.st_mtime, std::move(*tally));
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.name < b.second.name;
  });
  std::vector<HeldTally> tallies;
  for (auto& entry : found) tallies.push_back(std::move(entry.second));
  return tallies;
}

bool RecordNewHeldTally(const BridgeSettings& settings, const HeldTally& tally) {
  RemoveRecord(settings, tally.name, ".UPT");
  RemoveRecord(settings, tally.name, ".UPQ");
  int err = WriteWhole(RecordPath(settings, tally.name, ".UPQ"),
                       RecordPath(settings, tally.name, ".UQT"), tally.Line() + "\r\n");
  if (err != 0) {
    LogLine(Who(tally.node) + "cannot record " + tally.name + ".UPQ in WORK: " + strerror(err) +
            "; the held log is finished at the node's next session with uploads");
    return false;
  }
  // The converter's progress record, its room taken now (all zeros: no run
  // started yet), so that a disk that fills while the run waits for its
  // files does not stop it before its first line.
  const std::string progress = RecordPath(settings, tally.name, ".UPT");
  err = WriteWhole(progress, RecordPath(settings, tally.name, ".UTT"),
                   std::string(kTallyStepOffset + kTallyStepSize, '\0'));
  if (err == 0) err = SyncDirectoryOf(progress);
  if (err != 0)
    LogLine(Who(tally.node) + "cannot make room for " + tally.name +
            ".UPT in WORK: " + strerror(err) + "; the run makes it itself");
  return true;
}

void RecordUnknownHeldLogs(const BridgeSettings& settings, const HeldTally& tally) {
  // The directory as the request names it, its separator kept for the names in it.
  std::string dir_dos = tally.base_dos.substr(0, tally.base_dos.size() - tally.name.size());
  std::string bare = dir_dos;
  if (bare.size() > 1 && (bare.back() == '\\' || bare.back() == '/') &&
      bare[bare.size() - 2] != ':')
    bare.pop_back();
  std::string dir = HostOf(bare.empty() ? "." : bare);
  if (dir.empty()) return;
  std::vector<std::string> names, lone;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      auto held = HeldNameOf(entry->d_name, ".LOG");
      if (held && held->first == tally.node && held->second != tally.name)
        names.push_back(held->second);
      for (const char* beside : {".WHO", ".TXT"}) {
        auto note = HeldNameOf(entry->d_name, beside);
        if (note && note->first == tally.node && note->second != tally.name)
          lone.push_back(entry->d_name);
      }
    }
    closedir(d);
  }
  // A note or snapshot whose log is gone was left by a finished tally (the
  // helper noting a code it could not know was the end): it goes.
  for (const std::string& file : lone) {
    std::string stem = Upper(file).substr(0, file.size() - 4);
    if (std::find(names.begin(), names.end(), stem) == names.end() &&
        FindIgnoringCase(settings.work_dir, stem + ".UPQ").empty())
      unlink((dir + "/" + file).c_str());
  }
  for (const std::string& name : names) {
    if (!FindIgnoringCase(settings.work_dir, name + ".UPQ").empty()) continue;
    HeldTally other = tally;
    other.name = name;
    other.base_dos = dir_dos + name;
    other.request.arguments[0] = other.LogDos();
    other.progress_dos = settings.sfpath + "\\WORK\\" + name + ".UPT";
    if (RecordNewHeldTally(settings, other))
      LogLine(Who(tally.node) + other.LogDos() + " was held without reaching a bridge: recorded, " +
              "to be finished now");
  }
}

HeldState StateOf(const HeldTally& tally) {
  if (SizeOf(HostOf(tally.LogDos())) < kLogRecordBytes) return HeldState::kEmpty;
  if (SizeOf(HostOf(tally.WhosOnDos())) < kWholeWhosOnBytes) return HeldState::kNoCaller;
  return HeldState::kReady;
}

bool RetakeWhosOn(const BridgeSettings& settings, const HeldTally& tally) {
  std::string live = FindIgnoringCase(settings.work_dir, "SFWHOSON.DAT");
  int fd = live.empty() ? -1 : OpenRegularFile(live, O_RDONLY);
  if (fd < 0) return false;
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  close(fd);
  if (bytes.size() < static_cast<size_t>(kWholeWhosOnBytes)) return false;
  std::string who = HostOf(tally.WhosOnDos());
  if (who.empty()) return false;
  int err = WriteWhole(who, who + ".new", bytes);
  LogLine(Who(tally.node) + tally.WhosOnDos() +
          (err == 0 ? " was not whole: taken again from SFWHOSON.DAT while its session's caller "
                      "is still named there"
                    : std::string(" is not whole and cannot be taken again: ") + strerror(err)));
  return err == 0;
}

void RemoveHeldFiles(const HeldTally& tally) {
  for (const std::string& dos : {tally.LogDos(), tally.WhosOnDos(), tally.NoteDos()}) {
    std::string host = HostOf(dos);
    if (!host.empty()) unlink(host.c_str());
  }
  // The log's removal on the disk before its records can go: a log that
  // outlived its progress record would be tallied again from the start.
  const std::string log = HostOf(tally.LogDos());
  if (!log.empty()) SyncDirectoryOf(log);
}

void RemoveHeldRecords(const BridgeSettings& settings, const HeldTally& tally) {
  RemoveRecord(settings, tally.name, ".UPT");
  RemoveRecord(settings, tally.name, ".UPQ");
}

void RemoveHeldTally(const BridgeSettings& settings, const HeldTally& tally) {
  RemoveHeldFiles(tally);
  RemoveHeldRecords(settings, tally);
}

void NoteHeldTally(const HeldTally& tally, const std::string& note) {
  std::string host = HostOf(tally.NoteDos());
  if (host.empty()) return;
  int fd = OpenRegularFile(host, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  if (fd < 0) return;
  std::string bytes = note + "\r\n";
  WriteAll(fd, bytes.data(), bytes.size());
  close(fd);
}
