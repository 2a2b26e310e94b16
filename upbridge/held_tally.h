// A held tally: a session's log that the event held aside as
// <dir>\H<n>_<kk>.LOG (beside it .WHO, who was on when the session ended,
// and .TXT, what became of it), with what the bridge keeps of it in WORK:
//   H<n>_<kk>.UPQ  the request line that tallies it (written whole)
//   H<n>_<kk>.UPT  the converter's record of how far a run of it got
// so that a run cut off at any point is finished later, exactly once, for
// the session's own caller.
#pragma once

#include <sys/types.h>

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
  // The line kept in .UPQ, without its line end.
  std::string Line() const;
  // The converter's two settings for this tally, as NAME=value.
  std::vector<std::string> Environment() const;
};

// The held tally `request` asks for, when it is an UPTALLY request whose
// log is a held log of `node` (...\H<node>_<kk>.LOG, any case).
std::optional<HeldTally> HeldTallyOf(const BridgeSettings& settings, int node,
                                     const Request& request);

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
// `tally`'s request for its own log.
void RecordUnknownHeldLogs(const BridgeSettings& settings, const HeldTally& tally);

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
