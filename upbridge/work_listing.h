// One look at the board's WORK directory: the protocol's files found
// there, by node, each with what a claim needs to know of it.
#pragma once

#include <sys/types.h>

#include <array>
#include <compare>
#include <map>
#include <string>
#include <vector>

#include "common/dos_path.h"
#include "upbridge/protocol_files.h"

// A file told apart from one that took its name later (a new request of
// the node, perhaps on the inode of one gone): the file and the time of
// its last change of name.
struct FileIdentity {
  HostFileId file{};
  time_t changed_seconds = 0;
  long changed_nanoseconds = 0;
  auto operator<=>(const FileIdentity&) const = default;
};

struct FoundFile {
  std::string name;  // as found, in its letter case
  bool regular = true;
  FileIdentity identity;
};

struct NodeFiles {
  std::array<std::vector<FoundFile>, 4> by_kind;  // indexed by FileKind
  const std::vector<FoundFile>& Of(FileKind kind) const {
    return by_kind[static_cast<size_t>(kind)];
  }
};

struct WorkListing {
  int error = 0;  // errno when WORK could not be read; nothing else is set
  HostFileId directory{};
  std::map<int, NodeFiles> nodes;
  std::vector<std::string> bad_node_names;  // UPBR<x>.REQ etc. with x not 1 to 9999
};
WorkListing ListWork(const std::string& work_dir);
