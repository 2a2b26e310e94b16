/*
 * Collects words across argv, so one shell word may yield several arguments or none, and looks
 * them up by number.
 */
#include "common/arguments.h"

std::vector<std::string> SplitArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::string word;
    for (const char* p = argv[i]; *p; ++p) {
      // Without the cast, bytes above 127 could be negative and split words.
      if (static_cast<unsigned char>(*p) <= 32) {
        if (!word.empty()) arguments.push_back(word);
        word.clear();
      } else {
        word += *p;
      }
    }
    if (!word.empty()) arguments.push_back(word);
  }
  return arguments;
}

std::string Argument(const std::vector<std::string>& arguments, size_t number) {
  return number >= 1 && number <= arguments.size() ? arguments[number - 1] : std::string();
}
