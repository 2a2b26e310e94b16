// The bridge's settings: the board's home as the board sees it (SFPATH),
// the drive mapping (DOSDRIVE_A..Z), where the two programs lie, and the
// host directories that follow from them.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct BridgeSettings {
  std::string sfpath;        // e.g. C:\SF
  std::string home_dir;      // the host directory SFPATH names; the programs run there
  std::string work_dir;      // the host directory SFPATH\WORK names; watched
  std::string programs_dir;  // holds uptally and upcredit
  int poll_ms = 2000;        // the slow look at WORK beside inotify
  // The programs' environment: SFPATH, the DOSDRIVE_X that are set, TZ, PATH.
  std::vector<std::string> program_environment;
};

// Reads the settings from the environment and the command line.  On a
// fault, returns nothing and sets `error`; `usage` is set for --help.
std::optional<BridgeSettings> LoadSettings(int argc, char** argv, std::string* error,
                                           bool* usage);

extern const char kUsage[];
