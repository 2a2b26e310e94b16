#include "common/clock.h"

#include <ctime>

namespace {

std::tm LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

}  // namespace

ClockDate SystemClock::Today() {
  std::tm local = LocalNow();
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

ClockTime SystemClock::TimeOfDay() {
  std::tm local = LocalNow();
  return {local.tm_hour, local.tm_min, local.tm_sec};
}
