// Where the Spitfire files not named on the command line lie: under the
// directory in the environment variable SFPATH, or in the current one.
#pragma once

#include <string>
#include <string_view>

// Where a Spitfire file lies.  `path_text` is the SFPATH value (cut to 79)
// joined unchanged with `tail`, cut to 79; empty when SFPATH is unset or
// empty.  `path` is the name to open: `path_text`, or `bare_name` in the
// current directory.
struct SfLocation {
  std::string path_text;
  std::string path;
};
SfLocation LocateSfFile(std::string_view tail, std::string_view bare_name);
// The same for an SFPATH value read already (empty when it is not set).
SfLocation LocateSfFileIn(std::string_view sfpath, std::string_view tail,
                          std::string_view bare_name);

// The board file that the environment variable `setting` names in place
// of a fixed name (UPTALLY_WHOSON, UPTALLY_PROGRESS), cut as a path is;
// empty when it is unset or empty.
std::string NamedBoardFile(const char* setting);
