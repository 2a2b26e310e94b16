// The command line as the programs see it: split as a DOS program splits
// its command tail, and read argument by argument.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// A command tail split at every character of code 32 or less, with no
// quoting.
std::vector<std::string> SplitCommandTail(std::string_view tail);

// The words of argv[1..argc-1], each split as a command tail is.
std::vector<std::string> SplitArguments(int argc, const char* const* argv);

// Argument `number` (counted from 1); a missing argument reads as empty.
std::string Argument(const std::vector<std::string>& arguments, size_t number);
