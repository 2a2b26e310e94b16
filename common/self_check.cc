#include "common/self_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/coding.h"
#include "common/io.h"

namespace {

// The note itself, as the linker places it in the program. ELF notes are in
// the machine's byte order; the reader below accepts only little-endian files.
struct SealNote {
  uint32_t name_size;
  uint32_t descriptor_size;
  uint32_t type;
  char name[8];
  uint8_t descriptor[8];
};
static_assert(sizeof(SealNote) == 28);

[[gnu::used, gnu::section(".note.upseal"), gnu::aligned(4)]] const SealNote kProgramSeal = {
    7, 8, 1, "UPSEAL", {}};

constexpr char kSealName[8] = "UPSEAL";
constexpr uint32_t kSealType = 1;
constexpr size_t kDescriptorSize = 8;
constexpr uint32_t kSealedMark = 1;

// The ELF64 header and program header fields read here, by file offset.
constexpr size_t kElfHeaderSize = 64;
constexpr size_t kProgramHeaderSize = 56;
constexpr uint32_t kLoadSegment = 1;  // PT_LOAD
constexpr uint32_t kNoteSegment = 4;  // PT_NOTE
constexpr uint64_t kLargestNoteSegment = 1 << 16;

// The CRC-32 tables for eight bytes at a time: entries[0] is the usual
// byte table, entries[k] the same byte's effect k bytes further back.  A
// program's check reads a few hundred kilobytes at every start.
struct Crc32Table {
  uint32_t entries[8][256];
  constexpr Crc32Table() : entries() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[0][i] = c;
    }
    for (uint32_t i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k)
        entries[k][i] = (entries[k - 1][i] >> 8) ^ entries[0][entries[k - 1][i] & 0xFF];
  }
};
constexpr Crc32Table kCrcTable;

struct Range {
  uint64_t offset;
  uint64_t size;
};

// Where the seal sits and what it covers, from the ELF headers.
struct SealLayout {
  std::vector<Range> loaded;  // the PT_LOAD segments' file bytes
  uint64_t descriptor_at = 0;
  bool has_seal = false;
};

// Why reading the layout or the sealed bytes stopped.
enum class Outcome { kOk, kMalformed, kReadError };

// Reads exactly `size` bytes at `offset`; a file that ends first is malformed.
Outcome ReadAt(int fd, uint8_t* buffer, size_t size, uint64_t offset) {
  IoResult read = ReadAllAt(fd, buffer, size, offset);
  if (read.done == size) return Outcome::kOk;
  return read.error ? Outcome::kReadError : Outcome::kMalformed;
}

uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Looks through one PT_NOTE segment's notes for the seal.
void FindSealNote(const std::vector<uint8_t>& notes, uint64_t segment_offset, uint64_t alignment,
                  SealLayout* layout) {
  uint64_t at = 0;
  while (at + 12 <= notes.size()) {
    uint32_t name_size = DecodeFixed32(&notes[at]);
    uint32_t descriptor_size = DecodeFixed32(&notes[at + 4]);
    uint32_t type = DecodeFixed32(&notes[at + 8]);
    uint64_t name_at = at + 12;
    uint64_t descriptor_at = name_at + AlignUp(name_size, alignment);
    uint64_t next = descriptor_at + AlignUp(descriptor_size, alignment);
    if (next > notes.size()) return;
    if (name_size == sizeof kSealName - 1 && type == kSealType &&
        descriptor_size == kDescriptorSize &&
        std::memcmp(&notes[name_at], kSealName, name_size) == 0) {
      layout->descriptor_at = segment_offset + descriptor_at;
      layout->has_seal = true;
      return;
    }
    at = next;
  }
}

Outcome ReadLayout(int fd, SealLayout* layout) {
  uint8_t header[kElfHeaderSize];
  if (Outcome read = ReadAt(fd, header, sizeof header, 0); read != Outcome::kOk) return read;
  constexpr uint8_t kElf64LittleEndian[6] = {0x7F, 'E', 'L', 'F', 2, 1};
  if (std::memcmp(header, kElf64LittleEndian, sizeof kElf64LittleEndian) != 0)
    return Outcome::kMalformed;
  uint64_t table_at = DecodeFixed64(header + 32);
  uint16_t entry_size = DecodeFixed16(header + 54);
  uint16_t count = DecodeFixed16(header + 56);
  if (entry_size != kProgramHeaderSize || count == 0 || count == 0xFFFF) return Outcome::kMalformed;

  std::vector<uint8_t> table(size_t{count} * kProgramHeaderSize);
  if (Outcome read = ReadAt(fd, table.data(), table.size(), table_at); read != Outcome::kOk)
    return read;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = &table[i * kProgramHeaderSize];
    uint32_t type = DecodeFixed32(entry);
    uint64_t offset = DecodeFixed64(entry + 8);
    uint64_t file_size = DecodeFixed64(entry + 32);
    uint64_t alignment = DecodeFixed64(entry + 48) == 8 ? 8 : 4;
    if (type == kLoadSegment) {
      layout->loaded.push_back({offset, file_size});
    } else if (type == kNoteSegment && !layout->has_seal) {
      if (file_size > kLargestNoteSegment) return Outcome::kMalformed;
      std::vector<uint8_t> notes(file_size);
      if (Outcome read = ReadAt(fd, notes.data(), notes.size(), offset); read != Outcome::kOk)
        return read;
      FindSealNote(notes, offset, alignment, layout);
    }
  }
  return Outcome::kOk;
}

// The CRC-32 of the loaded bytes, the unsealed ones counted as zeros.
Outcome CrcOfLoadedBytes(int fd, const SealLayout& layout, uint32_t* crc) {
  const Range blanks[] = {{layout.descriptor_at, kDescriptorSize}, {40, 8}, {60, 4}};
  std::vector<uint8_t> block(1 << 16);
  uint32_t value = 0;
  for (const Range& segment : layout.loaded) {
    for (uint64_t done = 0; done < segment.size;) {
      uint64_t at = segment.offset + done;
      size_t want = static_cast<size_t>(std::min<uint64_t>(segment.size - done, block.size()));
      if (Outcome read = ReadAt(fd, block.data(), want, at); read != Outcome::kOk) return read;
      for (const Range& blank : blanks) {
        uint64_t from = std::max(blank.offset, at);
        uint64_t to = std::min(blank.offset + blank.size, at + want);
        if (from < to) std::memset(&block[from - at], 0, to - from);
      }
      value = Crc32(value, block.data(), want);
      done += want;
    }
  }
  *crc = value;
  return Outcome::kOk;
}

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
  const auto& t = kCrcTable.entries;
  crc = ~crc;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint32_t low = crc ^ DecodeFixed32(data + i);
    uint32_t high = DecodeFixed32(data + i + 4);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  for (; i < size; ++i) crc = t[0][(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

bool SealFile(const std::string& path, std::string* error) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  SealLayout layout;
  uint32_t crc = 0;
  Outcome outcome = ReadLayout(fd, &layout);
  if (outcome == Outcome::kOk && !layout.has_seal) {
    *error = path +
             " has no seal note (a 64-bit little-endian ELF program linked with the "
             "common library is needed)";
  } else if (outcome == Outcome::kOk) {
    outcome = CrcOfLoadedBytes(fd, layout, &crc);
  }
  bool ok = outcome == Outcome::kOk && layout.has_seal;
  if (ok) {
    uint8_t descriptor[kDescriptorSize];
    EncodeFixed32(descriptor, crc);
    EncodeFixed32(descriptor + 4, kSealedMark);
    ok = WriteAllAt(fd, descriptor, sizeof descriptor, layout.descriptor_at).done ==
         sizeof descriptor;
    if (!ok) *error = "cannot seal " + path + ": " + std::strerror(errno);
  } else if (outcome == Outcome::kMalformed) {
    *error = path + " is not a 64-bit little-endian ELF program";
  } else if (outcome == Outcome::kReadError) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
  }
  return close(fd) == 0 && ok;
}

SealCheck CheckFileSeal(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SealCheck::kUnreadable;
  SealLayout layout;
  uint8_t descriptor[kDescriptorSize];
  uint32_t actual = 0;
  Outcome outcome = ReadLayout(fd, &layout);
  if (outcome == Outcome::kOk && !layout.has_seal) outcome = Outcome::kMalformed;
  if (outcome == Outcome::kOk)
    outcome = ReadAt(fd, descriptor, sizeof descriptor, layout.descriptor_at);
  if (outcome == Outcome::kOk) outcome = CrcOfLoadedBytes(fd, layout, &actual);
  close(fd);
  if (outcome == Outcome::kReadError) return SealCheck::kUnreadable;
  bool intact = outcome == Outcome::kOk && DecodeFixed32(descriptor + 4) == kSealedMark &&
                DecodeFixed32(descriptor) == actual;
  return intact ? SealCheck::kIntact : SealCheck::kDamaged;
}

SealCheck CheckProgramFile() {
  // Once per process: what it loaded does not change while it runs, and a
  // driver run again in one process (the power-cut tests) need not read it
  // all again.
  static const SealCheck check = CheckFileSeal("/proc/self/exe");
  return check;
}
