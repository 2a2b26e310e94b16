// upbridge: runs uptally and upcredit on the host for a board's DOS batch
// file, which asks through a request file in WORK and CALLs the answer.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "upbridge/bridge.h"
#include "upbridge/settings.h"

int main(int argc, char** argv) {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  std::string error;
  bool usage = false;
  std::optional<BridgeSettings> settings = LoadSettings(argc, argv, &error, &usage);
  if (usage) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (!settings) {
    fprintf(stderr, "upbridge: %s\n", error.c_str());
    return error.rfind("unknown option", 0) == 0 || error.rfind("--", 0) == 0 ? 2 : 1;
  }
  Bridge bridge(std::move(*settings));
  return bridge.Serve();
}
