/*
 * Gathers the bridge's options and environment as plain text, then checks them and works out the
 * numbers, directories and program environment the bridge uses. ReadSettingValues judges no value;
 * it only sets aside options it cannot take. CheckSettings goes on after a fault and adds it to
 * the problems, so one pass can report several. The board's directories are found in order, the
 * home before its WORK, through the DOS drive mapping, so the DOSDRIVE_ variables must be in the
 * environment by then.
 */
#include "upbridge/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/dos_path.h"
#include "common/file_names.h"
#include "common/io.h"
#include "common/sf_path.h"

const char kUsage[] =
    "Usage: upbridge [--poll-ms N]\n"
    "       upbridge --check\n"
    "       upbridge --status [--credits]\n"
    "Runs uptally and upcredit for a board's DOS batch: answers each request\n"
    "file UPBR<node>.REQ in the board's WORK directory with UPBR<node>.BAT\n"
    "(SET UPEXIT=<code>).\n"
    "Settings from the environment:\n"
    "  SFPATH             the board's home as the board sees it, e.g. C:\\SF (required)\n"
    "  DOSDRIVE_A..Z      the host directory of each DOS drive, passed on to the programs\n"
    "  UPBRIDGE_PROGRAMS  the directory holding uptally and upcredit\n"
    "                     (default: the directory upbridge lies in)\n"
    "  UPBRIDGE_MAX_RUNS  the most programs run at once, 1 to 64 (default 4);\n"
    "                     the other requests wait their turn\n"
    "Options:\n"
    "  --poll-ms N        look at WORK every N ms besides inotify (default 2000)\n"
    "  --check            check the board's set-up as this user, one line per finding;\n"
    "                     exit 0 when all is right, 1 otherwise\n"
    "  --status           what the board needs now: the bridge, the nodes' files, the\n"
    "                     held logs, the credits waiting and the free space, each\n"
    "                     with what to do; exit 0 when nothing needs the sysop\n"
    "  --credits          with --status: the credits waiting, one line per user\n"
    "  --help             this text\n";

namespace {

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The directory this executable lies in.
std::string OwnDirectory() {
  char path[PATH_MAX];
  // readlink writes no terminating NUL; the string is built from the length it returns.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string self(path, static_cast<size_t>(n));
  size_t slash = self.rfind('/');
  // An executable directly under the root has its only slash at 0, where substr would give an
  // empty name instead of "/".
  return slash == 0 ? "/" : self.substr(0, slash);
}

// `text` as a whole number from `low` to `high`, or nothing.
std::optional<int> NumberIn(const std::string& text, long low, long high) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // The whole text has to be the number: "12x" stops at the x and is refused. A number too large
  // for a long comes back as the largest or smallest long, which the range check refuses for the
  // bounds used here. The range also makes the cast to int lossless.
  if (*end || value < low || value > high) return std::nullopt;
  return static_cast<int>(value);
}

// The host directory that a DOS name stands for, as the programs map it.
std::optional<std::string> HostDirectory(const std::string& dos_name, const std::string& what,
                                         std::vector<SettingsProblem>* problems) {
  std::optional<std::string> host = HostPath(dos_name);
  if (!host) {
    problems->push_back(
        {SettingsProblem::kHome, what + " " + dos_name + ": its drive has no DOSDRIVE_ variable"});
    return std::nullopt;
  }
  // An empty host path stands for the current directory, but IsDirectory and the later users need
  // a name for it.
  if (host->empty()) host = ".";
  if (!IsDirectory(*host)) {
    problems->push_back({SettingsProblem::kHome,
                         what + " " + dos_name + " is not a directory here (" + *host + ")"});
    return std::nullopt;
  }
  return host;
}

}  // namespace

// The repeated options simply set their flag again, and a later --poll-ms replaces an earlier one.
// SFPATH goes into the program environment even when it is unset, as an empty value.
SettingValues ReadSettingValues(int argc, char** argv) {
  SettingValues values;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      values.usage = true;
    } else if (option == "--check") {
      values.check = true;
    } else if (option == "--status") {
      values.status = true;
    } else if (option == "--credits") {
      values.credits = true;
    } else if (option == "--poll-ms" && i + 1 < argc) {
      // Takes the next word whatever it looks like: "--poll-ms --check" makes "--check" the value,
      // which CheckSettings then refuses as no number. As the last word, --poll-ms has no value
      // and lands in bad_options.
      values.poll_ms = argv[++i];
    } else {
      values.bad_options.push_back(option);
    }
  }
  values.sfpath = Getenv("SFPATH");
  values.programs_dir = Getenv("UPBRIDGE_PROGRAMS");
  values.max_runs = Getenv("UPBRIDGE_MAX_RUNS");
  values.program_environment.push_back("SFPATH=" + values.sfpath);
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    std::string name = std::string("DOSDRIVE_") + drive;
    // Tested for being set, not for being empty: a drive set to nothing is passed on as such, an
    // unset one is left out.
    if (const char* value = std::getenv(name.c_str()))
      values.program_environment.push_back(name + "=" + value);
  }
  if (const char* tz = std::getenv("TZ"))
    values.program_environment.push_back(std::string("TZ=") + tz);
  return values;
}

CheckedSettings CheckSettings(const SettingValues& values) {
  CheckedSettings checked;
  BridgeSettings& settings = checked.settings;
  std::vector<SettingsProblem>& problems = checked.problems;

  for (const std::string& option : values.bad_options)
    problems.push_back(
        {SettingsProblem::kOption, option == "--poll-ms"
                                       ? "--poll-ms wants a number of milliseconds"
                                       : "unknown option " + option + " (see upbridge --help)"});
  if (values.credits && !values.status)
    problems.push_back(
        {SettingsProblem::kOption, "--credits goes with --status (see upbridge --help)"});
  if (values.check && values.status)
    problems.push_back(
        {SettingsProblem::kOption, "--check and --status are two commands: give one of them"});
  // Empty text leaves the default from BridgeSettings in place, and so does a refused value, which
  // adds a problem as well. With the limits 10 and 3600000, "9" is refused and "10" taken.
  if (!values.poll_ms.empty()) {
    std::optional<int> ms = NumberIn(values.poll_ms, kMinPollMs, kMaxPollMs);
    if (ms)
      settings.poll_ms = *ms;
    else
      problems.push_back({SettingsProblem::kOption,
                          "--poll-ms wants a number of milliseconds from " +
                              std::to_string(kMinPollMs) + " to " + std::to_string(kMaxPollMs)});
  }
  if (!values.max_runs.empty()) {
    std::optional<int> runs = NumberIn(values.max_runs, 1, kMaxMaxRuns);
    if (runs)
      settings.max_runs = *runs;
    else
      problems.push_back({SettingsProblem::kSetting, "UPBRIDGE_MAX_RUNS is " + values.max_runs +
                                                         ": it wants a number from 1 to " +
                                                         std::to_string(kMaxMaxRuns)});
  }

  // The board's home and WORK by the programs' own SFPATH rule.
  settings.sfpath = LocateSfFileIn(values.sfpath, "", "").path_text;
  // WORK is looked for once the home is found, so a wrong SFPATH gives one problem and not a
  // second one about WORK. HostDirectory has already added the problem when it returns nothing,
  // which is why no else branch is needed here.
  if (settings.sfpath.empty()) {
    problems.push_back(
        {SettingsProblem::kHome,
         "SFPATH is not set: it names the board's home as the board sees it, e.g. C:\\SF"});
  } else if (std::optional<std::string> home =
                 HostDirectory(settings.sfpath, "SFPATH", &problems)) {
    settings.home_dir = *home;
    std::optional<std::string> work = HostDirectory(
        LocateSfFileIn(values.sfpath, kWorkTail, "").path_text, "The WORK directory", &problems);
    if (work) settings.work_dir = *work;
  }

  settings.programs_dir = values.programs_dir.empty() ? OwnDirectory() : values.programs_dir;
  // The programs are started from the board's home: a relative name must
  // not come to mean a directory there.
  std::error_code no_cwd;
  // Resolved against the directory the bridge is in at this moment, so this has to run before any
  // change of directory. Started in /opt/up, "bin/../tools" becomes /opt/up/tools; the ".." is
  // taken out by text alone, without following links.
  std::filesystem::path programs = std::filesystem::absolute(settings.programs_dir, no_cwd);
  // When the current directory cannot be had, the name stays as it was given.
  if (!no_cwd) settings.programs_dir = programs.lexically_normal().string();

  settings.program_environment = values.program_environment;
  // A fixed search path: the PATH the bridge itself was started with is not among the values
  // gathered for the programs.
  settings.program_environment.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  return checked;
}
