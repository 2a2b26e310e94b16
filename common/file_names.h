// The one home of the board's file names: where under SFPATH each file
// lies (the tail the SFPATH rule joins) and its bare name, opened in the
// current directory when SFPATH is unset.  Every program and the bridge
// name the board's files through these.
#pragma once

#include <string_view>

#include "common/sf_path.h"

struct BoardFile {
  std::string_view tail;  // joined unchanged to SFPATH
  std::string_view bare;  // the name in the current directory
};

inline constexpr BoardFile kCallersTmp{"\\CALLERS.TMP", "CALLERS.TMP"};
inline constexpr BoardFile kSfWhosOnDat{"\\WORK\\SFWHOSON.DAT", "SFWHOSON.DAT"};
inline constexpr BoardFile kUptallyDat{"\\WORK\\UPTALLY.DAT", "UPTALLY.DAT"};
inline constexpr BoardFile kSfUsersDat{"\\WORK\\SFUSERS.DAT", "SFUSERS.DAT"};
// Where the bridge says it is running, for the DOS side to see.
inline constexpr BoardFile kUpbridgeOn{"\\WORK\\UPBRIDGE.ON", "UPBRIDGE.ON"};

// The board's work directory under SFPATH, where its own and the bridge's
// files lie.
inline constexpr std::string_view kWorkTail = "\\WORK";

// Where `file` lies, by the SFPATH rule.
SfLocation LocateBoardFile(const BoardFile& file);
