// The bridge's watch over a board's WORK directory: it claims each
// complete request of a node that has no run going, hands it to a process
// of its own (program_run.h), answers runs that a killed bridge left
// behind, and keeps the presence file while it serves the board.
//
// The files of node n, in WORK:
//   UPBR<n>.REQ  written by the batch: waiting to be claimed
//   UPBR<n>.RUN  claimed (renamed from .REQ); locked (flock) by the process
//                that runs it for as long as that process lives
//   UPBR<n>.BAT  the answer, "SET UPEXIT=<code>"; the batch deletes it
//   UPBRIDGE.ON  there while a bridge serves the board; locked by it
#pragma once

#include <sys/types.h>

#include <map>
#include <set>
#include <string>

#include "upbridge/settings.h"

class Bridge {
 public:
  explicit Bridge(BridgeSettings settings) : settings_(std::move(settings)) {}
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Serves the board until SIGTERM, SIGINT or SIGHUP, then lets the runs
  // in progress finish.  Returns the process's exit code: 0 after a clean
  // stop, 1 when it could not start serving.
  int Serve();

 private:
  struct NodeFiles {
    std::set<std::string> requests, claims, results;  // names as found
  };

  bool TakePresence();
  void DropPresence();
  // Removes the requests no run took before the stop.
  void DropWaitingRequests();
  void Scan();
  // A claim no process of ours runs.  True when the node is free after it.
  bool SettleOrphan(int node, const std::string& name, const NodeFiles& files);
  void Claim(int node, const std::string& name, const NodeFiles& files);
  void Reap();
  void HandleSignals();
  void HandleEvents();

  BridgeSettings settings_;
  int presence_fd_ = -1;
  int signal_fd_ = -1;
  int inotify_fd_ = -1;
  bool stopping_ = false;
  bool rescan_ = false;
  std::map<int, pid_t> running_;    // node -> the process running its request
  std::set<std::string> reported_;  // odd names already logged once
};
