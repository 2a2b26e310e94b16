#include "common/text_value.h"

#include <cstdlib>

std::string CutText(std::string_view text, size_t max) {
  return std::string(text.substr(0, max));
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

SfLocation LocateSfFile(std::string_view tail, std::string_view bare_name) {
  // Read afresh for every file, as the board may run us from any batch.
  const char* value = std::getenv("SFPATH");
  SfLocation location;
  location.path_text = CutText(value ? value : "", kMaxPath);
  if (location.path_text.empty()) {
    location.path = std::string(bare_name);
  } else {
    location.path_text = CutText(CutText(location.path_text + std::string(tail), kMaxText), kMaxPath);
    location.path = location.path_text;
  }
  return location;
}

std::vector<std::string> SplitArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    std::string word;
    for (const char* p = argv[i]; *p; ++p) {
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
