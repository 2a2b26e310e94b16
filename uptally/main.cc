// uptally: carries a caller's uploads from the Bimodem log into the file
// area's listing, the call log and the credit file.
#include "common/arguments.h"
#include "common/clock.h"
#include "common/frame.h"
#include "common/screen.h"
#include "common/standard_descriptors.h"
#include "common/terminal.h"
#include "uptally/converter.h"

int main(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  Screen screen;
  Terminal terminal(screen, kUptallyFrame.report);
  SystemClock clock;
  ConverterRun run(screen, clock, SplitArguments(argc, argv));
  terminal.SetStopLine([&run] { return ConverterStopLine(run); });
  RunConverter(run);
}
