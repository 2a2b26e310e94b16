#include "upbridge/check.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos_error.h"
#include "common/dos_path.h"
#include "common/file_names.h"
#include "common/halt_messages.h"
#include "common/io.h"
#include "common/self_check.h"
#include "common/sf_path.h"
#include "common/text_value.h"
#include "upbridge/held_tally.h"
#include "upbridge/settings.h"
#include "upbridge/whole_file.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A DOS name as the board may write it, made comparable: upper case, one
// kind of separator, no separator at the end.
std::string Comparable(std::string_view dos_name) {
  // Both "c:/sf/" and "C:\SF" come out as "C:\SF". A name made only of separators keeps one, so it
  // does not become empty.
  std::string name = UpperCase(dos_name);
  for (char& c : name)
    if (c == '/') c = '\\';
  while (name.size() > 1 && name.back() == '\\') name.pop_back();
  return name;
}

// Whether two DOS names of the board's home stand for one directory: the
// programs join SFPATH unchanged, so C:\SF\. and C:SF serve as C:\SF does.
bool SameHome(std::string_view a, std::string_view b) {
  return Comparable(a) == Comparable(b) || SameHostFile(a, b);
}

// Uses the effective user, the one file access is judged by. A uid without a passwd entry is shown
// as its number.
std::string UserName() {
  if (const passwd* entry = getpwuid(geteuid())) return entry->pw_name;
  return "uid " + std::to_string(geteuid());
}

// Where the helper batches lie beside an installed upbridge (share/upbridge
// under its prefix), or nothing when they are not there.
std::optional<std::string> HelperDirectory() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  std::filesystem::path share = self.parent_path().parent_path() / "share" / "upbridge";
  if (!error && IsDirectory(share.string())) return share.string();
  return std::nullopt;
}

// A name as DOSBox shows a long host name: up to six characters, "~" and
// a number, perhaps an extension (SPITFI~1, LONGNA~2.TXT).
bool LooksLikeAlias(std::string_view name) {
  // In LONGNA~2.TXT the tilde is at 6 and the dot at 8, so the number is the one character between
  // them, "2". Without a dot it runs to the end of the name. A tilde in front, more than six
  // characters before it or no digits after it rule the name out.
  size_t tilde = name.find('~');
  if (tilde == std::string_view::npos || tilde == 0 || tilde > 6) return false;
  size_t end = name.find('.', tilde);
  std::string_view number =
      name.substr(tilde + 1, end == std::string_view::npos ? end : end - tilde - 1);
  if (number.empty()) return false;
  for (char c : number)
    if (c < '0' || c > '9') return false;
  return true;
}

// Judges lengths and dots only. README.TXT has its dot at 6 and 10 - 6 - 1 = 3 characters after
// it, so it fits; ARCHIVE.JPEG has four, and .profile has nothing before its dot.
bool FitsEightDotThree(std::string_view name) {
  size_t dot = name.find('.');
  if (dot == std::string_view::npos) return !name.empty() && name.size() <= 8;
  return dot >= 1 && dot <= 8 && name.size() - dot - 1 <= 3 &&
         name.find('.', dot + 1) == std::string_view::npos;
}

// The long names in `directory` that DOSBox could show as `alias`.
std::vector<std::string> LongNamesFor(const std::string& directory, std::string_view alias) {
  // For SPITFI~1 the stem is SPITFI, and a directory "Spitfire Board" squeezes to SPITFIREBOARD,
  // which begins with it. The number is not compared, so several names may match, in the order
  // readdir gives them. A directory that cannot be opened gives none.
  std::string stem = UpperCase(alias.substr(0, alias.find('~')));
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    std::string squeezed;
    for (char c : UpperCase(name))
      if (c != ' ') squeezed += c;
    if (!FitsEightDotThree(name) && squeezed.rfind(stem, 0) == 0) names.push_back(name);
  }
  closedir(dir);
  return names;
}

// A directory a DOSBox on this host has mounted as a drive.
struct DosboxMount {
  pid_t pid;
  std::string host_dir;
};

// The directory of a DOSBox "mount <drive> <directory> ..." line, made
// absolute from DOSBox's working directory `cwd`; empty for other lines.
std::string MountedDirectory(const std::string& line, const std::string& cwd) {
  std::istringstream words(line);
  std::string command, drive, directory;
  words >> command >> drive;
  if (UpperCase(command) != "MOUNT" || drive.empty()) return "";
  words >> std::ws;
  if (words.peek() == '"') {
    words.get();
    std::getline(words, directory, '"');
  } else {
    words >> directory;
  }
  if (directory.empty() || directory[0] == '-') return "";
  return directory[0] == '/' ? directory : HostFileIn(cwd, directory);
}

// Every directory that a running DOSBox has mounted through its command
// line: "-c" lines, the [autoexec] of its "-conf" files, or a directory
// given bare (mounted as C:).
std::vector<DosboxMount> DosboxMounts() {
  std::vector<DosboxMount> mounts;
  DIR* proc = opendir("/proc");
  if (!proc) return mounts;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    std::string base = "/proc/" + std::string(entry->d_name);
    std::string name = ReadWholeFile(base + "/comm").bytes;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name.rfind("dosbox", 0) != 0) continue;
    std::error_code error;
    std::string cwd = std::filesystem::read_symlink(base + "/cwd", error).string();
    std::vector<std::string> words;
    std::string cmdline = ReadWholeFile(base + "/cmdline").bytes;
    for (size_t at = 0; at < cmdline.size();) {
      size_t zero = cmdline.find('\0', at);
      if (zero == std::string::npos) zero = cmdline.size();
      words.push_back(cmdline.substr(at, zero - at));
      at = zero + 1;
    }
    std::vector<std::string> lines;
    for (size_t i = 1; i < words.size(); ++i) {
      const std::string& word = words[i];
      std::string value = i + 1 < words.size() ? words[i + 1] : "";
      if (word == "-c") {
        lines.push_back(value);
      } else if (word == "-conf") {
        std::istringstream conf(
            ReadWholeFile(value[0] == '/' ? value : HostFileIn(cwd, value)).bytes);
        for (std::string line; std::getline(conf, line);) lines.push_back(line);
      } else if (word[0] != '-' && IsDirectory(word[0] == '/' ? word : HostFileIn(cwd, word))) {
        lines.push_back("mount c \"" + word + "\"");
        continue;
      } else {
        continue;
      }
      ++i;
    }
    for (const std::string& line : lines)
      if (std::string dir = MountedDirectory(line, cwd); !dir.empty())
        mounts.push_back({static_cast<pid_t>(pid), dir});
  }
  closedir(proc);
  return mounts;
}

class SetUpCheck {
 public:
  int Run(const CheckedSettings& checked, std::FILE* out);

 private:
  void Find(const std::string& problem, const std::string& fix) {
    // No full stop at the end: a fix often ends in a command or a path to
    // copy.
    findings_.push_back(problem + ". Fix: " + fix);
  }
  // Why `path` could not be used (errno `error`), and what gives the user
  // the access it needs.
  void FindNoAccess(const std::string& what, const std::string& path, int error, bool directory);
  void CheckDrives();
  std::optional<std::string> CheckHome(const std::string& sfpath);
  void CheckMissingComponent(const std::string& sfpath, const std::string& component,
                             const std::string& parent_dos);
  void CheckWork(const std::string& work);
  void CheckBoardFile(const BoardFile& file, const std::string& missing = "",
                      const std::string& fix = "");
  void CheckHelper(const std::string& sfpath, const std::string& home);
  // Returns the batch's text, empty when it could not be read.
  std::string CheckHelperLines(const std::string& sfpath, const std::string& path,
                               const std::string& name);
  void CheckNetworkHelper(const std::string& home, const std::string& path,
                          const std::string& changed);
  void CheckWhosOn();
  void CheckPrograms(const std::string& directory);

  std::string user_ = UserName();
  // Where a finding sends the sysop for a helper batch.
  std::string helpers_ =
      HelperDirectory().value_or("share/upbridge under upbridge's install prefix");
  std::vector<std::string> findings_;
  bool dos_pc_helper_ = false;  // UPRUN.BAT is the one without RESCAN, and no DOSBox was seen
};

// The caller passes errno in because the stat below may change it.
void SetUpCheck::FindNoAccess(const std::string& what, const std::string& path, int error,
                              bool directory) {
  std::string problem = what + ": user " + user_ + " cannot " +
                        (directory ? "create and rename files in " : "read and write ") + path +
                        " (" + strerror(error);
  struct stat st;
  bool known = stat(path.c_str(), &st) == 0;
  if (known) {
    const passwd* owner = getpwuid(st.st_uid);
    // The mask leaves at most four octal digits, so the text and its end mark fit in the eight
    // bytes.
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    problem += std::string("; owner ") + (owner ? owner->pw_name : std::to_string(st.st_uid)) +
               ", mode " + mode;
  }
  problem += ")";
  // The owner's bits the bridge needs: search as well as read and write for a directory, read and
  // write for a file.
  mode_t wanted = directory ? S_IRWXU : S_IRUSR | S_IWUSR;
  // Goes from the cause that rules out the others to the one left over. On a read-only file system
  // neither chown nor chmod helps; a foreign owner comes before the mode, as the bits tested are
  // the owner's. A file of ours with mode 0444 gives 0400 where 0600 is wanted, so chmod is
  // advised. When owner and mode are right, or stat itself failed, a directory above is the likely
  // bar.
  if (error == EROFS)
    Find(problem, "mount its file system read-write");
  else if (known && st.st_uid != geteuid())
    Find(problem, "give it to the bridge's user: chown " + user_ + " " + path);
  else if (known && (st.st_mode & wanted) != wanted)
    Find(problem, std::string("chmod ") + (directory ? "u+rwx " : "u+rw ") + path);
  else
    Find(problem, "let user " + user_ + " search every directory above " + path);
}

void SetUpCheck::CheckDrives() {
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    std::string name = std::string("DOSDRIVE_") + drive;
    const char* value = std::getenv(name.c_str());
    // A drive left unset or empty is no fault here; CheckHome reports it if SFPATH needs it.
    if (!value || !*value) continue;
    std::string setting = name + "=" + value;
    // Adding 32 turns an ASCII capital into its small letter, 'C' (67) into 'c' (99). The sum is
    // an int, so it is cast back to be joined as a character.
    std::string fix = "set " + name + " to the host directory the board sees as " + drive +
                      ": (in DOSBox, the one its 'mount " + static_cast<char>(drive + 32) +
                      "' line names)";
    struct stat st;
    // Each test relies on the one before it having passed. AT_EACCESS makes the last one go by the
    // effective user, the one named in the message.
    if (stat(value, &st) != 0)
      Find(setting + ": " + strerror(errno), fix);
    else if (!S_ISDIR(st.st_mode))
      Find(setting + ": not a directory", fix);
    else if (faccessat(AT_FDCWD, value, R_OK | X_OK, AT_EACCESS) != 0)
      Find(setting + ": user " + user_ + " cannot enter it (" + strerror(errno) + ")",
           "let user " + user_ + " read and search " + value);
  }
}

void SetUpCheck::CheckMissingComponent(const std::string& sfpath, const std::string& component,
                                       const std::string& parent_dos) {
  std::string parent = HostPath(parent_dos).value_or("");
  if (parent.empty()) parent = ".";
  std::string problem = "SFPATH " + sfpath + ": ";
  if (LooksLikeAlias(component)) {
    std::vector<std::string> names = LongNamesFor(parent, component);
    if (!names.empty()) {
      std::string host = HostFileIn(parent, names.front());
      std::string short_name;
      for (char c : UpperCase(names.front()))
        if (c != ' ' && c != '.' && short_name.size() < 8) short_name += c;
      Find(problem + component + " is DOSBox's 8.3 alias of the host directory " + host +
               ", and uptally, upcredit and the bridge see only the host's names",
           "rename it to an 8.3 name (at most 8 characters, e.g. mv '" + host + "' " +
               HostFileIn(parent, short_name) +
               ") and use that name in SFPATH and in the board's paths");
      return;
    }
  }
  Find(problem + "there is no directory " + component + " in " + parent,
       "set SFPATH to the board's home as the board names it, and its drive's DOSDRIVE_ "
       "variable to the host directory the board sees as that drive");
}

// The host directory of SFPATH, walked one component at a time so that
// the finding names the first one that is not there.
std::optional<std::string> SetUpCheck::CheckHome(const std::string& sfpath) {
  // A drive letter, as the programs take one: a letter and a colon.
  std::optional<char> letter = DriveOf(sfpath);
  bool drive = letter.has_value();
  // Only the "C:" part is asked for, so a failure here is the drive's and not that of a directory
  // further down. Every nullopt from this method means the fault has a finding already.
  if (drive && !HostPath(sfpath.substr(0, 2))) {
    std::string name = std::string(1, *letter);
    Find("SFPATH " + sfpath + ": drive " + name + ": has no DOSDRIVE_" + name,
         "add DOSDRIVE_" + name + "='/host/directory' for the directory the board sees as " + name +
             ": (in DOSBox, the one its 'mount' line names)");
    return std::nullopt;
  }
  // A drive whose directory is wrong has its own finding already.
  if (drive && !IsDirectory(*HostPath(sfpath.substr(0, 2)))) return std::nullopt;
  size_t start = drive ? 2 : 0;
  for (size_t i = start; i <= sfpath.size(); ++i) {
    if (i < sfpath.size() && !IsSeparator(sfpath[i])) continue;
    std::string component = sfpath.substr(start, i - start);
    std::string parent_dos = sfpath.substr(0, start);
    // Moved on before the skip below, so that a doubled separator or a "." does not run into the
    // next component.
    start = i + 1;
    if (component.empty() || component == ".") continue;
    if (!IsDirectory(*HostPath(sfpath.substr(0, i)))) {
      CheckMissingComponent(sfpath, component, parent_dos);
      return std::nullopt;
    }
  }
  std::string home = *HostPath(sfpath);
  return home.empty() ? "." : home;
}

// Tries what the bridge has to do in WORK, creating, renaming and removing a file, where mode bits
// alone would not show a read-only mount. The process number keeps two checks at once apart, and
// O_EXCL refuses a file that already exists.
void SetUpCheck::CheckWork(const std::string& work) {
  std::string probe = work + "/UPCK" + std::to_string(getpid());
  int fd = OpenRegularFile(probe + ".TMP", O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return FindNoAccess("WORK", work, errno, true);
  close(fd);
  if (rename((probe + ".TMP").c_str(), (probe + ".NEW").c_str()) != 0) {
    // Saved first, as the unlink that clears the probe away may change errno.
    int error = errno;
    unlink((probe + ".TMP").c_str());
    return FindNoAccess("WORK", work, error, true);
  }
  unlink((probe + ".NEW").c_str());
}

// A board file found through SFPATH as the programs find it, which they
// open for reading and writing.  `missing` says what fails without it,
// and `fix` how to mend that; no `missing` when it may be absent.
void SetUpCheck::CheckBoardFile(const BoardFile& file, const std::string& missing,
                                const std::string& fix) {
  const std::string name(file.bare);
  std::string path = HostPath(LocateBoardFile(file).path).value_or("");
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (!missing.empty()) Find(name + " (" + path + ") is missing, so " + missing, fix);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    Find(name + " (" + path + ") is not a regular file",
         "put the board's " + name + " there in its place");
    return;
  }
  int fd = OpenRegularFile(path, O_RDWR);
  if (fd < 0) return FindNoAccess(name, path, errno, false);
  close(fd);
}

// uptally reads the caller from SFWHOSON.DAT's first 6-byte record.
void SetUpCheck::CheckWhosOn() {
  std::string path = HostPath(LocateBoardFile(kSfWhosOnDat).path).value_or("");
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= kWholeWhosOnBytes)
    return;
  Find("SFWHOSON.DAT (" + path + ") is " + std::to_string(st.st_size) +
           " bytes, shorter than one 6-byte record, so uptally stops with \"" +
           RuntimeErrorText(kDosReadPastEnd, StopSite::kWhosOnFile, StopOperation::kRead) +
           "\" and credits nobody",
       "set SFPATH to the home of the board that writes it, or let the board write it again (a "
       "caller's log-on)");
}

// Every name of the board's WORK in the helper batch must be SFPATH's:
// the bridge answers in SFPATH\WORK only.
std::string SetUpCheck::CheckHelperLines(const std::string& sfpath, const std::string& path,
                                         const std::string& name) {
  FileBytes file = ReadWholeFile(path);
  if (file.error != 0) {
    Find(name + " (" + path + "): " + strerror(file.error), "make it readable");
    return "";
  }
  const std::string& text = file.bytes;
  int line_number = 0, work_names = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++line_number;
    std::string upper = Comparable(line);
    for (size_t work = upper.find("\\WORK"); work != std::string::npos;
         work = upper.find("\\WORK", work + 1)) {
      char after = work + 5 < upper.size() ? upper[work + 5] : ' ';
      if (after != '\\' && after != ' ' && after != '\r') continue;
      size_t begin = upper.find_last_of(" \t>=", work);
      begin = begin == std::string::npos ? 0 : begin + 1;
      std::string named = upper.substr(begin, work - begin);
      ++work_names;
      if (!SameHome(named, sfpath)) {
        Find(name + " line " + std::to_string(line_number) + " uses " + named +
                 "\\WORK, but SFPATH is " + sfpath,
             "change " + named + " to " + sfpath + " in every line of " + path);
        return text;
      }
    }
  }
  if (work_names == 0)
    Find(name + " (" + path + ") names no " + sfpath + "\\WORK: it is not the bridge's helper",
         "copy " + name + " from " + helpers_ + " in its place");
  return text;
}

void SetUpCheck::CheckHelper(const std::string& sfpath, const std::string& home) {
  std::string changed = SameHome(sfpath, "C:\\SF") ? "" : " and change C:\\SF in it to " + sfpath;
  bool found = false;
  for (std::string name : {"UPRUN.BAT", "UPRUNNET.BAT"}) {
    std::string path = HostPath(sfpath + "\\" + name).value_or("");
    struct stat st;
    if (path.empty() || lstat(path.c_str(), &st) != 0) continue;
    found = true;
    std::string text = CheckHelperLines(sfpath, path, name);
    if (name == "UPRUN.BAT" && !text.empty() && UpperCase(text).find("RESCAN") == std::string::npos)
      CheckNetworkHelper(home, path, changed);
  }
  if (!found)
    Find("No helper batch UPRUN.BAT in the board's home " + home +
             ": the board's event lines CALL it",
         "copy UPRUN.BAT (a board in DOSBox) or UPRUNNET.BAT (a DOS PC) from " + helpers_ + " to " +
             home + "/UPRUN.BAT" + changed);
  std::string hold = HostPath(sfpath + "\\UPHOLD.BAT").value_or("");
  struct stat st;
  if (!hold.empty() && lstat(hold.c_str(), &st) == 0)
    CheckHelperLines(sfpath, hold, "UPHOLD.BAT");
  else
    Find("No helper batch UPHOLD.BAT in the board's home " + home +
             ": the board's event lines CALL it, and without it the event tallies nothing and "
             "says nothing",
         "copy UPHOLD.BAT from " + helpers_ + " to " + home + "/UPHOLD.BAT" + changed);
}

// UPRUN.BAT without RESCAN is the helper for a DOS PC: in DOSBox it never
// sees the bridge's answer.  A DOSBox on this host that mounts the board
// tells which it is; without one the check cannot, and says so when all
// else is right.
void SetUpCheck::CheckNetworkHelper(const std::string& home, const std::string& path,
                                    const std::string& changed) {
  // The mount nearest the board's home names the drive the board is on.
  std::optional<DosboxMount> nearest;
  std::error_code error;
  std::filesystem::path board = std::filesystem::weakly_canonical(home, error);
  for (const DosboxMount& mount : DosboxMounts()) {
    std::filesystem::path mounted = std::filesystem::weakly_canonical(mount.host_dir, error);
    auto [end, rest] = std::mismatch(mounted.begin(), mounted.end(), board.begin(), board.end());
    if (end != mounted.end() && !end->empty()) continue;
    if (!nearest || mounted.string().size() > nearest->host_dir.size())
      nearest = DosboxMount{mount.pid, mounted.string()};
  }
  if (nearest) {
    Find("UPRUN.BAT (" + path + ") is the helper for a DOS PC (it has no RESCAN), but DOSBox " +
             "(process " + std::to_string(nearest->pid) + ") runs this board from " +
             nearest->host_dir + ": it would never see an answer, and every event ends 213 or 211",
         "copy UPRUN.BAT from " + helpers_ + " to " + home + "/UPRUN.BAT" + changed);
    return;
  }
  dos_pc_helper_ = true;
}

void SetUpCheck::CheckPrograms(const std::string& directory) {
  for (std::string program : {"uptally", "upcredit"}) {
    std::string path = HostFileIn(directory, program);
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0)
      Find("The bridge cannot run " + path + ", so it would answer every request with 201",
           "set UPBRIDGE_PROGRAMS to the directory holding uptally and upcredit");
    else if (SealCheck seal = CheckFileSeal(path); seal == SealCheck::kDamaged)
      Find(path +
               " is damaged or altered (it does not match its seal), so every run of it halts \"" +
               kHaltProgramDamaged + "\"",
           "install it again (make install, or the package)");
    else if (seal == SealCheck::kUnreadable)
      Find("User " + user_ + " cannot read " + path + ", so every run of it halts \"" +
               kHaltProgramUnchecked + "\"",
           "chmod a+r " + path);
  }
}

int SetUpCheck::Run(const CheckedSettings& checked, std::FILE* out) {
  if (geteuid() == 0)
    fprintf(out,
            "Note: running as root, who may read and write every file; run the check as the "
            "user the bridge runs as (runuser -u bbs -- ...).\n");
  CheckDrives();
  const std::string& sfpath = checked.settings.sfpath;
  bool home_reported = true;  // a finding names what is wrong with SFPATH or WORK
  if (sfpath.empty()) {
    Find("SFPATH is not set",
         "add the board's home as the board names it to the settings, e.g. SFPATH='C:\\SF'");
  } else if (const std::string whos_on = sfpath + std::string(kSfWhosOnDat.tail);
             LocateBoardFile(kSfWhosOnDat).path_text != whos_on) {
    Find("SFPATH " + sfpath + " is too long: the programs cut " + whos_on + " to " +
             std::to_string(kMaxPath) + " characters",
         "move the board's home to a shorter path");
  } else if (std::optional<std::string> home = CheckHome(sfpath)) {
    std::string work = HostPath(sfpath + std::string(kWorkTail)).value_or("");
    if (!IsDirectory(work)) {
      Find("SFPATH " + sfpath + ": no directory WORK in " + *home,
           "set SFPATH to the Spitfire home, the directory that holds WORK");
    } else {
      home_reported = false;
      CheckWork(work);
      CheckBoardFile(
          kUptallyDat,
          "upcredit halts with \"" + std::string(kHaltNoCreditFile) + "\" until the first credit",
          "create it empty as user " + user_ + ": : > " + HostFileIn(work, kUptallyDat.bare));
      CheckBoardFile(kSfUsersDat, "upcredit halts with \"" + std::string(kHaltNoUsersFile) + "\"",
                     "set SFPATH to the home of the board whose WORK holds its user file");
      CheckBoardFile(kSfWhosOnDat, "uptally halts with \"" + std::string(kHaltNoWhosOnFile) + "\"",
                     "set SFPATH to the home of the board that writes it");
      CheckWhosOn();
      CheckBoardFile(kUpbridgeOn);
      CheckBoardFile(kCallersTmp);
    }
    CheckHelper(sfpath, *home);
  }
  // The bridge's own verdict on the settings: SFPATH and WORK as the walk
  // above names them, when it found their fault; every other fault as the
  // bridge would stop on it.
  for (const SettingsProblem& problem : checked.problems)
    if (problem.kind != SettingsProblem::kHome || !home_reported)
      Find(problem.message, "correct it in the board's settings (see upbridge(1))");
  CheckPrograms(checked.settings.programs_dir);

  for (const std::string& finding : findings_) fprintf(out, "%s\n", finding.c_str());
  if (!findings_.empty()) return kCheckFindings;
  fprintf(out, "All right: upbridge can serve %s (WORK is %s) as user %s%s.\n", sfpath.c_str(),
          checked.settings.work_dir.c_str(), user_.c_str(),
          dos_pc_helper_ ? ", for a board on a DOS PC: UPRUN.BAT is the helper without RESCAN, "
                           "and a board in DOSBox needs the one with it"
                         : "");
  return kCheckAllRight;
}

}  // namespace

int CheckSetUp(const CheckedSettings& checked, std::FILE* out) {
  return SetUpCheck().Run(checked, out);
}
