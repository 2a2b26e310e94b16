/*
 * Reads a directory once and sorts the entries whose names fit the protocol by node and kind,
 * keeping names with a bad node number apart.
 */
#include "upbridge/work_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

WorkListing ListWork(const std::string& work_dir) {
  WorkListing listing;
  DIR* dir = opendir(work_dir.c_str());
  struct stat st;
  if (!dir || fstat(dirfd(dir), &st) != 0) {
    // Saved before closedir, which may change errno.
    listing.error = errno;
    if (dir) closedir(dir);
    return listing;
  }
  listing.directory = HostFileIdOf(st);
  while (dirent* entry = readdir(dir)) {
    ProtocolName parsed = ParseProtocolName(entry->d_name);
    if (parsed.match == ProtocolName::kBadNode) listing.bad_node_names.push_back(entry->d_name);
    if (parsed.match != ProtocolName::kOurs) continue;
    // Gone between the listing and the look: not there.
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    FoundFile file;
    file.name = entry->d_name;
    // The look does not follow links, so a symbolic link counts as not regular even when it points
    // to a file.
    file.regular = S_ISREG(st.st_mode);
    file.identity = {HostFileIdOf(st), st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    listing.nodes[parsed.node].by_kind[static_cast<size_t>(parsed.kind)].push_back(file);
  }
  closedir(dir);
  return listing;
}
