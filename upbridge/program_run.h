// One claimed request, seen through to its answer by a process of its own
// (forked from the bridge, not a new program): it starts uptally or
// upcredit, streams the report they write without a terminal into the
// log as it comes, writes the node's answer and removes the claim.  It
// outlives a bridge that is killed, so a run that has started still gets
// its answer.
#pragma once

#include <chrono>
#include <string>

#include "upbridge/request.h"
#include "upbridge/run_log.h"
#include "upbridge/settings.h"

// The wait between tries at writing an answer onto a full disk, and
// between tries at starting a run or a program when no process is free.
constexpr int kAnswerRetryMs = 1000;
// How long an answer is tried on a full disk before its batch is let go
// (the held log is finished later, as after any end but 0).
constexpr int kAnswerBoundMs = 5000;
constexpr int kStartRetryMs = 1000;
// Tries at starting a program before the batch is answered 201.
constexpr int kProgramStartTries = 5;
// The most of a program's report that reaches the log.
constexpr size_t kMaxReportBytes = 16384;

// In the forked process: finishes the held tallies WORK keeps for `node`
// (held_tally.h), oldest first, then runs `request` (one to be run, or
// none), answers it, removes the claim UPBR<node>.RUN and logs the run.
// A request for a held log runs with the converter's settings for it;
// `live` says its batch is still in the event, so that the live
// who-is-on file still names the session's caller.  The claim's lock
// stays held by the descriptor this process inherited until it exits.
// Returns the code given (0 without a request).
int SuperviseRun(const BridgeSettings& settings, int node, const Request* request, bool live);

// A claim's answer while a full disk keeps it out.
struct AnswerTries {
  Spell no_room;  // logged once
  std::chrono::steady_clock::time_point since;
};

// One try at the node's answer `code` (WriteAnswer).  Written, true.  On a
// full disk the claim stays and false is returned: try again later; after
// kAnswerBoundMs of that the claim is given back as UPBR<node>.TMP, which
// its batch reads as 215, and true returned.  When the answer cannot be
// written at all (a directory in its way, WORK not writable) that is
// logged, the claim is removed all the same so that the batch ends, and
// true returned.
bool TryAnswer(const std::string& work_dir, int node, int code, AnswerTries* tries);
