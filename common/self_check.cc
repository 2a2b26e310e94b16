#include "common/self_check.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/coding.h"

namespace {

constexpr char kSealMagic[8] = {'U', 'P', 'S', 'E', 'A', 'L', '0', '1'};

struct Crc32Table {
  uint32_t entries[256];
  constexpr Crc32Table() : entries() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[i] = c;
    }
  }
};
constexpr Crc32Table kCrcTable;

// CRC-32 of the first `length` bytes of `fd`, read in blocks.
bool CrcOfPrefix(int fd, off_t length, uint32_t* crc) {
  std::vector<uint8_t> block(1 << 16);
  uint32_t value = 0;
  off_t done = 0;
  while (done < length) {
    size_t want = static_cast<size_t>(std::min<off_t>(length - done, static_cast<off_t>(block.size())));
    ssize_t n = pread(fd, block.data(), want, done);
    if (n <= 0) return false;
    value = Crc32(value, block.data(), static_cast<size_t>(n));
    done += n;
  }
  *crc = value;
  return true;
}

// Reads the trailer; the sealed length is the file's size less the trailer.
bool ReadTrailer(int fd, off_t* sealed_length, uint32_t* crc) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(kSealSize)) return false;
  uint8_t trailer[kSealSize];
  off_t at = st.st_size - static_cast<off_t>(kSealSize);
  if (pread(fd, trailer, kSealSize, at) != static_cast<ssize_t>(kSealSize)) return false;
  if (std::memcmp(trailer, kSealMagic, sizeof kSealMagic) != 0) return false;
  *sealed_length = at;
  *crc = DecodeFixed32(trailer + 8);
  return true;
}

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = kCrcTable.entries[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool SealFile(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  off_t length;
  uint32_t crc;
  if (!ReadTrailer(fd, &length, &crc)) {
    struct stat st;
    fstat(fd, &st);
    length = st.st_size;
  }
  bool ok = CrcOfPrefix(fd, length, &crc);
  uint8_t trailer[kSealSize] = {};
  std::memcpy(trailer, kSealMagic, sizeof kSealMagic);
  EncodeFixed32(trailer + 8, crc);
  ok = ok && pwrite(fd, trailer, kSealSize, length) == static_cast<ssize_t>(kSealSize) &&
       ftruncate(fd, length + static_cast<off_t>(kSealSize)) == 0;
  if (!ok) *error = "cannot seal " + path + ": " + std::strerror(errno);
  return close(fd) == 0 && ok;
}

SealCheck CheckFileSeal(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SealCheck::kUnreadable;
  off_t length;
  uint32_t stored, actual;
  SealCheck result = SealCheck::kDamaged;
  if (ReadTrailer(fd, &length, &stored)) {
    if (!CrcOfPrefix(fd, length, &actual))
      result = SealCheck::kUnreadable;
    else if (actual == stored)
      result = SealCheck::kIntact;
  }
  close(fd);
  return result;
}

SealCheck CheckProgramFile() { return CheckFileSeal("/proc/self/exe"); }
