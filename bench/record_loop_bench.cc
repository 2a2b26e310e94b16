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
  // Real files (the programs write no others), emptied now and then so
  // the measurement does not fill the disk.
  char dir[] = "/tmp/record-loop-bench-XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  const std::string listing = std::string(dir) + "/SFFILES.BBS";
  const std::string callers = std::string(dir) + "/CALLERS.TMP";
  auto start_files = [&] {
    if (!run.ListingFile.Create(listing) || !run.CallersFile.Create(callers)) std::abort();
  };
  start_files();
  run.CurrentLogRecord = BenchRecord();
  int64_t until_emptied = 0;
  for (auto _ : state) {
    WriteUploadEntry(run);
    if (++until_emptied == 100000) {
      state.PauseTiming();
      start_files();
      until_emptied = 0;
      state.ResumeTiming();
    }
  }
  run.ListingFile.Close();
  run.CallersFile.Close();
  unlink(listing.c_str());
  unlink(callers.c_str());
  rmdir(dir);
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
