#include "common/clock.h"

#include <ctime>

namespace {

// The local time broken down, worked out again only when the second has
// changed: a long log reads the clock twice for every file.
const std::tm& LocalNow() {
  static std::time_t cached_second = -1;
  static std::tm cached{};
  std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    localtime_r(&now, &cached);
    cached_second = now;
  }
  return cached;
}

}  // namespace

ClockDate SystemClock::Today() {
  const std::tm& local = LocalNow();
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

ClockTime SystemClock::TimeOfDay() {
  const std::tm& local = LocalNow();
  return {local.tm_hour, local.tm_min, local.tm_sec};
}
