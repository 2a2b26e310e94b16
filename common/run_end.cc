#include "common/run_end.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/io.h"

namespace {

std::vector<AtRunEnd*>& Handlers() {
  static std::vector<AtRunEnd*> handlers;
  return handlers;
}

bool throw_on_end = false;

}  // namespace

void RegisterAtRunEnd(AtRunEnd* handler) { Handlers().push_back(handler); }

void UnregisterAtRunEnd(AtRunEnd* handler) {
  auto& handlers = Handlers();
  handlers.erase(std::remove(handlers.begin(), handlers.end(), handler), handlers.end());
}

void ThrowOnRunEndForTesting(bool enable) { throw_on_end = enable; }

void EndRun(int exit_code, std::string_view stdout_line) {
  // A handler may unregister itself (a file that closes), so walk a copy.
  std::vector<AtRunEnd*> handlers = Handlers();
  for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) (*it)->BeforeExit();
  std::fflush(stdout);
  // After the screen is complete, so the line follows it on a terminal.
  // Short: standard output is gone, and nothing more can be done.
  WriteAll(STDOUT_FILENO, stdout_line.data(), stdout_line.size());
  if (throw_on_end) throw RunEnded{exit_code};
  // exit(), not _Exit(): preloaded tools (faketime) and the leak checker
  // finish their own work at exit.
  std::exit(exit_code & 0xFF);
}
