// The converter's record pass in-process, without a terminal: what the
// listing and note formatting and the buffered writes cost per record.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "board_files/record_builders.h"
#include "tests/support/fixed_clock.h"
#include "uptally/converter_run.h"
#include "uptally/upload_entry.h"

namespace {

BimodemLogRecord BenchRecord() {
  std::string description;
  for (size_t i = 0; i < 45; ++i) description += static_cast<char>('a' + i % 26);
  std::string bytes = board_files::ReceivedFile("C:\\RECV\\F1234567.ZIP", 1234567, description);
  BimodemLogRecord record;
  std::memcpy(record.bytes.data(), bytes.data(), record.bytes.size());
  return record;
}

void BM_WriteUploadEntry(benchmark::State& state) {
  Screen screen;
  test_support::FixedClock clock;
  ConverterRun run(screen, clock, {});
  run.LogFlag = "Y";
  // Real files (the programs write no others), emptied now and then so
  // the measurement does not fill the disk.
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/record-loop-bench-XXXXXX";
  if (!mkdtemp(dir.data())) std::abort();
  const std::string listing = dir + "/SFFILES.BBS";
  const std::string callers = dir + "/CALLERS.TMP";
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
  rmdir(dir.c_str());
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
