// A clock that reads what the test sets (17 May 1994, 09:05:03 unless
// changed) and counts its reads; unit tests, fuzz targets and the record
// benchmark run the converter on it.
#pragma once

#include "common/clock.h"

namespace test_support {

class FixedClock : public Clock {
 public:
  ClockDate date{1994, 5, 17};
  ClockTime time{9, 5, 3};
  int date_reads = 0, time_reads = 0;
  ClockDate Today() override {
    ++date_reads;
    return date;
  }
  ClockTime TimeOfDay() override {
    ++time_reads;
    return time;
  }
};

}  // namespace test_support
