// upbridge: runs uptally and upcredit on the host for a board's DOS batch
// file, which asks through a request file in WORK and CALLs the answer.
#include <cstdio>
#include <string>

#include "common/standard_descriptors.h"
#include "upbridge/bridge.h"
#include "upbridge/settings.h"

int main(int argc, char** argv) {
  OpenClosedStandardDescriptors();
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
