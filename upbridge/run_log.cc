#include "upbridge/run_log.h"

#include <limits.h>
#include <unistd.h>

#include <ctime>

#include "common/io.h"

namespace {

void Write(const std::string& bytes) {
  // A log that cannot be written does not stop the bridge.
  WriteAll(STDERR_FILENO, bytes.data(), bytes.size());
}

}  // namespace

void LogLine(std::string_view text) {
  char stamp[32];
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);

  std::string entry, line = stamp;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
    line.append(piece.substr(0, kMaxLogLineBytes));
    line += '\n';
    // Whole lines only: what is gathered goes out before it would pass PIPE_BUF.
    if (entry.size() + line.size() > PIPE_BUF) {
      Write(entry);
      entry.clear();
    }
    entry += line;
    if (end == std::string_view::npos) break;
    line = "    ";
    start = end + 1;
  }
  Write(entry);
}

std::string LogSafe(std::string_view bytes) {
  std::string safe;
  for (char c : bytes) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\r') continue;
    safe += (u < 32 && c != '\n' && c != '\t') || u == 127 ? '?' : c;
  }
  return safe;
}

std::string NodeTag(int node) { return "node " + std::to_string(node) + ": "; }
