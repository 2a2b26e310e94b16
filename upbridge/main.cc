// upbridge: runs uptally and upcredit on the host for a board's DOS batch
// file, which asks through a request file in WORK and CALLs the answer.
#include <cstdio>
#include <string>

#include "common/standard_descriptors.h"
#include "upbridge/bridge.h"
#include "upbridge/check.h"
#include "upbridge/settings.h"
#include "upbridge/status.h"

int main(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  SettingValues values = ReadSettingValues(argc, argv);
  if (values.usage) {
    fputs(kUsage, stdout);
    return 0;
  }
  CheckedSettings checked = CheckSettings(values);
  if (values.check || values.status) {
    // A fault in the options stops the check and the status as it stops
    // the bridge; the board's settings are what they look at.
    bool usage_error = false;
    for (const SettingsProblem& problem : checked.problems) {
      if (problem.kind != SettingsProblem::kOption) continue;
      fprintf(stderr, "upbridge: %s\n", problem.message.c_str());
      usage_error = true;
    }
    if (usage_error) return 2;
    return values.check ? CheckSetUp(checked, stdout) : ShowStatus(checked, values.credits, stdout);
  }
  if (!checked.problems.empty()) {
    int code = 1;
    for (const SettingsProblem& problem : checked.problems) {
      fprintf(stderr, "upbridge: %s\n", problem.message.c_str());
      if (problem.kind == SettingsProblem::kOption) code = 2;
    }
    return code;
  }
  Bridge bridge(std::move(checked.settings));
  return bridge.Serve();
}
