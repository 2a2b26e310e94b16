#include "upbridge/run_log.h"

#include <unistd.h>

#include <ctime>

#include "common/io.h"

void LogLine(std::string_view text) {
  char stamp[32];
  time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S ", &local);
  std::string entry = stamp;
  for (char c : text) {
    entry += c;
    if (c == '\n') entry += "    ";
  }
  entry += '\n';
  // A log that cannot be written does not stop the bridge.
  WriteAll(STDERR_FILENO, entry.data(), entry.size());
}

std::string LogSafe(std::string_view bytes, size_t max) {
  std::string safe;
  for (char c : bytes.substr(0, max)) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '\r') continue;
    safe += (u < 32 && c != '\n' && c != '\t') || u == 127 ? '?' : c;
  }
  if (bytes.size() > max) safe += "\n[report cut]";
  return safe;
}
