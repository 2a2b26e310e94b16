// Scratch files for the fuzz targets: one directory per process (in
// /dev/shm when there is one, so runs stay off the disk), files rewritten
// whole for every input.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& FuzzDirectory() {
  // Never destroyed, so the exit handler below can still read it.
  static const std::string& dir = *new std::string([] {
    std::string pattern =
        access("/dev/shm", W_OK) == 0 ? "/dev/shm/uptally-fuzz-XXXXXX" : "/tmp/uptally-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    // Gone again when the process exits, so runs leave nothing behind.
    std::atexit([] { std::filesystem::remove_all(FuzzDirectory()); });
    return pattern;
  }());
  return dir;
}

inline std::string FuzzFile(const char* name) { return FuzzDirectory() + "/" + name; }

inline void WriteWhole(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file || (size && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0)
    std::abort();
}

inline std::string ReadWhole(const std::string& path) {
  std::string bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) std::abort();
  char chunk[4096];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, n);
  std::fclose(file);
  return bytes;
}

// A broken property: stop where the fuzzer (or the replay) sees it.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)
