// The text values of both programs: every text has a maximum length and a
// longer value keeps its first characters; upper-casing touches a-z only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kMaxText = 255;  // any text, and the result of joining two
constexpr size_t kMaxPath = 79;   // paths and path arguments
constexpr size_t kMaxFlag = 1;
constexpr size_t kMaxVersion = 3;

// The first `max` characters of `text`.
std::string CutText(std::string_view text, size_t max);

// `c` made A-Z when it is a-z; every other byte, the upper half included,
// kept.
constexpr char UpperCaseLetter(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// `text` with each byte through UpperCaseLetter.
std::string UpperCase(std::string_view text);

// `number` with its thousands grouped: 1234567 as "1,234,567", -1234 as
// "-1,234".
std::string Grouped(int64_t number);
