/*
 * Each result is a new string; the arguments stay unchanged.
 */
#include "common/text_value.h"

std::string CutText(std::string_view text, size_t max) { return std::string(text.substr(0, max)); }

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperCaseLetter(c);
  return out;
}

std::string Grouped(int64_t number) {
  // Negated as unsigned, because the lowest int64_t would overflow if negated signed.
  const std::string digits =
      std::to_string(number < 0 ? -static_cast<uint64_t>(number) : static_cast<uint64_t>(number));
  std::string grouped = number < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // 1234567 gets commas before i = 1 and 4, where 6 and 3 digits remain.
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}
