// The integrity seal: each program carries a CRC-32 of the bytes the system
// loads from its file, filled in after the link (tools/seal), and checks it
// at start-up, so a damaged or altered program refuses to touch the board's
// files.
//
// Only what stripping keeps is sealed, so that a packaged (stripped) program
// still checks out: the file bytes of every loadable segment (PT_LOAD), found
// through the ELF program headers, with these bytes taken as zero:
//
//   the seal's own descriptor (8 bytes);
//   e_shoff, e_shnum and e_shstrndx of the ELF header (file offsets 40..47
//   and 60..63), which point at the section table that strip rewrites.
//
// Symbols, debug data and the section table lie outside the loaded segments.
//
// The seal is an ELF note in a section of its own (.note.upseal, allocated,
// so strip keeps it; the linker puts it in a PT_NOTE segment), in the
// machine's byte order, which must be little-endian, in a 64-bit ELF file:
//
//   offset  size  field
//        0     4  name size: 7
//        4     4  descriptor size: 8
//        8     4  type: 1
//       12     8  name "UPSEAL", NUL, one pad byte
//       20     4  descriptor: CRC-32 of the sealed bytes, little-endian
//       24     4  descriptor: 1 once sealed, 0 as linked
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size);

// Fills in the seal of the program file at `path` (again: the descriptor
// itself is not sealed, so sealing twice gives the same bytes).
bool SealFile(const std::string& path, std::string* error);

enum class SealCheck {
  kIntact,      // the seal matches the loaded bytes
  kDamaged,     // no seal, a seal never filled in, or bytes that do not match
  kUnreadable,  // the file could not be opened or read (no descriptor left)
};

// How the file at `path` stands against the seal it carries.
SealCheck CheckFileSeal(const std::string& path);

// The check of the running program's own file (/proc/self/exe), made on
// the first call; later calls give the same answer.
SealCheck CheckProgramFile();
