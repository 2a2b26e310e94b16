#include "uptally/log_record.h"

#include <algorithm>
#include <cstring>

namespace {

// The highest position (1-79) of FilePath that holds `byte`, 0 for none.
// memchr hops from one occurrence to the next, so a path with a few costs
// a few calls; a field padded with `byte` is answered by its last byte.
int LastPositionOf(std::string_view path, char byte) {
  if (path.back() == byte) return static_cast<int>(path.size());
  int last = 0;
  const char* const start = path.data();
  const char* const end = start + path.size();
  for (const char* from = start;
       const void* hit = std::memchr(from, byte, static_cast<size_t>(end - from));) {
    from = static_cast<const char*>(hit) + 1;
    last = static_cast<int>(from - start);
  }
  return last;
}

}  // namespace

BareNameBounds FindBareName(const BimodemLogRecord& record) {
  std::string_view path = record.FilePathField();
  BareNameBounds bounds{LastPositionOf(path, '\\'), LastPositionOf(path, '\0')};
  if (bounds.LastZero == 0) bounds.LastZero = kFilePathPositions;
  return bounds;
}

std::string_view BareName(const BimodemLogRecord& record, const BareNameBounds& bounds) {
  int length = std::max(0, bounds.LastZero - bounds.LastBackslash - 1);
  return record.FilePathField().substr(static_cast<size_t>(bounds.LastBackslash),
                                       static_cast<size_t>(length));
}
