// Today's date and the time of day, behind a seam so tests can set them.
#pragma once

struct ClockDate {
  int year;   // four digits, e.g. 1994
  int month;  // 1-12
  int day;    // 1-31
};

struct ClockTime {
  int hour;    // 0-23
  int minute;  // 0-59
  int second;  // 0-59
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual ClockDate Today() = 0;
  virtual ClockTime TimeOfDay() = 0;
};

// The host's local date and time.
class SystemClock : public Clock {
 public:
  ClockDate Today() override;
  ClockTime TimeOfDay() override;
};
