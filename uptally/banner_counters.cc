#include "uptally/banner_counters.h"

#include "common/frame.h"

void CounterFields::Draw(Screen& screen) {
  screen.SetForeground(kWhite);
  screen.SetBackground(kRed);
  WriteField(screen, kTotalKbField, total_kb_);
  WriteField(screen, kFileCountField, file_count_);
  screen.SetBackground(kBlack);
}
