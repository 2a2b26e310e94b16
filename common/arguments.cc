/*
 * Breaks command text into words. AddWords does the splitting for both public splitters and
 * appends to one list, so argv elements run together as a single tail would.
 */
#include "common/arguments.h"

namespace {

void AddWords(std::string_view tail, std::vector<std::string>* words) {
  std::string word;
  for (char c : tail) {
    // Without the cast, bytes above 127 could be negative and split words.
    if (static_cast<unsigned char>(c) <= 32) {
      if (!word.empty()) words->push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words->push_back(word);
}

}  // namespace

std::vector<std::string> SplitCommandTail(std::string_view tail) {
  std::vector<std::string> words;
  AddWords(tail, &words);
  return words;
}

std::vector<std::string> SplitArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) AddWords(argv[i], &arguments);
  return arguments;
}

std::string Argument(const std::vector<std::string>& arguments, size_t number) {
  return number >= 1 && number <= arguments.size() ? arguments[number - 1] : std::string();
}
