// The held tallies of a board, as the status shows them.  A held log is
// <dir>\H<n>_<kk>.LOG (n the node, kk 00-99), beside it H<n>_<kk>.WHO (the
// who-is-on snapshot of the session's end) and H<n>_<kk>.TXT (what became
// of it); the bridge keeps in WORK, per held tally it knows of,
// H<n>_<kk>.UPQ (the request line that runs it again) and H<n>_<kk>.UPT
// (the converter's progress record).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How far a run of a held tally got, from its progress record.
struct TallyProgress {
  enum State {
    kNone,      // no record: no run through the bridge has begun
    kUnderWay,  // a run began and has not finished
    kDone,      // a run finished: a rerun ends at once
  } state = kNone;
  std::string said;  // for the sysop
};
// The one reader of a progress record (`host_path`, perhaps missing).
TallyProgress ReadTallyProgress(const std::string& host_path);

struct HeldTally {
  int node = 0;
  std::string stem;                     // H<n>_<kk>, upper case
  std::string record_name;              // its .UPQ in WORK as found; empty when the bridge has none
  std::string unreadable;               // why the .UPQ names no log; the rest is then unset
  std::string log_dos;                  // the held log as the board names it
  std::optional<std::string> log_host;  // nothing when its drive is not mapped
  std::string who_host;                 // the snapshot's host path
  std::optional<int> caller;            // the snapshot's user number, when it is whole
  std::string who_said;                 // why there is no caller
  std::optional<int> code;              // the exit code the .TXT holds
  std::string outcome;                  // what the .TXT says, for the sysop
  TallyProgress progress;
};

// Whether `name` is H<n>_<kk>.<extension> (any case): its node, or 0.
int HeldNode(std::string_view name, std::string_view extension);

// Every held tally the bridge's records in `work_dir` name, and every other
// held log in the directories those lie in, by node and name.
std::vector<HeldTally> FindHeldTallies(const std::string& work_dir);
