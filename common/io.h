// Whole reads and writes on a file descriptor.  A call cut short by a
// signal or a partial transfer goes on where it stopped, so a caller only
// has to decide what it means when the transfer still ends short.
#pragma once

#include <cstddef>
#include <cstdint>

struct IoResult {
  size_t done = 0;  // bytes transferred
  // The errno of the call that failed, or 0 when a call transferred
  // nothing: the end of the file for a read, no room for a write.
  int error = 0;
};

// `size` bytes at the descriptor's current position, which moves on.
IoResult WriteAll(int fd, const void* data, size_t size);
// `size` bytes at `offset`; the descriptor's position is not used.
IoResult WriteAllAt(int fd, const void* data, size_t size, uint64_t offset);
IoResult ReadAllAt(int fd, void* data, size_t size, uint64_t offset);
