// DOS names onto the host's file system, and files opened by those names.
// Both separators work; a drive prefix "X:" stands for the directory in
// the environment variable DOSDRIVE_X; a path component that does not
// exist as written is matched ignoring the case of a-z, so an upper-cased
// name still finds the file.
#pragma once

#include <sys/types.h>

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "common/io.h"

// The drive `dos_name` names, upper-cased: a letter and a colon before
// anything else ("c:X" is C).  Anything else before a colon (`\:\X`, "1:")
// names no drive, and the name is taken as it stands.
std::optional<char> DriveOf(std::string_view dos_name);

// The file `name` of the host directory `dir`: the one join of a host
// directory and a name in it.
std::string HostFileIn(std::string_view dir, std::string_view name);

// The host path for `dos_name`, or nothing when its drive is not mapped.
// Components that match no entry are kept as given, so a file created
// under the result takes its name as written.
std::optional<std::string> HostPath(std::string_view dos_name);

// Opens `dos_name` on the host with `flags` (and mode 0666 when creating).
// Returns the descriptor, or -1; opened as io.h's OpenRegularFile opens.
int OpenHostFile(std::string_view dos_name, int flags);
// The same, for `file` to hold under `dos_name` (what it held is closed
// first); true when it opened.  `created`: the open made the file, whose
// name `file` then owes a sync of its directory.
bool OpenHostFile(std::string_view dos_name, int flags, FileHandle& file, bool created = false);
// OpenHostFile with O_CREAT added to `flags`, for `file`: a file that was
// not there before the open counts as created by it.
bool CreateHostFile(std::string_view dos_name, int flags, FileHandle& file);

// A file on the host, told apart from others by device and inode, so that
// two names (or a name and an open file) can be found to be one file.
struct HostFileId {
  dev_t device;
  ino_t inode;
  auto operator<=>(const HostFileId&) const = default;
};
// The file `st` describes.
HostFileId HostFileIdOf(const struct stat& st);
// The file `dos_name` names, or nothing when it does not exist.
std::optional<HostFileId> HostFileIdOf(std::string_view dos_name);
// The file open on `fd`, or nothing when it is not open.
std::optional<HostFileId> HostFileIdOf(int fd);

// Whether two DOS names stand for one file, also one not made yet: where
// both exist, the same device and inode; where neither does, the same
// place once `.`, `..` and symbolic links on the way are resolved, a-z
// case aside in the part not yet there (a file made under one name is
// found by the other).  A name that exists and one that does not are two
// files.
bool SameHostFile(std::string_view a, std::string_view b);
