// The requests the bridge has claimed, by node, from the claim to the
// answer: those waiting for a run (in claim order), those running, those
// the bridge answers itself, and when each node's run last answered.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "upbridge/program_run.h"
#include "upbridge/request.h"

class Claims {
 public:
  using Clock = std::chrono::steady_clock;

  struct Claim {
    enum State { kQueued, kRunning, kAnswering } state = kQueued;
    int lock_fd = -1;  // the claim's lock while the bridge holds it
    pid_t pid = -1;    // the process running it
    Request request;
    int code = 0;  // the answer when the bridge gives it itself
    AnswerTries answer_tries;
    bool live = false;         // claimed from a request its batch still waits on
    bool finish_only = false;  // no request: the node's held tallies are finished
  };

  Claims() = default;
  Claims(const Claims&) = delete;
  Claims& operator=(const Claims&) = delete;

  bool empty() const { return claims_.empty(); }
  size_t size() const { return claims_.size(); }
  // The claim of `node`, or nullptr.
  Claim* Find(int node);

  // A new claim of `node` (which has none), waiting for a run.
  Claim& Queue(int node);
  // A new claim of `node` (which has none) that the bridge answers `code`.
  Claim& Answer(int node, int code);

  int running() const { return running_; }
  size_t waiting() const { return queue_.size(); }
  // The node whose claim is next to run; there must be one waiting.
  int Next() const { return queue_.front(); }
  // The next claim's run started as process `pid`: the run holds the
  // claim's lock from now on.
  void Started(pid_t pid);
  // Every claim waiting for a run answered `code` instead; their nodes.
  std::vector<int> AnswerWaiting(int code);
  // In a run's own process: the locks of every claim but `node`'s closed.
  void CloseLocksBut(int node) const;

  // The process `pid` ended: its claim goes.  Its node, or nothing when
  // it ran no claim.
  std::optional<int> Ended(pid_t pid);
  // The nodes whose claims the bridge answers itself.
  std::vector<int> Answering() const;
  // The bridge's answer to `node` is written: its claim goes.
  void Answered(int node);
  // When a run of `node` or the bridge last answered it, if ever.
  std::optional<Clock::time_point> AnsweredAt(int node) const;

 private:
  std::map<int, Claim> claims_;  // by node
  std::deque<int> queue_;        // nodes whose claims wait for a run, in claim order
  int running_ = 0;
  std::map<int, Clock::time_point> answered_at_;
};
