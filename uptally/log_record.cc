#include "uptally/log_record.h"

#include "common/coding.h"

int32_t BimodemLogRecord::FileBytes() const {
  return static_cast<int32_t>(DecodeFixed32(bytes.data() + kFileBytesOffset));
}

bool IsReceivedFile(const BimodemLogRecord& record) {
  return record.EntryKind() == 'R' && record.PathPad() == ' ';
}

bool IsUnlistedUpload(const BimodemLogRecord& record) { return record.Description()[0] == '\\'; }

BareNameBounds FindBareName(const BimodemLogRecord& record) {
  BareNameBounds bounds{0, 0};
  for (int p = 1; p <= kFilePathPositions; ++p) {
    if (record.FilePath(p) == '\\') bounds.LastBackslash = p;
    if (record.FilePath(p) == 0) bounds.LastZero = p;
  }
  if (bounds.LastZero == 0) bounds.LastZero = kFilePathPositions;
  return bounds;
}
