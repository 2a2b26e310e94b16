// The helper batch files and the event lines that a board copies: the
// manual page prints them line for line as the README and the shipped
// files have them, within 80 columns, in the DOS batch that COMMAND.COM
// and DOSBox's shell both read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/upbridge/shipped_batches.h"

namespace bridge_test {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The manual page as man lays it out at 80 columns.
std::string RenderedManual() {
  std::string command =
      "LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING= man -l " UPBRIDGE_SOURCE_DIR
      "/../man/upbridge.1 2>/dev/null";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

TEST(HelperBatch, TheManualPrintsEachFileExactly) {
  std::vector<std::string> blocks = NoFillBlocks(ManualText());
  for (const char* name : {"UPRUN.BAT", "UPRUNNET.BAT", "UPHOLD.BAT"}) {
    std::string file = ShippedHelper(name);
    ASSERT_FALSE(file.empty()) << name;
    EXPECT_NE(std::find(blocks.begin(), blocks.end(), file), blocks.end()) << name;
    // DOS reads CR LF lines; a line of DOS batch stays within 127 bytes.
    for (const std::string& line : Lines(file)) {
      EXPECT_TRUE(!line.empty() && line.back() == '\r') << name << ": a line without CR";
      EXPECT_LE(line.size(), 127u) << name;
    }
  }
}

// The two helpers differ only in what DOSBox needs (RESCAN, and a test for
// a directory, which DOS's IF EXIST does not find) and in their bound, so
// that a fix to one cannot miss the other.
TEST(HelperBatch, TheNetworkHelperIsTheDosboxOneWithoutRescan) {
  auto steps = [](const std::string& file) {
    std::vector<std::string> kept;
    for (const std::string& line : Lines(file))
      if (line.rfind("REM", 0) != 0 && line.rfind("RESCAN", 0) != 0 &&
          line.find("%UPZ%\"==") == std::string::npos &&
          line.find("\\NUL GOTO") == std::string::npos)
        kept.push_back(line);
    return kept;
  };
  EXPECT_EQ(steps(ShippedHelper("UPRUN.BAT")), steps(ShippedHelper("UPRUNNET.BAT")));
  auto rescans = [](const std::string& file) {
    std::vector<std::string> lines = Lines(file);
    return std::count_if(lines.begin(), lines.end(),
                         [](const std::string& line) { return line.rfind("RESCAN", 0) == 0; });
  };
  EXPECT_GT(rescans(ShippedHelper("UPRUN.BAT")), 0);
  EXPECT_EQ(rescans(ShippedHelper("UPRUNNET.BAT")), 0);
}

TEST(HelperBatch, TheEventLinesAreTheSameInTheReadmeAndTheManualAndFit80Columns) {
  std::string event = ReadmeEventLines();
  ASSERT_NE(event, "");
  std::vector<std::string> blocks = NoFillBlocks(ManualText());
  EXPECT_NE(std::find(blocks.begin(), blocks.end(), event), blocks.end()) << event;
  // Plain DOS batch: no extension of cmd.exe (the IF forms that DOSBox and
  // COMMAND.COM lack, FOR, which DOSBox 0.74 lacks, CALL of a label).
  for (const std::string& line : Lines(event)) {
    for (const char* word : {"FOR ", "/I ", "ERRORLEVEL", "DEFINED", "CALL :", "SETLOCAL", "("})
      EXPECT_EQ(line.find(word), std::string::npos) << line;
    EXPECT_LE(line.size(), 80u + 1) << line;
  }
  // Laid out at 80 columns, every line of every batch block of the page
  // stands whole on one row.
  std::string page = RenderedManual();
  ASSERT_NE(page, "") << "man could not lay out upbridge(1)";
  for (const std::string& row : Lines(page))
    EXPECT_LE(row.size(), 80u + std::count(row.begin(), row.end(), '\xe2') * 2) << row;
  for (const std::string& block : blocks)
    for (std::string line : Lines(block)) {
      line.pop_back();  // the CR
      EXPECT_NE(page.find(line + "\n"), std::string::npos) << "broken over rows: " << line;
    }
}

}  // namespace
}  // namespace bridge_test
