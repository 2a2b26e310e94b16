// One claimed request, seen through to its answer by a process of its own
// (forked from the bridge, not a new program): it starts uptally or
// upcredit, collects the report they write without a terminal, writes the
// node's result file and removes the claim.  It outlives a bridge that is
// killed, so a run that has started still gets its answer.
#pragma once

#include <string>

#include "upbridge/request.h"
#include "upbridge/settings.h"

// Writes WORK\UPBR<node>.BAT whole: a temporary file, then a rename, so
// the batch never CALLs half a line.  False and `error` on a failure.
bool WriteResult(const std::string& work_dir, int node, int exit_code, std::string* error);

// In the forked process: runs `request` for `node` (refused requests are
// answered without running anything), answers it, removes the claim
// UPBR<node>.RUN and logs the run.  The claim's lock stays held by the
// descriptor this process inherited until it exits.  Returns the code given.
int SuperviseRun(const BridgeSettings& settings, int node, const Request& request);
