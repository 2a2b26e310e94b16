// Code page 437, the character set of the PC text screen and of the
// boards' files: each byte's glyph as UTF-8 for a modern terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The glyph of one byte, as a NUL-terminated UTF-8 string.
const char* Cp437Glyph(uint8_t byte);

// Every byte of `bytes` as its glyph.
std::string Cp437ToUtf8(std::string_view bytes);
