// A small host file read whole: the bridge's looks at a helper batch, a
// snapshot of who is on, a record file for the status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FileBytes {
  std::string bytes;  // up to where the file ended or a read failed
  int error = 0;      // errno when it could not be opened
};
// The regular file `host_path`, at most its first `most` bytes.
FileBytes ReadWholeFile(const std::string& host_path, size_t most = SIZE_MAX);
