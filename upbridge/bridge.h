// The bridge's watch over a board's WORK directory (the files are in
// protocol_files.h): it claims each whole request at once, runs the
// claims in claim order, at most a set number at a time, each in a
// process of its own (program_run.h), answers what it cannot run, and
// answers runs that a killed bridge left behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <set>
#include <string>

#include "upbridge/claims.h"
#include "upbridge/presence.h"
#include "upbridge/program_run.h"
#include "upbridge/request.h"
#include "upbridge/run_log.h"
#include "upbridge/settings.h"
#include "upbridge/work_listing.h"

// How long the batch waits for its request to be claimed and for an old
// answer to go (UPRUN.BAT): an answer this bridge wrote less than this
// ago is still being read, and a new claim of the node waits for it.
constexpr int kBatchBoundMs = 10000;
// How long starts may keep failing (no process to be had) before the
// claims waiting for a run are answered 201, so that no batch waits for ever.
constexpr int kStartGiveUpMs = 10000;
// A request younger than this has a batch that still waits on it: the
// event that wrote it is still running, while SFWHOSON.DAT names its caller.
constexpr int kLiveRequestMs = 30000;
// How long a request that is not whole yet is waited on before it is
// answered as it stands; well within the batch's bound.
constexpr int kWholeRequestWaitMs = 3000;

class Bridge {
 public:
  explicit Bridge(BridgeSettings settings) : settings_(std::move(settings)) {}
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Serves the board until SIGTERM, SIGINT or SIGHUP, then runs the
  // claims it holds to their answers.  Returns the process's exit code: 0
  // after a clean stop, 1 when it could not serve or WORK went away.
  int Serve();

 private:
  using Clock = Claims::Clock;
  using Claim = Claims::Claim;

  // Names the requests no claim took before the stop: left for the next bridge.
  void LeaveWaitingRequests();
  void HandleSignals();
  void HandleEvents();
  void Reap();
  void WorkGone(const std::string& why);

  void Look();
  void ReportOddNames(const WorkListing& listing);
  void ServeNode(int node, const NodeFiles& files);
  // A claim no process of ours holds.  False while another holds its lock.
  bool SettleOrphan(int node, const FoundFile& claim, const NodeFiles& files);
  // An answer older than the batch's bound has no batch to read it: it
  // goes, so that the node's next batch does not wait it out.
  void RemoveStaleAnswers(int node, const NodeFiles& files);
  void ClaimRequest(int node, const FoundFile& request, const NodeFiles& files);
  void AnswerClaims();
  // The held tallies this bridge found when it started are finished as
  // soon as their node has no request or claim of its own going on.
  void FinishHeldTallies(const WorkListing& listing);
  void StartRuns();
  void WakeBy(Clock::time_point when) { wake_at_ = std::min(wake_at_, when); }

  BridgeSettings settings_;
  Presence presence_;
  int signal_fd_ = -1;
  int inotify_fd_ = -1;
  bool stopping_ = false;
  bool rescan_ = false;
  bool must_restart_ = false;  // WORK went away or poll failed: exit 1
  bool first_look_ = true;     // claims found now were left by an earlier bridge
  HostFileId work_id_{};

  Claims claims_;
  // What is remembered of the requests in WORK, as long as each is there.
  struct SeenRequests {
    std::map<FileIdentity, Clock::time_point> partial;  // not whole yet, since
    std::set<FileIdentity> second;                      // of a node that runs: never claimed
    std::set<FileIdentity> unclaimable;                 // a claim failed: logged once
    // Forgets every request but those `there`.
    void KeepOnly(const std::set<FileIdentity>& there);
  } seen_;
  std::set<std::string> reported_;  // odd names logged, while there
  std::set<int> to_finish_;         // nodes with held tallies from before
  Spell start_failing_, work_unreadable_;
  Clock::time_point failing_since_{};
  Clock::time_point next_look_{}, wake_at_ = Clock::time_point::max(), start_retry_at_{};
};
