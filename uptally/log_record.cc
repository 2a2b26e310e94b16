/*
 * Finds the positions that bound a path's bare name, then returns that name as a view into the
 * record's own bytes.
 */
#include "uptally/log_record.h"

#include <algorithm>

#include "uptally/byte_scan.h"

BareNameBounds FindBareName(const BimodemLogRecord& record) {
  std::string_view path = record.FilePathField();
  byte_scan::LastPositions last = byte_scan::LastPositionsOf(path, '\\', '\0');
  BareNameBounds bounds{last.a, last.b};
  if (bounds.LastZero == 0) bounds.LastZero = kFilePathPositions;
  return bounds;
}

std::string_view BareName(const BimodemLogRecord& record, const BareNameBounds& bounds) {
  // Backslash at 6 and zero at 12 give five bytes, positions 7 to 11; a backslash above the last
  // zero would go negative, so it gives 0.
  int length = std::max(0, bounds.LastZero - bounds.LastBackslash - 1);
  return record.FilePathField().substr(static_cast<size_t>(bounds.LastBackslash),
                                       static_cast<size_t>(length));
}
