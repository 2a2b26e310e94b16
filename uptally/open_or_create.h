// Opening a file that the run adds to and creates when it is missing,
// without ever emptying one that is there.
#pragma once

#include <string_view>

// How OpenOrCreateNew found the file.
enum class Opened {
  kNeither,   // it would not open and could not be created: the caller halts
  kExisting,  // it was there and opened
  kNew,       // created here, or by another run a moment ago and opened after all
};

// Opens `name` with `open`; only where that fails is a new file created,
// so one that exists but would not open keeps what it holds.  When the
// create finds the name taken (another run made it meanwhile), it is
// opened after all.
template <typename File>
Opened OpenOrCreateNew(File& file, std::string_view name, bool (File::*open)(std::string_view)) {
  if ((file.*open)(name)) return Opened::kExisting;
  if (file.CreateNew(name) || (file.*open)(name)) return Opened::kNew;
  return Opened::kNeither;
}
