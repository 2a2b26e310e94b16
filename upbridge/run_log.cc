#include "upbridge/run_log.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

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
  const char* p = entry.data();
  size_t left = entry.size();
  while (left > 0) {
    ssize_t n = write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a log that cannot be written does not stop the bridge
    p += n;
    left -= static_cast<size_t>(n);
  }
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
