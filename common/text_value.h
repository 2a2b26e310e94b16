// The text values of both programs: every text has a maximum length and a
// longer value keeps its first characters; upper-casing touches a-z only;
// Spitfire files not named on the command line are found through SFPATH.
#pragma once

#include <string>
#include <string_view>
#include <vector>

constexpr size_t kMaxText = 255;  // any text, and the result of joining two
constexpr size_t kMaxPath = 79;   // paths and path arguments
constexpr size_t kMaxFlag = 1;
constexpr size_t kMaxVersion = 3;

// The first `max` characters of `text`.
std::string CutText(std::string_view text, size_t max);

// `text` with a-z made A-Z; every other byte, the upper half included, kept.
std::string UpperCase(std::string_view text);

// Where a Spitfire file lies.  `path_text` is the SFPATH value (cut to 79)
// joined unchanged with `tail`, cut to 79; empty when SFPATH is unset or
// empty.  `path` is the name to open:
// `path_text`, or `bare_name` in the current directory.
struct SfLocation {
  std::string path_text;
  std::string path;
};
SfLocation LocateSfFile(std::string_view tail, std::string_view bare_name);

// The command line as the programs see it: each word split further at every
// character of code 32 or less, with no quoting.
std::vector<std::string> SplitArguments(int argc, const char* const* argv);

// Argument `number` (counted from 1); a missing argument reads as empty.
std::string Argument(const std::vector<std::string>& arguments, size_t number);
