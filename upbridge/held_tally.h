// A held tally: a session's log that the event held aside as
// <dir>\H<n>_<kk>.LOG (beside it .WHO, who was on when the session ended,
// and .TXT, what became of it), with what the bridge keeps of it in WORK:
//   H<n>_<kk>.UPQ  the request line that tallies it (written whole)
//   H<n>_<kk>.UPT  the converter's record of how far a run of it got
// so that a run cut off at any point is finished later, exactly once, for
// the session's own caller.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upbridge/request.h"
#include "upbridge/settings.h"

// The bytes of a who-is-on file the converter reads: a shorter snapshot
// was cut (a full disk when it was taken) and names nobody.
constexpr off_t kWholeWhosOnBytes = 6;
// A log shorter than one record has nothing to tally.
constexpr off_t kLogRecordBytes = 256;

struct HeldTally {
  int node = 0;
  std::string name;          // H<n>_<kk>, upper case
  std::string base_dos;      // the held log's DOS name without ".LOG"
  Request request;           // the tally's request: UPTALLY, its log first
  std::string progress_dos;  // SFPATH\WORK\H<n>_<kk>.UPT

  std::string LogDos() const { return base_dos + ".LOG"; }
  std::string WhosOnDos() const { return base_dos + ".WHO"; }
  std::string NoteDos() const { return base_dos + ".TXT"; }
  // The held log's directory as the request names it, its separator kept
  // (for the names in it), and without it (for the directory itself).
  std::string DirDos() const { return base_dos.substr(0, base_dos.size() - name.size()); }
  std::string Directory() const;
  // That directory on the host, or "" when its drive is not mapped.
  std::string DirHost() const;
  // The line kept in .UPQ, without its line end.
  std::string Line() const;
  // The converter's two settings for this tally, as NAME=value: its caller
  // from `whos_on_dos` (the held snapshot, unless given), its progress
  // record.
  std::vector<std::string> Environment(const std::string& whos_on_dos = "") const;
};

// A held name H<n>_<kk> (upper case) and its node: 0 for a name that no
// node can have (H0_00, or a leading zero: H01_00), which the bridge
// never finishes.
struct HeldName {
  int node = 0;
  std::string stem;
};
// The held name of `file` (a bare name, any case) ending in `extension`
// (".LOG", ".UPQ", ...), when it is one.
std::optional<HeldName> HeldNameOf(std::string_view file, std::string_view extension);

// A held file found in a directory, and its name there as found.
struct HeldFile {
  HeldName held;
  std::string extension;  // as asked for, e.g. ".LOG"
  std::string file;
};
// The held files in host directory `dir` with one of `extensions`.
std::vector<HeldFile> HeldFilesIn(const std::string& dir,
                                  std::initializer_list<std::string_view> extensions);

// The held tally `request` asks for, when it is an UPTALLY request whose
// log is a held log of `node` (...\H<node>_<kk>.LOG, any case).
std::optional<HeldTally> HeldTallyOf(const BridgeSettings& settings, int node,
                                     const Request& request);

// The same request as `tally`'s, for the held log `other` in its
// directory: the tally a held log that never reached a bridge is recorded
// as.
HeldTally TallyBeside(const BridgeSettings& settings, const HeldTally& tally,
                      const HeldName& other);

// A record H<n>_<kk>.UPQ of `node` in WORK, as found (nothing changed).
struct HeldRecord {
  std::string file;                // its name in WORK
  std::optional<HeldTally> tally;  // nothing when it names no held log of its node
};
std::vector<HeldRecord> HeldRecordsOf(const BridgeSettings& settings, int node);

// The held tallies of `node` that WORK keeps a request for, the oldest
// held log first.  A record whose log is gone (finished, its files
// deleted by the event) is removed here, with what is left beside it.
std::vector<HeldTally> KnownHeldTallies(const BridgeSettings& settings, int node);

// The nodes WORK keeps held tallies for.
std::vector<int> NodesWithHeldTallies(const std::string& work_dir);

// Records `tally` in WORK as newly held: a record of an earlier tally of
// the same name (its cleanup cut off) goes first.  False when the record
// cannot be written (logged); the run goes on, known by its log's name.
bool RecordNewHeldTally(const BridgeSettings& settings, const HeldTally& tally);

// Every other held log of `tally`'s node in its log's directory that WORK
// keeps no request for (it never reached a bridge) is recorded, with
// `tally`'s request for its own log.  A note or snapshot there whose log
// and record are gone (left by a finished tally) is removed.
void RecordUnknownHeldLogs(const BridgeSettings& settings, const HeldTally& tally);

// The caller a held tally is run for: the user number its snapshot of
// who was on holds, or why there is none (`why`, for the sysop).
struct HeldCaller {
  std::optional<int> user;
  std::string why;
};
HeldCaller CallerOf(const HeldTally& tally);

// What the held .TXT says became of the tally.  Its writers: the event's
// helper (" held when its tally started", "Not tallied, code N") and the
// bridge (NoteHeldTally, with the texts below).
struct HeldNote {
  enum Kind {
    kMissing,        // no .TXT
    kStarted,        // held when its tally started, and no end of it seen
    kCode,           // not tallied, with `code`
    kCallerUnknown,  // not run: the snapshot names no caller
    kOther,
  } kind = kMissing;
  std::optional<int> code;
};
HeldNote ReadHeldNote(const HeldTally& tally);
constexpr char kNoteNotTallied[] = "Not tallied, code ";
constexpr char kNoteCallerUnknown[] = "Caller not known: ";

// How far a run of the tally got, for the sysop, from its progress record
// (its .UPT, common/tally_progress.h); "" when it has no record in WORK.
// The room the bridge makes for a record reads as a run stopped before its
// first line.
std::string ProgressOf(const HeldTally& tally);

// Whether the tally's upload notes, when it asks for them, may go into
// CALLERS.TMP, the current call's log.  A first run while its session's
// event still waits (`live`) writes them; one after that would write them
// into a later call's log, so it leaves them out, and so does every rerun
// of a run that left them out.  A rerun of a run that wrote them tells
// for itself whether CALLERS.TMP is still that call's.
bool NotesGoToTheCallsLog(const HeldTally& tally, bool live);
// `request` asking for no upload notes.
Request WithoutNotes(const Request& request);

// Why the held log cannot be tallied as it stands, or nothing:
//   kEmpty    no whole record: nothing to tally, nothing to keep
//   kNoCaller the snapshot of who was on is not whole
enum class HeldState { kReady, kEmpty, kNoCaller };
HeldState StateOf(const HeldTally& tally);

// Makes the snapshot again from the live who-is-on file, for a request
// whose batch is still in the event (so that file still names the
// session's caller).  True when the snapshot is whole now.
bool RetakeWhosOn(const BridgeSettings& settings, const HeldTally& tally);

// The tally is finished: the held files go, then its records in WORK.
void RemoveHeldTally(const BridgeSettings& settings, const HeldTally& tally);
// The two halves of that, for a run that answers in between: a record
// left by a stop after the first is removed when it is next looked at.
void RemoveHeldFiles(const HeldTally& tally);
void RemoveHeldRecords(const BridgeSettings& settings, const HeldTally& tally);

// The held .TXT rewritten with `note` (one line), for the sysop.
void NoteHeldTally(const HeldTally& tally, const std::string& note);
