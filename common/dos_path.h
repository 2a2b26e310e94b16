// DOS names onto the host's file system, and files opened by those names.
// Both separators work; a drive
// prefix "X:" stands for the directory in the environment variable
// DOSDRIVE_X; a path component that does not exist as written is matched
// ignoring the case of a-z, so an upper-cased name still finds the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The host path for `dos_name`, or nothing when its drive is not mapped.
// Components that match no entry are kept as given, so a file created
// under the result takes its name as written.
std::optional<std::string> HostPath(std::string_view dos_name);

// Opens `dos_name` on the host with `flags` (and mode 0666 when creating).
// Returns the descriptor, or -1; a directory does not open.
int OpenHostFile(std::string_view dos_name, int flags);
