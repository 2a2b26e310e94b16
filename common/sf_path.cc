/*
 * Turns an SFPATH value and a file's fixed tail into the name to open; the environment lookup only
 * supplies the value, so both ways in share one set of cuts.
 */
#include "common/sf_path.h"

#include <cstdlib>

#include "common/text_value.h"

SfLocation LocateSfFile(std::string_view tail, std::string_view bare_name) {
  // Read afresh for every file, as the board may run us from any batch.
  const char* value = std::getenv("SFPATH");
  return LocateSfFileIn(value ? value : "", tail, bare_name);
}

SfLocation LocateSfFileIn(std::string_view sfpath, std::string_view tail,
                          std::string_view bare_name) {
  SfLocation location;
  location.path_text = CutText(sfpath, kMaxPath);
  if (location.path_text.empty()) {
    location.path = std::string(bare_name);
  } else {
    // Nothing is put between the two parts: "/sf" with "X.DAT" gives "/sfX.DAT", so one of them
    // must bring the slash.
    location.path_text =
        CutText(CutText(location.path_text + std::string(tail), kMaxText), kMaxPath);
    location.path = location.path_text;
  }
  return location;
}

std::string NamedBoardFile(const char* setting) {
  const char* named = std::getenv(setting);
  return CutText(named ? named : "", kMaxPath);
}
