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

// What the command line and the environment come to: the settings, or
// the usage text asked for, or a fault in the options or the board's
// settings with its message.
struct LoadedSettings {
  std::optional<BridgeSettings> settings;
  bool usage = false;
  bool bad_option = false;
  std::string error;
};
LoadedSettings LoadSettings(int argc, char** argv);

extern const char kUsage[];
