// The integrity seal: the build appends a trailer with a CRC-32 of the
// program file's own bytes, and the program checks it at start-up, so a
// damaged or altered program file refuses to touch the board's files.
//
//   trailer (16 bytes at the very end): "UPSEAL01", CRC-32 LE of every byte
//   before the trailer, 4 zero bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kSealSize = 16;

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size);

// Appends (or renews) the trailer of the file at `path`.
bool SealFile(const std::string& path, std::string* error);

enum class SealCheck {
  kIntact,      // the trailer matches the file's bytes
  kDamaged,     // no trailer, or bytes that do not match it
  kUnreadable,  // the file could not be opened or read (no descriptor left)
};

// How the file at `path` stands against the trailer it carries.
SealCheck CheckFileSeal(const std::string& path);

// The check of the running program's own file (/proc/self/exe).
SealCheck CheckProgramFile();
