// The bridge's settings as a sysop gets them wrong: each fault's message
// on stderr and the exit code, from the real upbridge.
#include <gtest/gtest.h>

#include "tests/upbridge/bridge_fixture.h"

namespace bridge_test {
namespace {

// Starts the real upbridge once per faulty set-up and compares its exit code and its whole stderr,
// then checks --help. Each row gives the arguments and environment of one run; the loop turns them
// into a PtyRun and clears the settings that the row leaves out. Faults in the environment exit
// with 1 and faults on the command line with 2, which wins when both occur.
TEST(BridgeSettings, EachFaultHasItsMessageAndExitCode) {
  Board board;
  std::string root = board.root.path();
  // BARE exists but has no WORK inside, so SFPATH itself passes and the run gets as far as the
  // fault about the WORK directory.
  std::filesystem::create_directories(board.Path("BARE"));
  // Maps drive C: to the temporary root, which is why C:\NONE appears in the messages as root +
  // "/NONE".
  const std::string c = "DOSDRIVE_C=" + root;
  struct Case {
    std::vector<std::string> args, env;
    int exit_code;
    std::string err;  // the whole of stderr
  } cases[] = {
      {{},
       {c},
       1,
       "upbridge: SFPATH is not set: it names the board's home as the board sees it, e.g. "
       "C:\\SF\n"},
      {{}, {"SFPATH=C:\\SF"}, 1, "upbridge: SFPATH C:\\SF: its drive has no DOSDRIVE_ variable\n"},
      {{},
       {c, "SFPATH=C:\\NONE"},
       1,
       "upbridge: SFPATH C:\\NONE is not a directory here (" + root + "/NONE)\n"},
      {{},
       {c, "SFPATH=C:\\BARE"},
       1,
       "upbridge: The WORK directory C:\\BARE\\WORK is not a directory here (" + root +
           "/BARE/WORK)\n"},
      {{},
       {c, "SFPATH=C:\\SF", "UPBRIDGE_MAX_RUNS=0"},
       1,
       "upbridge: UPBRIDGE_MAX_RUNS is 0: it wants a number from 1 to 64\n"},
      {{},
       {c, "SFPATH=C:\\SF", "UPBRIDGE_MAX_RUNS=65"},
       1,
       "upbridge: UPBRIDGE_MAX_RUNS is 65: it wants a number from 1 to 64\n"},
      {{},
       {c, "SFPATH=C:\\SF", "UPBRIDGE_MAX_RUNS=4x"},
       1,
       "upbridge: UPBRIDGE_MAX_RUNS is 4x: it wants a number from 1 to 64\n"},
      {{"--poll-ms", "5"},
       {c, "SFPATH=C:\\SF"},
       2,
       "upbridge: --poll-ms wants a number of milliseconds from 10 to 3600000\n"},
      {{"--poll-ms"},
       {c, "SFPATH=C:\\SF"},
       2,
       "upbridge: --poll-ms wants a number of milliseconds\n"},
      {{"--bogus"},
       {c, "SFPATH=C:\\SF"},
       2,
       "upbridge: unknown option --bogus (see upbridge --help)\n"},
      // Every fault is named, the command line's code first.
      {{"--bogus"},
       {c, "UPBRIDGE_MAX_RUNS=-1"},
       2,
       "upbridge: unknown option --bogus (see upbridge --help)\n"
       "upbridge: UPBRIDGE_MAX_RUNS is -1: it wants a number from 1 to 64\n"
       "upbridge: SFPATH is not set: it names the board's home as the board sees it, e.g. "
       "C:\\SF\n"},
  };
  for (const Case& test : cases) {
    PtyRun run;
    run.argv = {UPBRIDGE_BIN};
    run.argv.insert(run.argv.end(), test.args.begin(), test.args.end());
    run.env = test.env;
    // A variable set in the shell that runs the tests would otherwise reach upbridge and hide a
    // fault: the row with SFPATH alone needs DOSDRIVE_C to be truly absent. The name is compared
    // with its "=", at the start of the entry.
    for (std::string name : {"SFPATH", "DOSDRIVE_C", "UPBRIDGE_MAX_RUNS"})
      if (std::none_of(test.env.begin(), test.env.end(),
                       [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; }))
        run.unset_env.push_back(name);
    run.no_tty = true;
    run.timeout_ms = 5000;
    PtyResult result = RunOnPty(run);
    // Rows without arguments need at least one environment entry, as back() on an empty vector is
    // undefined; the last entry is the one that tells most of these rows apart.
    std::string label = test.args.empty() ? test.env.back() : test.args[0];
    EXPECT_EQ(result.exit_code, test.exit_code) << label << "\n" << result.Describe();
    EXPECT_EQ(result.err, test.err) << label;
    EXPECT_EQ(result.out, "") << label;
  }
  PtyRun help;
  help.argv = {UPBRIDGE_BIN, "--help"};
  help.no_tty = true;
  PtyResult shown = RunOnPty(help);
  EXPECT_EQ(shown.exit_code, 0);
  // Position 0, not merely found: the usage line must be the first thing printed, and on stdout
  // rather than stderr.
  EXPECT_EQ(shown.out.find("Usage: upbridge"), 0u) << shown.out;
  EXPECT_NE(shown.out.find("UPBRIDGE_MAX_RUNS"), std::string::npos) << shown.out;
}

}  // namespace
}  // namespace bridge_test
