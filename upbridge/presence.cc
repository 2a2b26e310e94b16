#include "upbridge/presence.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/dos_path.h"
#include "common/io.h"
#include "upbridge/protocol_files.h"
#include "upbridge/run_log.h"

bool Presence::Take(const std::string& work_dir) {
  path_ = PresencePath(work_dir);
  const std::string& path = path_;
  // Another bridge on the same board holds the lock.  A file left by a
  // killed bridge is unlocked and is taken over.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      LogLine("cannot create " + path + ": " + strerror(errno));
      return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      LogLine(errno == EWOULDBLOCK ? "another upbridge already serves this board (" + path + ")"
                                   : "cannot lock " + path + ": " + strerror(errno));
      close(fd);
      return false;
    }
    // The lock must be on the file that the name stands for now, not on
    // one that a bridge stopping at this moment has just removed.
    struct stat held, named;
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 &&
        HostFileIdOf(held) == HostFileIdOf(named)) {
      // The name is what the batch looks for; its contents are for people.
      std::string pid = std::to_string(getpid()) + "\r\n";
      if (Truncate(fd, 0) == 0) WriteAllAt(fd, pid.data(), pid.size(), 0);
      fd_ = fd;
      return true;
    }
    close(fd);
  }
  LogLine("cannot take " + path + ": it keeps changing");
  return false;
}

void Presence::Drop() {
  if (fd_ < 0) return;
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}
