// An in-process converter run for unit tests: a screen model with no
// terminal, a clock that says what the test wants, and the listing and
// CALLERS.TMP as real files in a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "board_files/record_builders.h"
#include "common/run_end.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/test_util.h"
#include "uptally/converter_run.h"
#include "uptally/upload_entry.h"

namespace test_support {

inline BimodemLogRecord RecordFrom(const std::string& bytes) {
  BimodemLogRecord record;
  EXPECT_EQ(bytes.size(), kLogRecordSize);
  std::memcpy(record.bytes.data(), bytes.data(), std::min(bytes.size(), kLogRecordSize));
  return record;
}

class ConverterTest : public RunEndThrowsTest {
 protected:
  ConverterTest() : run(screen, clock, {}) {
    listing_path = dir.File("SFFILES.BBS");
    callers_path = dir.File("CALLERS.TMP");
    run.LogFlag = "Y";
    run.CreditFlag = "Y";
  }

  void OpenOutputs() {
    ASSERT_TRUE(run.ListingFile.Create(listing_path));
    if (run.LogFlag == "Y") {
      ASSERT_TRUE(run.CallersFile.Create(callers_path));
    }
  }

  // Hands each record to WriteUploadEntry, as the pass does.
  void Handle(const std::vector<std::string>& records) {
    if (!run.ListingFile.IsOpen()) OpenOutputs();
    for (const std::string& bytes : records) {
      run.CurrentLogRecord = RecordFrom(bytes);
      WriteUploadEntry(run);
    }
  }

  // New, empty output files in `scratch`, for one case of a table.
  void FreshOutputs(const TempDir& scratch) {
    listing_path = scratch.File("SFFILES.BBS");
    callers_path = scratch.File("CALLERS.TMP");
    OpenOutputs();
  }

  void CloseOutputs() {
    run.ListingFile.Close();
    run.CallersFile.Close();
  }
  std::string Listing() {
    CloseOutputs();
    return ReadFileBytes(listing_path);
  }
  std::string Callers() {
    CloseOutputs();
    return ReadFileBytes(callers_path);
  }

  TempDir dir;
  Screen screen;
  FixedClock clock;
  ConverterRun run;
  std::string listing_path, callers_path;
};

}  // namespace test_support
