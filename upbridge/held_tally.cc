#include "upbridge/held_tally.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "common/dos_path.h"
#include "common/text_value.h"
#include "upbridge/request.h"

namespace {

constexpr off_t kWhosOnSize = 6;  // one record of SFWHOSON.DAT: uptally reads no less

std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char buffer[kRequestReadBytes];
  in.read(buffer, sizeof buffer);
  return std::string(buffer, static_cast<size_t>(in.gcount()));
}

// The names in `dir` (host) that HeldNode finds with `extension`.
std::map<std::string, std::string> HeldNamesIn(const std::string& dir, std::string_view extension) {
  std::map<std::string, std::string> names;  // stem -> name as found
  DIR* listing = opendir(dir.c_str());
  if (!listing) return names;
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (HeldNode(name, extension) > 0)
      names.emplace(UpperCase(name.substr(0, name.find('.'))), name);
  }
  closedir(listing);
  return names;
}

// The held files beside `held.log_dos`: the snapshot and the note.
void ReadHeldFiles(HeldTally& held) {
  std::string dos_stem = held.log_dos.substr(0, held.log_dos.size() - 4);
  held.who_host = HostPath(dos_stem + ".WHO").value_or("");
  struct stat st;
  if (stat(held.who_host.c_str(), &st) != 0) {
    held.who_said = "there is no " + held.stem + ".WHO";
  } else if (st.st_size < kWhosOnSize) {
    held.who_said = held.stem + ".WHO is " + std::to_string(st.st_size) +
                    " bytes, shorter than one record: the disk was full when it was held";
  } else {
    std::string who = ReadSmallFile(held.who_host);
    if (who.size() >= 2)
      held.caller =
          static_cast<int16_t>(static_cast<uint8_t>(who[0]) | static_cast<uint8_t>(who[1]) << 8);
    else
      held.who_said = held.stem + ".WHO cannot be read";
  }
  std::string note = ReadSmallFile(HostPath(dos_stem + ".TXT").value_or(""));
  std::string upper = UpperCase(note);
  size_t code = upper.find("CODE ");
  if (code != std::string::npos && code + 5 < upper.size() && upper[code + 5] >= '0' &&
      upper[code + 5] <= '9') {
    held.code = std::atoi(upper.c_str() + code + 5);
    held.outcome = "not tallied, code " + std::to_string(*held.code);
  } else if (upper.find("HELD WHEN ITS TALLY STARTED") != std::string::npos) {
    held.outcome = "its tally started, and no end of it was seen";
  } else if (note.empty()) {
    held.outcome = "no " + held.stem + ".TXT beside it";
  } else {
    held.outcome = held.stem + ".TXT says something else";
  }
}

}  // namespace

TallyProgress ReadTallyProgress(const std::string& host_path) {
  // The record's layout is the converter's; until it is read here, its
  // being there says that a run through the bridge began.
  struct stat st;
  if (stat(host_path.c_str(), &st) != 0) return {};
  return {TallyProgress::kUnderWay, "a run of it began (its progress record is in WORK)"};
}

int HeldNode(std::string_view name, std::string_view extension) {
  std::string upper = UpperCase(name);
  size_t underscore = upper.find('_');
  if (upper.size() < 2 || upper[0] != 'H' || underscore == std::string::npos || underscore < 2 ||
      underscore > 5 || upper[1] == '0' ||
      upper.substr(underscore + 3) != "." + UpperCase(extension))
    return 0;
  int node = 0;
  for (size_t i = 1; i < underscore; ++i) {
    if (upper[i] < '0' || upper[i] > '9') return 0;
    node = node * 10 + (upper[i] - '0');
  }
  for (size_t i = underscore + 1; i < underscore + 3; ++i)
    if (upper[i] < '0' || upper[i] > '9') return 0;
  return node;
}

std::vector<HeldTally> FindHeldTallies(const std::string& work_dir) {
  std::vector<HeldTally> found;
  std::map<std::string, std::string> progress = HeldNamesIn(work_dir, "UPT");
  std::set<std::string> known;                  // stems with a record
  std::map<std::string, std::string> log_dirs;  // host dir -> its DOS name
  for (const auto& [stem, name] : HeldNamesIn(work_dir, "UPQ")) {
    HeldTally held;
    held.node = HeldNode(name, "UPQ");
    held.stem = stem;
    held.record_name = name;
    known.insert(stem);
    Request request = ParseRequest(ReadSmallFile(work_dir + "/" + name));
    if (request.state != RequestState::kRun || request.program != "uptally" ||
        request.arguments.empty() ||
        HeldNode(request.arguments[0].substr(request.arguments[0].find_last_of("\\/:") + 1),
                 "LOG") == 0) {
      held.unreadable = "its record " + name + " in WORK names no held log";
      found.push_back(held);
      continue;
    }
    held.log_dos = request.arguments[0];
    held.log_host = HostPath(held.log_dos);
    if (held.log_host) {
      ReadHeldFiles(held);
      size_t slash = held.log_host->rfind('/');
      size_t separator = held.log_dos.find_last_of("\\/:");
      log_dirs.emplace(held.log_host->substr(0, slash == std::string::npos ? 0 : slash),
                       held.log_dos.substr(0, separator + (held.log_dos[separator] == ':')));
    }
    if (auto it = progress.find(stem); it != progress.end())
      held.progress = ReadTallyProgress(work_dir + "/" + it->second);
    found.push_back(held);
  }
  // Held logs beside those that the bridge has no record of yet.
  for (const auto& [host_dir, dos_dir] : log_dirs) {
    for (const auto& [stem, name] : HeldNamesIn(host_dir, "LOG")) {
      if (known.count(stem)) continue;
      HeldTally held;
      held.node = HeldNode(name, "LOG");
      held.stem = stem;
      held.log_dos = dos_dir + (dos_dir.back() == ':' ? "" : "\\") + UpperCase(name);
      held.log_host = host_dir + "/" + name;
      ReadHeldFiles(held);
      found.push_back(held);
    }
  }
  std::sort(found.begin(), found.end(), [](const HeldTally& a, const HeldTally& b) {
    return std::tie(a.node, a.stem) < std::tie(b.node, b.stem);
  });
  return found;
}
