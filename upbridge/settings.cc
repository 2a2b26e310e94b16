#include "upbridge/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "common/dos_path.h"
#include "common/sf_path.h"

const char kUsage[] =
    "Usage: upbridge [--poll-ms N]\n"
    "       upbridge --check\n"
    "Runs uptally and upcredit for a board's DOS batch: answers each request\n"
    "file WORK\\UPBR<node>.REQ with WORK\\UPBR<node>.BAT (SET UPEXIT=<code>).\n"
    "Settings from the environment:\n"
    "  SFPATH             the board's home as the board sees it, e.g. C:\\SF (required)\n"
    "  DOSDRIVE_A..Z      the host directory of each DOS drive, passed on to the programs\n"
    "  UPBRIDGE_PROGRAMS  the directory holding uptally and upcredit\n"
    "                     (default: the directory upbridge lies in)\n"
    "Options:\n"
    "  --poll-ms N        look at WORK every N ms besides inotify (default 2000)\n"
    "  --check            check the board's set-up as this user, one line per finding;\n"
    "                     exit 0 when all is right, 1 otherwise\n"
    "  --help             this text\n";

namespace {

std::string Getenv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory this executable lies in.
std::string OwnDirectory() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string self(path, static_cast<size_t>(n));
  size_t slash = self.rfind('/');
  return slash == 0 ? "/" : self.substr(0, slash);
}

// The host directory that a DOS name stands for, as the programs map it.
std::optional<std::string> HostDirectory(const std::string& dos_name, const char* what,
                                         std::string* error) {
  std::optional<std::string> host = HostPath(dos_name);
  if (!host) {
    *error = std::string(what) + " " + dos_name + ": its drive has no DOSDRIVE_ variable";
    return std::nullopt;
  }
  if (host->empty()) host = ".";
  if (!IsDirectory(*host)) {
    *error = std::string(what) + " " + dos_name + " is not a directory here (" + *host + ")";
    return std::nullopt;
  }
  return host;
}

std::optional<BridgeSettings> ReadSettings(int argc, char** argv, LoadedSettings* loaded) {
  BridgeSettings settings;
  std::string* error = &loaded->error;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      loaded->usage = true;
      return std::nullopt;
    }
    if (option == "--poll-ms" && i + 1 < argc) {
      char* end = nullptr;
      long ms = std::strtol(argv[++i], &end, 10);
      if (*end || ms < 10 || ms > 3600000) {
        *error = "--poll-ms wants a number of milliseconds from 10 to 3600000";
        loaded->bad_option = true;
        return std::nullopt;
      }
      settings.poll_ms = static_cast<int>(ms);
      continue;
    }
    *error = "unknown option " + option + " (see upbridge --help)";
    loaded->bad_option = true;
    return std::nullopt;
  }

  // The board's home and WORK by the programs' own SFPATH rule.
  settings.sfpath = LocateSfFile("", "").path_text;
  if (settings.sfpath.empty()) {
    *error = "SFPATH is not set: it names the board's home as the board sees it, e.g. C:\\SF";
    return std::nullopt;
  }
  std::optional<std::string> home = HostDirectory(settings.sfpath, "SFPATH", error);
  if (!home) return std::nullopt;
  std::optional<std::string> work =
      HostDirectory(LocateSfFile("\\WORK", "").path_text, "The WORK directory", error);
  if (!work) return std::nullopt;
  settings.home_dir = *home;
  settings.work_dir = *work;

  settings.programs_dir = Getenv("UPBRIDGE_PROGRAMS");
  if (settings.programs_dir.empty()) settings.programs_dir = OwnDirectory();
  // The programs are started from the board's home: a relative name must
  // not come to mean a directory there.
  std::error_code no_cwd;
  std::filesystem::path programs = std::filesystem::absolute(settings.programs_dir, no_cwd);
  if (!no_cwd) settings.programs_dir = programs.lexically_normal().string();

  settings.program_environment.push_back("SFPATH=" + Getenv("SFPATH"));
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    std::string name = std::string("DOSDRIVE_") + drive;
    if (const char* value = std::getenv(name.c_str()))
      settings.program_environment.push_back(name + "=" + value);
  }
  if (const char* tz = std::getenv("TZ"))
    settings.program_environment.push_back(std::string("TZ=") + tz);
  settings.program_environment.push_back("PATH=/usr/local/bin:/usr/bin:/bin");
  return settings;
}

}  // namespace

LoadedSettings LoadSettings(int argc, char** argv) {
  LoadedSettings loaded;
  loaded.settings = ReadSettings(argc, argv, &loaded);
  return loaded;
}
