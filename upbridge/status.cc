/*
 * Builds the report on a board from its files, the kernel's lock list and the free space of its
 * drives, and prints it with commands the sysop can copy. ShowStatus stops at once on a kHome
 * problem in the settings; otherwise BoardStatus::Show runs the sections in a fixed order. Bridge
 * comes first, because the node and held log sections word their advice by the `bridge_live_` it
 * sets. The sections add their lines to one Screen, which prints them at the end and turns the
 * count of marked lines into the exit code. Removals and repairs are printed as advice, not
 * carried out here.
 */
#include "upbridge/status.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/cp437.h"
#include "common/credit_record.h"
#include "common/dos_error.h"
#include "common/dos_path.h"
#include "common/file_names.h"
#include "common/halt_messages.h"
#include "common/text_value.h"
#include "upbridge/bridge.h"
#include "upbridge/held_tally.h"
#include "upbridge/protocol_files.h"
#include "upbridge/whole_file.h"
#include "upbridge/work_listing.h"

namespace {

// A request, claim or answer older than this has no batch waiting on it
// any more: the helper's longest wait is well under it.
constexpr time_t kLeftSeconds = 60;
// A drive with less room than this may fail the next hold, request or
// answer.
constexpr uint64_t kLowSpaceBytes = 10'000'000;
constexpr size_t kScreenColumns = 80;
constexpr size_t kUserRecordSize = 315;  // one record of SFUSERS.DAT

// A phrase without a full stop, so that a message can end the sentence its own way, with "." or
// with ", which takes it."
const char kStartBridge[] =
    "start the bridge (systemctl start upbridge@BOARD, or by hand as the README's set-up step 4 "
    "says)";

// The lines of the screen, each marked when it asks the sysop to act.
class Screen {
 public:
  // `command`, when given, goes on a line of its own, unwrapped, so that
  // it can be copied whole.
  void Fine(const std::string& text, const std::string& command = "") {
    // A line added here does not count towards the exit code, even when it carries a command.
    lines_.push_back({false, text, command});
  }
  void Sysop(const std::string& text, const std::string& command = "") {
    lines_.push_back({true, text, command});
  }

  // Writes every line, wrapped at 80 columns under a hanging indent, and
  // the verdict; returns the exit code.
  int Print(std::FILE* out) const {
    // Adds one for each marked line, as `sysop` is a bool. Two of them give "2 lines marked ! need
    // the sysop." and one gives "1 line marked ! needs the sysop."
    int needed = 0;
    for (const Line& line : lines_) {
      needed += line.sysop;
      Wrap(out, line.sysop ? "! " : "  ", line.text);
      // The command does not go through Wrap: a line break put into it would change what the shell
      // runs.
      if (!line.command.empty()) fprintf(out, "    %s\n", line.command.c_str());
    }
    if (needed == 0) {
      fprintf(out, "Nothing needs the sysop now.\n");
      return kStatusNothingToDo;
    }
    fprintf(out, "%d line%s marked ! need%s the sysop.\n", needed, needed == 1 ? "" : "s",
            needed == 1 ? "s" : "");
    return kStatusSysopNeeded;
  }

 private:
  // Splits at white space, so a run of blanks in the text shrinks to one. The two characters of
  // the mark count towards the 80 columns, and lengths are taken in bytes. A word too long for a
  // row is not cut but gets a row of its own and runs past the edge, which keeps long paths whole.
  static void Wrap(std::FILE* out, const std::string& mark, const std::string& text) {
    std::string line;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
      if (line.empty()) {
        line = mark + word;
      } else if (line.size() + 1 + word.size() <= kScreenColumns) {
        line += " " + word;
      } else {
        fprintf(out, "%s\n", line.c_str());
        line = "    " + word;
      }
    }
    fprintf(out, "%s\n", line.c_str());
  }

  // Fine and Sysop fill the fields by position, so their order here must match.
  struct Line {
    bool sysop;
    std::string text, command;
  };
  std::vector<Line> lines_;
};

// Each unit is kept until two of the next are full: 119 gives "119 s", 120 gives "2 min", 7199
// gives "119 min", 7200 gives "2 h" and 172800 gives "2 days". So "days" never stands beside a 1.
std::string Age(time_t seconds) {
  // A file stamped later than the moment the report began has a negative age.
  if (seconds < 0) seconds = 0;
  if (seconds < 120) return std::to_string(seconds) + " s";
  if (seconds < 120 * 60) return std::to_string(seconds / 60) + " min";
  if (seconds < 48 * 3600) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds / 86400) + " days";
}

// The process holding a whole-file lock (flock) on `file`, as the kernel
// lists it in /proc/locks; 0 when the holder is not in this pid space.
// Looking takes no lock of its own, so a bridge starting at this moment
// is not turned away.
std::optional<pid_t> FlockHolder(const struct stat& file) {
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    // A line reads like "1: FLOCK ADVISORY WRITE 1234 08:01:5678 0 EOF". After the process come
    // the device's major and minor numbers in hexadecimal and the inode in decimal, so the last
    // colon of that field is the one before the inode.
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, id;
    fields >> number >> kind;
    if (kind != "FLOCK") continue;  // other kinds, and "->" waiters
    fields >> advisory >> mode >> pid >> id;
    size_t colon = id.rfind(':');
    if (colon == std::string::npos) continue;
    // A matching inode is not enough, since two file systems can use the same number; the device
    // is compared next.
    if (std::strtoull(id.c_str() + colon + 1, nullptr, 10) != file.st_ino) continue;
    unsigned major_id = 0, minor_id = 0;
    if (sscanf(id.c_str(), "%x:%x", &major_id, &minor_id) == 2 &&
        (major_id != major(file.st_dev) || minor_id != minor(file.st_dev))) {
      // Some file systems (overlays) show another device than stat: the
      // holder must then have this very file open.
      std::string fds = "/proc/" + pid + "/fd";
      DIR* dir = opendir(fds.c_str());
      // The directory cannot be listed when the process has ended or belongs to another user.
      // Nothing then ties the entry to this file, and it is passed over.
      if (!dir) continue;
      bool open_here = false;
      while (dirent* entry = readdir(dir)) {
        // stat follows the link in the fd directory to the open file itself, so the comparison is
        // by file identity and not by path.
        struct stat st;
        if (entry->d_name[0] != '.' && stat(HostFileIn(fds, entry->d_name).c_str(), &st) == 0 &&
            HostFileIdOf(st) == HostFileIdOf(file))
          open_here = true;
      }
      closedir(dir);
      if (!open_here) continue;
    }
    // The callers test whether the optional is set, not the number in it, so a holder known only
    // as 0 still counts as one; ProcessName words it as "a process". A negative number is raised
    // to 0 for the same end.
    return static_cast<pid_t>(std::max(0L, std::strtol(pid.c_str(), nullptr, 10)));
  }
  return std::nullopt;
}

std::string ProcessName(pid_t pid) {
  return pid > 0 ? "process " + std::to_string(pid) : "a process";
}

// A held log as the status finds it: through a record of the bridge's in
// WORK, or beside the held log of one.
struct HeldSeen {
  // 0 when the name has no valid node number, which HeldLog reports as a log the bridge never
  // finishes.
  int node = 0;
  std::string stem;                // H<n>_<kk>
  std::string record;              // its .UPQ in WORK as found, "" when the bridge has none
  std::optional<HeldTally> tally;  // nothing when the record names no held log of its node
};

// What the held .TXT says became of the tally.
std::string Outcome(const HeldTally& tally, const HeldNote& note) {
  switch (note.kind) {
    case HeldNote::kCode:
      // Relies on `code` being set whenever the kind is kCode.
      return "not tallied, code " + std::to_string(*note.code);
    case HeldNote::kStarted:
      return "its tally started, and no end of it was seen";
    case HeldNote::kCallerUnknown:
      return "not run, as its .WHO named no caller";
    case HeldNote::kMissing:
      return "no " + tally.name + ".TXT beside it";
    // Leaves the switch for the return below it. With no default label, a compiler that checks
    // switches can point out a kind added later and not handled here.
    case HeldNote::kOther:
      break;
  }
  return tally.name + ".TXT says something else";
}

// Makes one report and is then done with. It keeps only a reference to the settings, so these must
// outlive it, and it takes the time once, so that ages in one report are measured from the same
// moment.
class BoardStatus {
 public:
  BoardStatus(const BridgeSettings& settings, bool by_user)
      : settings_(settings), by_user_(by_user), now_(time(nullptr)) {}
  int Show(std::FILE* out);

 private:
  void Bridge();
  void Nodes();
  void NodeFile(int node, FileKind kind, const FoundFile& file);
  void HeldLogs();
  void HeldLog(const HeldSeen& held);
  void Credits();
  void Drives();
  time_t AgeOf(const struct stat& st) const { return now_ - st.st_mtime; }
  // The name of user `number` in SFUSERS.DAT, when it can be read.
  std::optional<std::string> UserName(int number);
  std::string Caller(int number);

  const BridgeSettings& settings_;
  bool by_user_;
  time_t now_;
  // Stays false until Bridge finds the lock held. A section run before that would tell the sysop
  // to start a bridge that already runs.
  bool bridge_live_ = false;
  std::string users_;  // SFUSERS.DAT's bytes, read once
  bool users_read_ = false;
  int users_error_ = 0;  // errno when it could not be opened
  Screen screen_;
};

// Goes by the lock and not by the file: a bridge that was killed leaves UPBRIDGE.ON behind, but
// the kernel drops its lock with the process. A file that is there without a lock therefore means
// a bridge that is gone.
void BoardStatus::Bridge() {
  std::string path = PresencePath(settings_.work_dir);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    // Only ENOENT proves that there is no file. After another error, such as a directory that may
    // not be searched, a bridge could still be running, so the line does not say that none is.
    if (errno == ENOENT)
      return screen_.Sysop(
          "Bridge: none serves the board (there is no " + path +
          "): every event ends 210 at once and holds its log. Do: " + kStartBridge + ".");
    return screen_.Sysop("Bridge: " + path + " cannot be looked at (" + strerror(errno) +
                         "). Do: upbridge --check.");
  }
  if (std::optional<pid_t> holder = FlockHolder(st)) {
    bridge_live_ = true;
    return screen_.Fine("Bridge: " + ProcessName(*holder) +
                        " serves the board (it holds the lock of UPBRIDGE.ON).");
  }
  // The text of the file is shown as the process number and not used to look for a process. When
  // it is empty or cannot be read, the message leaves the number out.
  std::string pid = ReadWholeFile(path, 32).bytes;
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
  std::string was = pid.empty() ? "" : " (it was process " + pid + ")";
  screen_.Sysop("Bridge: none. UPBRIDGE.ON, " + Age(AgeOf(st)) +
                " old, was left by a bridge that is gone" + was +
                ": every event waits out the helper's bound and holds its log (212). Do: " +
                kStartBridge + "; it takes the file over.");
}

// Picks the line for one file from its kind, its age, the lock on it and whether a bridge runs.
// The file is looked at again, since it may have been taken or answered after the listing. lstat
// sees a symbolic link itself and not its target, as the listing does.
void BoardStatus::NodeFile(int node, FileKind kind, const FoundFile& file) {
  std::string path = ListedWorkFile(settings_.work_dir, file.name);
  std::string at = "Node " + std::to_string(node) + ": ";
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;  // gone since the listing
  if (!file.regular) {
    // rm refuses a directory, so that gets rmdir, which in turn refuses one that still holds
    // files.
    const char* remove = S_ISDIR(st.st_mode) ? "rmdir " : "rm ";
    return screen_.Sysop(at + file.name + " is not a file, and every event of node " +
                             std::to_string(node) +
                             " ends 204 or 212 while it is there. Do: remove it:",
                         remove + path);
  }
  std::string age = Age(AgeOf(st));
  // An age of 59 s still belongs to an event that may be waiting; from 60 s on the file counts as
  // left behind.
  bool left = AgeOf(st) >= kLeftSeconds;
  switch (kind) {
    case FileKind::kRequest:
      // With a bridge running, a fresh request needs nothing. Without one, even a request a second
      // old is marked, since nothing is there to take it.
      if (bridge_live_ && !left)
        return screen_.Fine(at + "request " + file.name + ", " + age +
                            " old: the bridge takes it at its next look.");
      if (bridge_live_)
        return screen_.Sysop(at + "request " + file.name + ", " + age +
                             " old, that the bridge has not taken, and node " +
                             std::to_string(node) +
                             "'s next event ends 204 while it is there. Do: read the bridge's "
                             "log (journalctl -u upbridge@BOARD), which says why it passes it "
                             "over.");
      return screen_.Sysop(at + "request " + file.name + ", " + age +
                           " old, that no bridge has taken: node " + std::to_string(node) +
                           "'s next event ends 204 while it is there. Do: " + kStartBridge +
                           ", which takes it.");
    case FileKind::kClaimed:
      // The lock is asked before the age, so that a run longer than 60 s is still reported as
      // under way and not as a claim left behind.
      if (FlockHolder(st))
        return screen_.Fine(at + "claim " + file.name + ", " + age +
                            " old: its run is under way; node " + std::to_string(node) +
                            "'s event waits for its answer.");
      if (bridge_live_ && !left)
        return screen_.Fine(at + "claim " + file.name + ", " + age +
                            " old, that no run holds: the bridge answers it at its next look.");
      if (bridge_live_)
        return screen_.Sysop(at + "claim " + file.name + ", " + age +
                             " old, that no run holds and the bridge has not answered. Do: read "
                             "the bridge's log (journalctl -u upbridge@BOARD).");
      return screen_.Sysop(at + "claim " + file.name + ", " + age +
                           " old, of a bridge that is gone, and node " + std::to_string(node) +
                           "'s next event ends 204 while it is there. Do: " + kStartBridge +
                           ", which answers it.");
    case FileKind::kTemporary:
      if (!left)
        return screen_.Fine(at + "answer being written, " + file.name + ", " + age + " old.");
      // Not marked although it comes with a command: no event is held up by an unfinished answer.
      return screen_.Fine(at + file.name + ", " + age +
                              " old, is an answer the bridge could not finish writing; nothing "
                              "reads it, and this removes it:",
                          "rm " + path);
    // Measured against the helper's bound and not against kLeftSeconds. The bound is in
    // milliseconds, so an answer 3 s old is compared as 3000. No outcome here is marked, because
    // the bridge clears such an answer itself.
    case FileKind::kResult:
      // The bridge removes an answer no batch took within the helper's
      // bound, at each look and when it starts.
      if (AgeOf(st) * 1000 < kBatchBoundMs)
        return screen_.Fine(at + "answer " + file.name + ", " + age + " old: node " +
                            std::to_string(node) + "'s event reads it now.");
      if (bridge_live_)
        return screen_.Fine(at + "answer " + file.name + ", " + age +
                            " old, that no event has read (its batch was cut off): the bridge "
                            "removes it at its next look.");
      return screen_.Fine(at + "answer " + file.name + ", " + age +
                          " old, that no event has read (its batch was cut off): the bridge "
                          "removes it when it starts; until then node " +
                          std::to_string(node) + "'s next event waits it out before it asks.");
  }
}

void BoardStatus::Nodes() {
  WorkListing listing = ListWork(settings_.work_dir);
  // Must end the section: the empty lists of a failed listing would otherwise be reported as a
  // WORK without files.
  if (listing.error != 0)
    return screen_.Sysop("Nodes: WORK " + settings_.work_dir + " cannot be read (" +
                         strerror(listing.error) + "). Do: upbridge --check.");
  // The map gives the nodes in ascending order. Within a node the kinds follow the course of an
  // event: request, claim, answer being written, answer.
  for (const auto& [node, files] : listing.nodes)
    for (FileKind kind :
         {FileKind::kRequest, FileKind::kClaimed, FileKind::kTemporary, FileKind::kResult})
      for (const FoundFile& file : files.Of(kind)) NodeFile(node, kind, file);
  for (const std::string& name : listing.bad_node_names)
    screen_.Sysop(name +
                      " names no node (a node is 1 to 9999, without a leading zero): no bridge "
                      "takes it. Do: correct the node number in the event lines, then:",
                  "rm " + ListedWorkFile(settings_.work_dir, name));
  // Both lists must be empty, or a request with a bad node number would be followed by a line
  // saying there is no request.
  if (listing.nodes.empty() && listing.bad_node_names.empty())
    screen_.Fine("Nodes: no request, claim or answer in WORK.");
}

std::optional<std::string> BoardStatus::UserName(int number) {
  if (!users_read_) {
    // Set before the read, so that a file that cannot be opened is tried once and not again for
    // each user. The reason stays in `users_error_` for Credits. The limit, 64 << 20, is 64 MiB.
    users_read_ = true;
    FileBytes users =
        ReadWholeFile(HostPath(LocateBoardFile(kSfUsersDat).path).value_or(""), 64 << 20);
    users_ = std::move(users.bytes);
    users_error_ = users.error;
  }
  // Records count from 0: user 2 starts at byte 630 and needs 945 bytes in the file. The negative
  // test must come first, because -1 cast to size_t plus one wraps to 0, which would pass the size
  // test. A file that could not be read has no bytes, so no user is found in it.
  if (number < 0 || (static_cast<size_t>(number) + 1) * kUserRecordSize > users_.size())
    return std::nullopt;
  const char* record = users_.data() + static_cast<size_t>(number) * kUserRecordSize;
  // The first byte is the length of the name that follows. It is read as unsigned, since a plain
  // char can make a length of 200 negative. Even 255 ends at byte 256 of the 315.
  size_t length = static_cast<uint8_t>(record[0]);  // within the record, as upcredit shows it
  std::string name = Cp437ToUtf8(std::string_view(record + 1, length));
  return name;
}

std::string BoardStatus::Caller(int number) {
  std::optional<std::string> name = UserName(number);
  return "user " + std::to_string(number) + (name ? " (" + *name + ")" : "");
}

// Tries the states a held log can be in, and the first that fits gives the line. The order
// matters: the tally is read only once it is known to be there, and the log is looked for only
// once its drive has a host path.
void BoardStatus::HeldLog(const HeldSeen& held) {
  std::string node = std::to_string(held.node);
  if (!held.tally)
    return screen_.Sysop("Held " + held.stem + " (node " + node + "): its record " + held.record +
                             " in WORK names no held log of node " + node +
                             ", and the bridge leaves it alone. Do: once its log is finished:",
                         "rm " + ListedWorkFile(settings_.work_dir, held.record));
  const HeldTally& tally = *held.tally;
  std::string log = HostPath(tally.LogDos()).value_or("");
  if (held.node == 0)
    return screen_.Sysop("Held " + tally.LogDos() + ": " + held.stem +
                         " is the name of no node (a node is 1 to 9999, without a leading "
                         "zero), so the bridge never finishes it. Do: correct the node number "
                         "in the event lines, and rename its .LOG, .WHO and .TXT to a name "
                         "H<node>_<kk> of the node whose session it was that no file has.");
  std::string name = "Held " + tally.LogDos() + " (node " + node + ")";
  if (log.empty())
    return screen_.Sysop(name +
                         ": its drive has no DOSDRIVE_ setting, so no run can find it. "
                         "Do: upbridge --check.");
  // When the bridge runs it (bridge.cc, program_run.cc): a record in WORK
  // at the bridge's start and at each claim of a request of the node; a
  // held log without one is recorded, and run, at the claim of the node's
  // next request for a held log in the same directory.
  std::string when =
      held.record.empty()
          ? "at node " + node + "'s next session that leaves a log in " + tally.Directory()
      : bridge_live_ ? "at node " + node +
                           "'s next request (its next session that "
                           "leaves a log)"
                     : "when it starts";
  std::string finished = held.record.empty()
                             ? "The bridge has no record of it yet and finishes it " + when + "."
                             : "The bridge finishes it " + when + ".";
  // For a log without a record, `when` does not tell whether a bridge runs, so that is added here.
  // For one with a record it already says "when it starts".
  if (!bridge_live_ && held.record.empty()) finished += " No bridge runs now.";
  struct stat st;
  // A log that is gone while its record is still in WORK is the sign of a finished tally.
  if (stat(log.c_str(), &st) != 0)
    return screen_.Fine(name + ": finished, its held files gone; the bridge removes " +
                        held.record + " " + when + ".");
  const HeldNote note = ReadHeldNote(tally);
  std::string what = name + ", " + Age(AgeOf(st)) + " old: " + Outcome(tally, note);
  if (!held.record.empty()) {
    std::string progress = ProgressOf(tally);
    if (!progress.empty()) what += "; " + progress;
  }
  // Asked before the caller is: a log with nothing to tally needs none, so the sysop is not sent
  // to restore a .WHO for it.
  if (StateOf(tally) == HeldState::kEmpty)
    return screen_.Fine(what +
                        "; it holds no whole record (a session without transfers), so "
                        "there is nothing to tally: the bridge removes it " +
                        when + ".");
  HeldCaller caller = CallerOf(tally);
  if (!caller.user) {
    // The perl command writes six bytes: the user number as 16 bits, low byte first, then four
    // zero bytes. For user 258 they are 02 01 00 00 00 00.
    return screen_.Sysop(
        what + "; nobody knows its caller any more (" + caller.why +
            "). Do, as the board's user, with USER the caller's user number, and "
            "the bridge then finishes it " +
            when + ":",
        "perl -e 'print pack(\"vx4\", USER)' > " + HostPath(tally.WhosOnDos()).value_or(""));
  }
  what += "; caller " + Caller(*caller.user) + ".";
  // An empty optional equals no number, so a note without a code passes both tests below and
  // reaches the last line, as do code 0 and codes from 200 on.
  const std::optional<int> code = note.code;
  if (code == 1)
    return screen_.Sysop(what +
                         " The tally halted with a message (the bridge's log has it) and halts "
                         "again until its cause is fixed. Do: fix it (README: When something "
                         "goes wrong). " +
                         finished);
  if (code && (*code >= 2 && *code <= 199))
    return screen_.Sysop(what + " A file fault stopped the run (Runtime error " +
                         std::to_string(*code) +
                         "; the bridge's log names the file). Do: fix it (a full disk: free "
                         "space). " +
                         finished);
  screen_.Fine(what + " " + finished);
}

void BoardStatus::HeldLogs() {
  // What the bridge has records of, and the held logs beside theirs that
  // it would record with the same request line.
  std::vector<HeldSeen> seen;
  std::set<std::string> recorded;
  std::map<std::string, HeldTally> dirs;  // host directory -> a tally recorded there
  for (int node : NodesWithHeldTallies(settings_.work_dir)) {
    for (HeldRecord& record : HeldRecordsOf(settings_, node)) {
      std::string stem = HeldNameOf(record.file, ".UPQ")->stem;
      recorded.insert(stem);
      // emplace keeps the first tally met in a directory, which is enough, since it only shows
      // where to look for logs beside it. The copy must be made before the push_back below moves
      // the tally out of the record.
      if (record.tally && !record.tally->DirHost().empty())
        dirs.emplace(record.tally->DirHost(), *record.tally);
      seen.push_back({node, stem, record.file, std::move(record.tally)});
    }
  }
  // Logs whose stem has a record are already in `seen`. The others go in with an empty record
  // name, by which HeldLog tells that the bridge does not know them yet.
  for (const auto& [dir, known] : dirs)
    for (const HeldFile& file : HeldFilesIn(dir, {".LOG"}))
      if (!recorded.count(file.held.stem))
        seen.push_back(
            {file.held.node, file.held.stem, "", TallyBeside(settings_, known, file.held)});
  // Brings recorded and unrecorded logs of a node together. The node is compared first and as a
  // number, so node 2 comes before node 10; by stem alone H10 would sort before H2.
  std::sort(seen.begin(), seen.end(), [](const HeldSeen& a, const HeldSeen& b) {
    return std::tie(a.node, a.stem) < std::tie(b.node, b.stem);
  });
  for (const HeldSeen& held : seen) HeldLog(held);
  if (seen.empty())
    screen_.Fine(
        "Held logs: none that the bridge has a record of (a log held without reaching a bridge "
        "is recorded at its node's next session that leaves a log).");
}

// Reads UPTALLY.DAT once, sorts its records by their marks into applied, under way and fresh, and
// adds up the last two by user. The summary comes first, then the users on whom upcredit would
// stop.
void BoardStatus::Credits() {
  std::string path = HostPath(LocateBoardFile(kUptallyDat).path).value_or("");
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return screen_.Sysop("Credits: there is no " + path +
                             ", so the nightly upcredit halts with \"" + kHaltNoCreditFile +
                             "\". Do, as the board's user:",
                         ": > " + path);
  FileBytes file = ReadWholeFile(path, 64 << 20);
  if (file.error != 0)
    return screen_.Sysop("Credits: " + path + " cannot be opened (" + strerror(file.error) +
                         "), so the nightly upcredit halts with \"" + kHaltNoCreditFile +
                         "\". Do: upbridge --check, which says why.");
  const std::string& bytes = file.bytes;
  struct UserCredits {
    int credits = 0;
    int64_t kb = 0, files = 0;
  };
  std::map<int, UserCredits> by_user;
  int applied = 0, under_way = 0, fresh = 0;
  int64_t kb = 0, files = 0;
  // Takes whole records only: a tail shorter than one record ends the loop undecoded.
  for (size_t at = 0; at + kCreditRecordSize <= bytes.size(); at += kCreditRecordSize) {
    CreditRecord record = DecodeCreditRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at));
    // Counted, but kept out of the user's figures, which cover only what is still waiting.
    if (std::equal(record.Reserved.begin(), record.Reserved.end(), kAppliedCreditMark.begin())) {
      ++applied;
      continue;
    }
    // upcredit's pending marks have the top bit of their first byte set.
    bool pending = (record.Reserved[0] & 0x80) != 0;
    pending ? ++under_way : ++fresh;
    // The first credit of a user makes an entry of zeros. The map also puts the user lines below
    // in order of number.
    UserCredits& user = by_user[record.UserNumber];
    ++user.credits;
    user.kb += record.UploadKb;
    user.files += record.UploadFiles;
    kb += record.UploadKb;
    files += record.UploadFiles;
  }
  // Applied records count here as well. A file with 5 applied and no others is not reported as
  // empty but goes on to the line about a stopped run, with 0 waiting.
  if (applied + under_way + fresh == 0)
    return screen_.Fine("Credits: none waiting in " + path + ".");
  int waiting = under_way + fresh;
  std::string summary = "Credits: " + Grouped(waiting) + " waiting in UPTALLY.DAT for " +
                        Grouped(by_user.size()) + (by_user.size() == 1 ? " user (" : " users (") +
                        Grouped(kb) + " Kb, " + Grouped(files) +
                        (files == 1 ? " file)" : " files)");
  // Either kind of mark shows a run that began and did not reach its end, so one such record is
  // enough to mark the line.
  if (applied + under_way > 0) {
    screen_.Sysop(summary + ", and an upcredit run was stopped while it applied them (" +
                  Grouped(applied) + " applied, " + Grouped(under_way) +
                  " under way). Do: run upcredit again before the next caller is on; it "
                  "applies none twice (README: Finishing a stopped upcredit run).");
  } else {
    screen_.Fine(summary + ": the nightly upcredit applies them." +
                 (by_user_ ? "" : " upbridge --status --credits lists them by user."));
  }
  for (const auto& [number, user] : by_user) {
    // Must come before the look at `users_error_`, because the first call of UserName reads the
    // file and sets it.
    const std::optional<std::string> name = UserName(number);
    const bool known = name.has_value();
    std::string line = "User " + std::to_string(number) + (known ? " (" + *name + ")" : "") + ": " +
                       Grouped(user.credits) + (user.credits == 1 ? " credit, " : " credits, ") +
                       Grouped(user.kb) + " Kb, " + Grouped(user.files) +
                       (user.files == 1 ? " file" : " files");
    // A file that could not be opened makes all users unknown, so this is tested before the number
    // is blamed. Both problems are shown even without `by_user_`; a user who was found gets a line
    // only with it.
    if (!known && users_error_ != 0) {
      screen_.Sysop(line + "; SFUSERS.DAT cannot be opened (" + strerror(users_error_) +
                    "), so upcredit halts with \"" + kHaltNoUsersFile +
                    "\". Do: upbridge --check, which says why.");
    } else if (!known) {
      // A negative number and one past the end of SFUSERS.DAT stop upcredit in different ways, and
      // the line quotes the message that fits.
      screen_.Sysop(line + "; no such user in SFUSERS.DAT, so upcredit stops on it (" +
                    (number < 0 ? "\"" + std::string(kHaltInvalidCreditFile) + "\""
                                : RuntimeErrorText(kDosReadPastEnd, StopSite::kUsersFile,
                                                   StopOperation::kRead)) +
                    "). Do: README: When something goes wrong.");
    } else if (by_user_) {
      screen_.Fine(line + ".");
    }
  }
}

void BoardStatus::Drives() {
  for (char drive = 'A'; drive <= 'Z'; ++drive) {
    std::string variable = std::string("DOSDRIVE_") + drive;
    const char* dir = std::getenv(variable.c_str());
    // An empty variable is treated like an unset one: no such drive.
    if (!dir || !*dir) continue;
    std::string name = std::string("Drive ") + drive + ": (" + dir + ")";
    struct statvfs fs;
    if (statvfs(dir, &fs) != 0) {
      screen_.Sysop(name + ": " + strerror(errno) + ". Do: upbridge --check.");
      continue;
    }
    // f_bavail leaves out the blocks kept for root and counts in units of f_frsize. The cast keeps
    // the product in 64 bits.
    uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    // Below the limit the figure is in KB, since whole MB would hide what is left: 500000 bytes
    // show as 500 KB and not as 0 MB. The units are decimal, so exactly 10000000 bytes show as 10
    // MB and are not marked.
    std::string room =
        free < kLowSpaceBytes ? Grouped(free / 1000) + " KB" : Grouped(free / 1000000) + " MB";
    if (free < kLowSpaceBytes)
      screen_.Sysop(name + ": " + room +
                    " free. A hold, a request or an answer can fail for want of room, and "
                    "uploads with them. Do: free space on it.");
    else
      screen_.Fine(name + ": " + room + " free.");
  }
}

// The heading is written at once, while the sections only collect lines; these follow when Print
// runs.
int BoardStatus::Show(std::FILE* out) {
  fprintf(out, "Status of the board %s (WORK is %s)\n", settings_.sfpath.c_str(),
          settings_.work_dir.c_str());
  Bridge();
  Nodes();
  HeldLogs();
  Credits();
  Drives();
  return screen_.Print(out);
}

}  // namespace

int ShowStatus(const CheckedSettings& checked, bool by_user, std::FILE* out) {
  // Without its home and WORK there is no board to look at.
  bool home_missing = false;
  // Goes through all the problems, so that each kHome one is printed before the return. Problems
  // of other kinds do not stop the report.
  for (const SettingsProblem& problem : checked.problems)
    if (problem.kind == SettingsProblem::kHome) {
      fprintf(out, "! %s. Do: upbridge --check.\n", problem.message.c_str());
      home_missing = true;
    }
  if (home_missing) return kStatusSysopNeeded;
  return BoardStatus(checked.settings, by_user).Show(out);
}
