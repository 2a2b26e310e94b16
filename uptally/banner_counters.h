// The banner's two counters, the run's kilobytes and files so far.
#pragma once

#include <cstdint>

#include "common/screen.h"

// The banner's two counters, drawn from the run's totals whenever the
// screen model is brought up to date: they change with every file.
class CounterFields final : public LateDrawing {
 public:
  CounterFields(const int32_t& total_kb, const int32_t& file_count)
      : total_kb_(total_kb), file_count_(file_count) {}
  void Draw(Screen& screen) override;

 private:
  const int32_t& total_kb_;
  const int32_t& file_count_;
};
