// The bridge's settings, from its command line and the environment (the
// board's settings file), in two steps: the values as given are read,
// then checked and turned into what the bridge uses.  Every fault found
// is one problem with its message and exit code, so that a set-up check
// can list them all and the bridge can stop on them.
#pragma once

#include <string>
#include <vector>

constexpr int kDefaultPollMs = 2000;
constexpr int kMinPollMs = 10;
constexpr int kMaxPollMs = 3600000;
constexpr int kDefaultMaxRuns = 4;
constexpr int kMaxMaxRuns = 64;

// Step one: the values as the command line and the environment give them.
struct SettingValues {
  bool usage = false;                    // --help
  bool check = false;                    // --check: check the set-up instead of serving
  bool status = false;                   // --status: show what the board needs now
  bool credits = false;                  // --credits: the status lists the credits by user
  std::vector<std::string> bad_options;  // unknown, or without their value
  std::string poll_ms;                   // --poll-ms, empty when not given
  std::string sfpath;                    // SFPATH
  std::string programs_dir;              // UPBRIDGE_PROGRAMS
  std::string max_runs;                  // UPBRIDGE_MAX_RUNS
  // The programs' environment: SFPATH, the DOSDRIVE_X that are set, TZ.
  std::vector<std::string> program_environment;
};
SettingValues ReadSettingValues(int argc, char** argv);

struct BridgeSettings {
  std::string sfpath;              // e.g. C:\SF
  std::string home_dir;            // the host directory SFPATH names; the programs run there
  std::string work_dir;            // the host directory SFPATH\WORK names; watched
  std::string programs_dir;        // holds uptally and upcredit, absolute
  int poll_ms = kDefaultPollMs;    // the slow look at WORK beside inotify
  int max_runs = kDefaultMaxRuns;  // runs at once; the other claims wait their turn
  std::vector<std::string> program_environment;  // as in SettingValues, and PATH
};

struct SettingsProblem {
  enum Kind {
    kOption,   // the command line's: the bridge ends 2
    kSetting,  // the board's settings': the bridge ends 1
    kHome,     // SFPATH or its WORK, which the set-up check walks itself; ends 1
  };
  Kind kind;
  std::string message;
};

// Step two: the values checked.  `settings` is complete when `problems`
// is empty; the fields that could be worked out are set either way.
struct CheckedSettings {
  BridgeSettings settings;
  std::vector<SettingsProblem> problems;
};
CheckedSettings CheckSettings(const SettingValues& values);

extern const char kUsage[];
