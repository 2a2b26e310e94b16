// Fuzz target: a log's bytes through the converter's record pass, into the
// listing and CALLERS.TMP.  Whatever the log holds, each listed file gives
// exactly one CR LF line, each received file a two-line note, and the
// counters add up.
#include <cstdint>
#include <string>

#include "common/run_end.h"
#include "common/screen.h"
#include "fuzz/fuzz_files.h"
#include "tests/support/fixed_clock.h"
#include "uptally/converter.h"

namespace {

// Lines ended by CR LF with no CR, LF or Ctrl-Z inside; -1 when the text
// does not end in a line end or holds one of those bytes loose.
long CountLines(const std::string& text) {
  long lines = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r') {
      if (i + 1 >= text.size() || text[i + 1] != '\n') return -1;
      ++lines;
      ++i;
    } else if (c == '\n' || c == 0x1A) {
      return -1;
    }
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ThrowOnRunEndForTesting(true);
  const std::string log = FuzzFile("LOG.DAT"), listing = FuzzFile("SFFILES.BBS"),
                    callers = FuzzFile("CALLERS.TMP");
  WriteWhole(log, data, size);

  // What the pass must produce, counted from the bytes themselves.
  long received = 0, listed = 0;
  int32_t kb = 0;
  for (size_t at = 0; at + kLogRecordSize <= size; at += kLogRecordSize) {
    const uint8_t* record = data + at;
    if (record[8] != 'R' || record[88] != ' ') continue;
    ++received;
    if (record[89] != '\\') ++listed;
    int32_t bytes = static_cast<int32_t>(record[245] | record[246] << 8 | record[247] << 16 |
                                         static_cast<uint32_t>(record[248]) << 24);
    kb = static_cast<int32_t>(static_cast<uint32_t>(kb) + static_cast<uint32_t>(bytes / 1000));
  }

  Screen screen;
  test_support::FixedClock clock;
  ConverterRun run(screen, clock, {});
  run.LogFlag = "Y";
  run.CreditFlag = "N";
  FUZZ_CHECK(run.LogFile.Open(log));
  run.RecordCount = run.LogFile.RecordCount();
  if (run.RecordCount == 0) return 0;
  FUZZ_CHECK(run.ListingFile.Create(listing));
  FUZZ_CHECK(run.CallersFile.Create(callers));
  try {
    RunRecordPass(run);
  } catch (const RunEnded&) {
    FUZZ_CHECK(!"the record pass ended the run");
  }
  run.LogFile.Close();
  FUZZ_CHECK(run.ListingFile.Close());
  FUZZ_CHECK(run.CallersFile.Close());

  FUZZ_CHECK(run.FileCount == received);
  FUZZ_CHECK(run.TotalKb == kb);
  FUZZ_CHECK(CountLines(ReadWhole(listing)) == listed);
  FUZZ_CHECK(CountLines(ReadWhole(callers)) == 2 * received);
  return 0;
}
