// One 256-byte record of the Bimodem intercommunications log, as far as the
// converter reads it.  Offsets from 0; integers little-endian.
//
//   offset   8, 1 byte    EntryKind    'R' marks a received file
//   offset   9, 79 bytes  FilePath     zero-terminated; position p (1-79)
//                                      is at offset 8 + p
//   offset  88, 1 byte    PathPad      must be a blank for a received file
//   offset  89, 45 bytes  Description  '\' as first byte: unlisted upload
//   offset 245, 4 bytes   FileBytes    int32 LE, size in bytes
// Every other byte is Bimodem's business and is never read.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/coding.h"
#include "uptally/byte_scan.h"

constexpr size_t kLogRecordSize = 256;
constexpr size_t kEntryKindOffset = 8;
constexpr size_t kPathPadOffset = 88;
constexpr size_t kDescriptionOffset = 89;
constexpr size_t kDescriptionSize = 45;
constexpr size_t kFileBytesOffset = 245;
constexpr int kFilePathPositions = 79;

struct BimodemLogRecord {
  std::array<uint8_t, kLogRecordSize> bytes{};

  uint8_t EntryKind() const { return bytes[kEntryKindOffset]; }
  // Positions 1-79 of FilePath.
  std::string_view FilePathField() const {
    return {reinterpret_cast<const char*>(bytes.data() + kEntryKindOffset + 1),
            static_cast<size_t>(kFilePathPositions)};
  }
  uint8_t PathPad() const { return bytes[kPathPadOffset]; }
  std::string_view Description() const {
    return {reinterpret_cast<const char*>(bytes.data() + kDescriptionOffset), kDescriptionSize};
  }
  int32_t FileBytes() const {
    return static_cast<int32_t>(DecodeFixed32(bytes.data() + kFileBytesOffset));
  }
};

// A received file: EntryKind exactly 'R' and PathPad exactly a blank.
inline bool IsReceivedFile(const BimodemLogRecord& record) {
  return record.EntryKind() == 'R' && record.PathPad() == ' ';
}

// An unlisted upload: a received file whose description starts with '\'.
inline bool IsUnlistedUpload(const BimodemLogRecord& record) {
  return record.Description()[0] == '\\';
}

// Whether the first record of a file given as the log is the start of a
// text file (the listing, the arguments swapped): a line end, and only
// printable bytes, tabs, form feeds, escapes and Ctrl-Z around it.  A
// record's zero-terminated path and binary size fail that; a long first
// line or an odd control byte make it no text, and the file is read as a
// log as ever.
inline bool ReadsAsText(const BimodemLogRecord& record) {
  bool line_end = false;
  for (uint8_t byte : record.bytes) {
    if (byte >= 0x20) continue;
    if (byte == '\n') {
      line_end = true;
    } else if (byte != '\t' && byte != '\f' && byte != '\r' && byte != 0x1A && byte != 0x1B) {
      return false;
    }
  }
  return line_end;
}

// Whether the first 256 bytes of a file given as the listing are a log
// record: a zero byte ends its path within positions 1-79, a blank stands
// after them, and no line end is anywhere.  A listing holds a line end
// unless its first line is longer than that; a zero byte in its first
// line (a description copied as it came) makes it no record.
inline bool ReadsAsLogRecord(const BimodemLogRecord& record) {
  const auto* bytes = reinterpret_cast<const char*>(record.bytes.data());
  return record.PathPad() == ' ' && record.FilePathField().find('\0') != std::string_view::npos &&
         std::string_view(bytes, record.bytes.size()).find('\n') == std::string_view::npos;
}

// The positions in FilePath that bound the bare name, which is positions
// LastBackslash + 1 through LastZero - 1 (empty when those cross).
struct BareNameBounds {
  int LastBackslash;  // 0-79
  int LastZero;       // 1-79
};

// The last backslash and the last zero byte in positions 1-79 of FilePath.
// A path with no backslash starts its name at position 1 (LastBackslash
// 0); a path with no zero byte ends it at position 78 (LastZero 79), the
// last bounds that keep the name inside the field.  Inline, with BareName:
// both are worked out for every received file of a long log.  The scan
// takes a field of at least one 16-byte chunk.
static_assert(kFilePathPositions >= 16);
inline BareNameBounds FindBareName(const BimodemLogRecord& record) {
  byte_scan::LastPositions last = byte_scan::LastPositionsOf(record.FilePathField(), '\\', '\0');
  return {last.a, last.b == 0 ? kFilePathPositions : last.b};
}

// The bare name's bytes as the record holds them, from position
// LastBackslash + 1 (an empty name stands there too).
inline std::string_view BareName(const BimodemLogRecord& record, const BareNameBounds& bounds) {
  const int length = std::max(0, bounds.LastZero - bounds.LastBackslash - 1);
  return {record.FilePathField().data() + bounds.LastBackslash, static_cast<size_t>(length)};
}
