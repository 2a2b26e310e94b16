// The DOS batch lines that the README and upbridge(1) give a board to
// copy: the helper files and the event lines, read from the documents
// themselves so that the tests run what a sysop copies.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace bridge_test {

// The lines of each .nf block of a manual page, with \e and \& undone,
// each ended with CR LF as a DOS batch has them.
inline std::vector<std::string> NoFillBlocks(const std::string& page) {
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

// The lines of each ```bat block of a Markdown file, their indentation
// taken off, each ended with CR LF.
inline std::vector<std::string> BatBlocks(const std::string& markdown) {
  std::vector<std::string> blocks;
  std::istringstream lines(markdown);
  std::string line, block;
  bool inside = false;
  size_t indent = 0;
  while (std::getline(lines, line)) {
    size_t text = line.find_first_not_of(' ');
    std::string trimmed = text == std::string::npos ? "" : line.substr(text);
    if (!inside && trimmed == "```bat") {
      inside = true;
      indent = text;
      block.clear();
    } else if (inside && trimmed == "```") {
      inside = false;
      blocks.push_back(block);
    } else if (inside) {
      block += (line.size() > indent ? line.substr(indent) : "") + "\r\n";
    }
  }
  return blocks;
}

inline std::string ReadmeText() {
  return test_support::ReadFileBytes(UPBRIDGE_SOURCE_DIR "/../README.md");
}
inline std::string ManualText() {
  return test_support::ReadFileBytes(UPBRIDGE_SOURCE_DIR "/../man/upbridge.1");
}

// The after-call event lines of the README's set-up: the block that asks
// for UPTALLY. Empty when the README has none.
inline std::string ReadmeEventLines() {
  for (const std::string& block : BatBlocks(ReadmeText()))
    if (block.find(" UPTALLY ") != std::string::npos) return block;
  return "";
}

// A shipped helper batch file, as it is copied into the board's home.
inline std::string ShippedHelper(const std::string& name) {
  return test_support::ReadFileBytes(UPBRIDGE_SOURCE_DIR "/dos/" + name);
}

}  // namespace bridge_test
