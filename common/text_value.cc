#include "common/text_value.h"

std::string CutText(std::string_view text, size_t max) { return std::string(text.substr(0, max)); }

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}
