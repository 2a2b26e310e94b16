// upcredit: applies the credits in UPTALLY.DAT to the users' upload totals
// in SFUSERS.DAT, each credit exactly once, then empties the credit file.
#include "common/arguments.h"
#include "common/frame.h"
#include "common/screen.h"
#include "common/standard_descriptors.h"
#include "common/terminal.h"
#include "upcredit/updater.h"

int main(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  Screen screen;
  Terminal terminal(screen, kUpcreditFrame.report);
  UpdaterRun run(screen, SplitArguments(argc, argv));
  terminal.SetStopLine([&run] { return UpdaterStopLine(run); });
  terminal.SetSummary([&run] { return UpdaterSummary(run); });
  RunUpdater(run);
}
