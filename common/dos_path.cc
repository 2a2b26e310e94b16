/*
 * Resolves DOS names to host paths, opens files by them and tells whether two names mean one file.
 * HostPath does the resolving, component by component against the disk, and the opens and identity
 * checks that take a DOS name go through it. SameHostFile compares device and inode when it can,
 * and falls back on PlaceOf for names that do not exist yet. Results reflect the disk at the
 * moment of the call, so the same name can resolve differently once a file is made.
 */
#include "common/dos_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/io.h"
#include "common/text_value.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return UpperCaseLetter(x) == UpperCaseLetter(y); });
}

bool Exists(const std::string& path) {
  // lstat does not follow links, so a dangling link still counts as an entry and keeps its name as
  // written.
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The entry of `directory` that `name` stands for: itself when it exists,
// else the first entry in byte order equal to it ignoring case.
std::string MatchComponent(const std::string& directory, const std::string& name) {
  if (name.empty() || name == "." || name == "..") return name;
  std::string prefix = directory.empty() ? "" : (directory == "/" ? "/" : directory + "/");
  if (Exists(prefix + name)) return name;
  DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
  if (!dir) return name;
  std::vector<std::string> matches;
  while (dirent* entry = readdir(dir))
    if (SameIgnoringCase(entry->d_name, name)) matches.emplace_back(entry->d_name);
  closedir(dir);
  if (matches.empty()) return name;
  // Taking the smallest makes the choice independent of readdir's order: README wins over Readme.
  return *std::min_element(matches.begin(), matches.end());
}

// A host path that is not there (yet), told by where it would be: the
// real path of its deepest directory that exists, and the names after it.
struct PlaceOnHost {
  std::string existing;
  std::string rest;
};

// Strips names off the end until realpath succeeds, then replays them outward in. With only /a/b
// on disk, /a/b/New/x.txt gives existing "/a/b" and rest "/New/x.txt".
std::optional<PlaceOnHost> PlaceOf(const std::string& host_path) {
  std::string head = host_path;
  std::vector<std::string> tail;  // innermost first
  for (;;) {
    if (char* real = realpath(head.c_str(), nullptr)) {
      PlaceOnHost place{real, ""};
      free(real);
      std::vector<std::string> names;
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) {
        if (it->empty() || *it == ".") continue;
        // A ".." first cancels a name not on disk, and only then climbs the real directory: from
        // /a/b, new/../../c ends as "/a" and "/c". The resize keeps at least the root slash.
        if (*it != "..") {
          names.push_back(*it);
        } else if (!names.empty()) {
          names.pop_back();
        } else if (size_t slash = place.existing.rfind('/'); slash != std::string::npos) {
          place.existing.resize(std::max<size_t>(slash, 1));
        }
      }
      for (const std::string& name : names) place.rest = HostFileIn(place.rest, name);
      return place;
    }
    // Nothing is left to strip here, so this ends the loop.
    if (head == "." || head == "/") return std::nullopt;
    size_t slash = head.rfind('/');
    tail.push_back(slash == std::string::npos ? head : head.substr(slash + 1));
    head = slash == std::string::npos ? "." : (slash == 0 ? "/" : head.substr(0, slash));
  }
}

}  // namespace

std::optional<char> DriveOf(std::string_view dos_name) {
  if (dos_name.size() < 2 || dos_name[1] != ':') return std::nullopt;
  char letter = UpperCaseLetter(dos_name[0]);
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  return letter;
}

std::optional<std::string> HostPath(std::string_view dos_name) {
  std::string result;
  std::string_view rest = dos_name;
  if (std::optional<char> drive = DriveOf(rest)) {
    const char* root = std::getenv((std::string("DOSDRIVE_") + *drive).c_str());
    if (!root || !*root) return std::nullopt;
    // Trailing slashes go, but a root of "/" stays. With /dos as the root, "C:X" and "C:\X" both
    // become /dos/X.
    result = root;
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    rest.remove_prefix(2);
  } else if (!rest.empty() && IsSeparator(rest[0])) {
    result = "/";
  }
  // Walk the components, matching each against what is on disk.
  size_t start = 0;
  while (start < rest.size() && IsSeparator(rest[start])) ++start;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::string component(rest.substr(start, end - start));
    // A trailing separator leaves an empty last component, which is dropped; empty ones in the
    // middle add no second slash.
    if (end == rest.size() && component.empty()) break;
    // Matching against the path built so far means each later component is looked up in the
    // directory actually found, not the one typed.
    component = MatchComponent(result, component);
    if (!result.empty() && result.back() != '/') result += '/';
    result += component;
    start = end + 1;
  }
  return result;
}

int OpenHostFile(std::string_view dos_name, int flags) {
  std::optional<std::string> host = HostPath(dos_name);
  return host ? OpenRegularFile(*host, flags) : -1;
}

HostFileId HostFileIdOf(const struct stat& st) { return {st.st_dev, st.st_ino}; }

bool OpenHostFile(std::string_view dos_name, int flags, FileHandle& file, bool created) {
  file.Close();
  const int fd = OpenHostFile(dos_name, flags);
  file.Hold(fd, dos_name, fd >= 0 && created ? HostPath(dos_name).value_or("") : "");
  return fd >= 0;
}

bool CreateHostFile(std::string_view dos_name, int flags, FileHandle& file) {
  // Must come before the open, since O_CREAT would make the file exist either way.
  const bool existed = HostFileIdOf(dos_name).has_value();
  return OpenHostFile(dos_name, flags | O_CREAT, file, /*created=*/!existed);
}

std::optional<HostFileId> HostFileIdOf(std::string_view dos_name) {
  std::optional<std::string> host = HostPath(dos_name);
  struct stat st;
  // stat follows links, so a link and its target get the same identity.
  if (!host || stat(host->c_str(), &st) != 0) return std::nullopt;
  return HostFileIdOf(st);
}

std::optional<HostFileId> HostFileIdOf(int fd) {
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) return std::nullopt;
  return HostFileIdOf(st);
}

bool SameHostFile(std::string_view a, std::string_view b) {
  std::optional<HostFileId> id_a = HostFileIdOf(a), id_b = HostFileIdOf(b);
  // If just one name exists, the empty optional differs from the filled one and the answer is
  // false.
  if (id_a || id_b) return id_a == id_b;
  std::optional<std::string> host_a = HostPath(a), host_b = HostPath(b);
  // A name on an unmapped drive matches nothing, not even itself.
  if (!host_a || !host_b) return false;
  std::optional<PlaceOnHost> place_a = PlaceOf(*host_a), place_b = PlaceOf(*host_b);
  // The existing part is compared exactly because realpath has already settled its spelling; only
  // names still to be made ignore case.
  return place_a && place_b && place_a->existing == place_b->existing &&
         SameIgnoringCase(place_a->rest, place_b->rest);
}

// An empty dir gives "/name", which PlaceOf relies on to start its rest.
std::string HostFileIn(std::string_view dir, std::string_view name) {
  std::string path;
  path.reserve(dir.size() + 1 + name.size());
  return path.append(dir).append("/").append(name);
}
