// The command line as the programs see it: split as a DOS program splits
// its command tail, and read argument by argument.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Each word split further at every character of code 32 or less, with no
// quoting.
std::vector<std::string> SplitArguments(int argc, const char* const* argv);

// Argument `number` (counted from 1); a missing argument reads as empty.
std::string Argument(const std::vector<std::string>& arguments, size_t number);
