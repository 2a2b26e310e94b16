/*
 * Both functions return a new string, and a text shorter than `max` comes back whole.
 */
#include "common/text_value.h"

std::string CutText(std::string_view text, size_t max) { return std::string(text.substr(0, max)); }

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperCaseLetter(c);
  return out;
}
