// The converter's record pass in-process, without a terminal: what the
// listing and note formatting and the buffered writes cost per record.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/coding.h"
#include "uptally/converter_run.h"
#include "uptally/upload_entry.h"

namespace {

class FrozenClock : public Clock {
 public:
  ClockDate Today() override { return {1994, 5, 17}; }
  ClockTime TimeOfDay() override { return {9, 5, 3}; }
};

BimodemLogRecord BenchRecord() {
  BimodemLogRecord record;
  record.bytes[8] = 'R';
  std::string path = std::string("C:\\RECV\\F1234567.ZIP") + '\0';
  path.resize(79, ' ');
  for (size_t i = 0; i < 79; ++i) record.bytes[9 + i] = static_cast<uint8_t>(path[i]);
  record.bytes[88] = ' ';
  for (size_t i = 0; i < 45; ++i) record.bytes[89 + i] = static_cast<uint8_t>('a' + i % 26);
  EncodeFixed32(record.bytes.data() + 245, 1234567);
  return record;
}

void BM_WriteUploadEntry(benchmark::State& state) {
  Screen screen;
  FrozenClock clock;
  ConverterRun run(screen, clock, {});
  run.LogFlag = "Y";
  run.ListingFile.Create("/dev/null");
  run.CallersFile.Create("/dev/null");
  run.CurrentLogRecord = BenchRecord();
  for (auto _ : state) WriteUploadEntry(run);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteUploadEntry);

void BM_FormatSizeText(benchmark::State& state) {
  int32_t size = 1234567;
  for (auto _ : state) benchmark::DoNotOptimize(FormatSizeText(size++));
}
BENCHMARK(BM_FormatSizeText);

}  // namespace

BENCHMARK_MAIN();
