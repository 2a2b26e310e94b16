// Programs for the bridge that are the real uptally and upcredit, except
// that one uptally run, when a test asks for it, stops at a known point
// (the preloaded stop_on_cue helper) for the test to act on it there: the
// bridge is unchanged and passes its runs no environment of the test's.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/upbridge/bridge_fixture.h"

namespace bridge_test {

// A directory for UPBRIDGE_PROGRAMS, `dir`: its uptally is the real one,
// but a run started while `dir`/STOP exists takes the cue STOP holds
// (see stop_on_cue.cc), removes STOP and leaves its pid in `dir`/STOPPED;
// its upcredit is the real one.
inline std::string ProgramsThatStopOnce(const std::string& dir) {
  std::filesystem::create_directories(dir);
  WriteFileBytes(dir + "/uptally",
                 "#!/bin/sh\n"
                 "if [ -e '" +
                     dir +
                     "/STOP' ]; then\n"
                     "  cue=$(cat '" +
                     dir + "/STOP'); rm '" + dir +
                     "/STOP'\n"
                     "  echo $$ > '" +
                     dir +
                     "/STOPPED'\n"
                     "  LD_PRELOAD=" STOP_ON_CUE_LIB
                     " STOP_ON_CUE=$cue"
                     " ASAN_OPTIONS=verify_asan_link_order=0 exec " UPTALLY_BIN
                     " \"$@\"\n"
                     "fi\n"
                     "exec " UPTALLY_BIN " \"$@\"\n");
  chmod((dir + "/uptally").c_str(), 0755);
  std::filesystem::remove(dir + "/upcredit");
  std::filesystem::create_symlink(ProgramsDir() + "/upcredit", dir + "/upcredit");
  return dir;
}

// The next uptally run of ProgramsThatStopOnce(`dir`) stops at `cue`
// ("sleep", "write:N", "pwrite:N").
inline void StopTheNextRun(const std::string& dir, const std::string& cue) {
  unlink((dir + "/STOPPED").c_str());
  WriteFileBytes(dir + "/STOP", cue);
}

// The pid of the run that StopTheNextRun(`dir`, ...) asked for, once it
// has stopped at its cue; -1 when it did not within `ms`.
inline pid_t AwaitTheStoppedRun(const std::string& dir, int ms = 30000) {
  const std::string pid_file = dir + "/STOPPED";
  if (!WaitUntil([&] { return Exists(pid_file) && ReadFileBytes(pid_file).size() > 1; }, ms))
    return -1;
  const pid_t pid = std::stoi(ReadFileBytes(pid_file));
  return WaitUntil([&] { return StoppedByItsCue(pid); }, ms) ? pid : -1;
}

}  // namespace bridge_test
