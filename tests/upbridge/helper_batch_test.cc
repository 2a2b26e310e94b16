// The helper batch files that a board copies are printed in upbridge(1)
// line for line; a change to one must reach the other.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace {

using test_support::ReadFileBytes;

// The lines of each .nf block of a manual page, with \e and \& undone.
std::vector<std::string> NoFillBlocks(const std::string& page) {
  std::vector<std::string> blocks;
  std::istringstream lines(page);
  std::string line, block;
  bool inside = false;
  while (std::getline(lines, line)) {
    if (line == ".nf") {
      inside = true;
      block.clear();
    } else if (line == ".fi") {
      inside = false;
      blocks.push_back(block);
    } else if (inside) {
      std::string plain;
      for (size_t i = 0; i < line.size(); ++i) {
        if (line.compare(i, 2, "\\e") == 0) {
          plain += '\\';
          ++i;
        } else if (line.compare(i, 2, "\\&") == 0 || line.compare(i, 2, "\\-") == 0) {
          if (line[i + 1] == '-') plain += '-';
          ++i;
        } else {
          plain += line[i];
        }
      }
      block += plain + "\r\n";
    }
  }
  return blocks;
}

TEST(HelperBatch, TheManualPrintsBothFilesExactly) {
  std::vector<std::string> blocks =
      NoFillBlocks(ReadFileBytes(UPBRIDGE_SOURCE_DIR "/../man/upbridge.1"));
  for (const char* name : {"UPRUN.BAT", "UPRUNNET.BAT"}) {
    std::string file = ReadFileBytes(std::string(UPBRIDGE_SOURCE_DIR "/dos/") + name);
    ASSERT_FALSE(file.empty()) << name;
    EXPECT_NE(std::find(blocks.begin(), blocks.end(), file), blocks.end()) << name;
    // DOS reads CR LF lines; a line of DOS batch stays within 127 bytes.
    std::istringstream lines(file);
    std::string line;
    while (std::getline(lines, line)) {
      EXPECT_TRUE(!line.empty() && line.back() == '\r') << name << ": a line without CR";
      EXPECT_LE(line.size(), 127u) << name;
    }
  }
}

}  // namespace
