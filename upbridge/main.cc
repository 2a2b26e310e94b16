// upbridge: runs uptally and upcredit on the host for a board's DOS batch
// file, which asks through a request file in WORK and CALLs the answer.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/standard_descriptors.h"
#include "upbridge/bridge.h"
#include "upbridge/check.h"
#include "upbridge/settings.h"

int main(int argc, char** argv) {
  OpenClosedStandardDescriptors();
  // The set-up check takes the settings as the bridge does, and no options.
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--check") != 0) continue;
    if (argc == 2) return CheckSetUp(stdout);
    fputs("upbridge: --check takes no other options (see upbridge --help)\n", stderr);
    return 2;
  }
  LoadedSettings loaded = LoadSettings(argc, argv);
  if (loaded.usage) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (!loaded.settings) {
    fprintf(stderr, "upbridge: %s\n", loaded.error.c_str());
    return loaded.bad_option ? 2 : 1;
  }
  Bridge bridge(std::move(*loaded.settings));
  return bridge.Serve();
}
