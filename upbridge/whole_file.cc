/*
 * Reads a regular file from its start in blocks, taking the count of bytes gathered so far as the
 * next offset.
 */
#include "upbridge/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/io.h"

FileBytes ReadWholeFile(const std::string& host_path, size_t most) {
  FileBytes file;
  int fd = OpenRegularFile(host_path, O_RDONLY);
  if (fd < 0) {
    file.error = errno;
    return file;
  }
  char buffer[4096];
  for (IoResult read; file.bytes.size() < most &&
                      (read = ReadAllAt(fd, buffer, sizeof buffer, file.bytes.size())).done > 0;)
    file.bytes.append(buffer, read.done);
  close(fd);
  // The last block can pass the limit: with `most` at 32, a 100-byte file arrives whole and loses
  // 68 bytes here.
  if (file.bytes.size() > most) file.bytes.resize(most);
  return file;
}
