// The request line a board's batch writes into UPBR<n>.REQ: the program
// and its arguments, as a DOS command line is split.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The longest request line taken, without its line end.  A longer one
// can never have come from a DOS command line; it is refused instead of
// waited on.
constexpr size_t kMaxRequestBytes = 1024;
// How much of a request line the log shows.
constexpr size_t kLoggedRequestBytes = 200;
// What is read of a request file: the longest line, its CR LF and one
// byte more, so that a longer line is seen to be too long.
constexpr size_t kRequestReadBytes = kMaxRequestBytes + 3;

enum class RequestState {
  kIncomplete,  // not whole yet: no line end, or its words not there yet
  kRun,         // a program and its arguments
  kRefused,     // whole, but not something the bridge runs
};

struct Request {
  RequestState state = RequestState::kIncomplete;
  std::string program;                 // "uptally" or "upcredit"
  std::vector<std::string> arguments;  // as the program's DOS command line splits them
  std::string line;                    // the request line, for the log
  std::string refusal;                 // why it is refused (or not whole), for the log
};

// Reads a request file's bytes: the first line, split at every character
// of code 32 or less; its first word names the program, in any case.  A
// line ended but empty, blank or holding NUL bytes is not whole yet: its
// line end reached the disk before its words.  An argument that would
// reach past the board's mapped drives on the host (a name starting with
// a separator, so outside every drive, or one with a ".." component) is
// refused: the board reaches through the bridge only what it sees itself.
Request ParseRequest(std::string_view bytes);

// The request in an open request file: its first kRequestReadBytes parsed.
Request ReadRequestFile(int fd);

// Whether a DOS name stays within its drive (or the board's home): a
// leading separator only after a drive letter, no ".." component.
bool StaysOnItsDrive(std::string_view name);
