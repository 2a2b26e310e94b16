// What passes between a board's batch and the bridge: the file names of a
// node's request and result in the WORK directory, the request line, and
// the small batch file that hands the exit code back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr int kMaxNode = 9999;
// A request line longer than this can never have come from a DOS command
// line; it is refused instead of waited on.
constexpr size_t kMaxRequestBytes = 1024;

// Exit codes the bridge itself answers with, apart from the programs' own
// 0, 1, 2-5, 100-161 and 255.
constexpr int kExitRefused = 200;      // not a request for uptally or upcredit
constexpr int kExitNotStarted = 201;   // the program could not be started
constexpr int kExitInterrupted = 202;  // the bridge was killed during the run
constexpr int kExitKilled = 203;       // the program was ended by a signal

enum class FileKind { kRequest, kClaimed, kResult };

// A file of the bridge's protocol: UPBR<n>.REQ, .RUN or .BAT, any letter
// case, n from 1 to 9999 without leading zeros.
struct NodeFile {
  int node = 0;
  FileKind kind = FileKind::kRequest;
};
std::optional<NodeFile> ParseNodeFileName(std::string_view name);

// The canonical (upper-case) name of a node's file.
std::string NodeFileName(int node, FileKind kind);

// Whether `name` starts like one of the bridge's files (UPBR, any case):
// the directory events worth a look.
bool MayBeNodeFile(std::string_view name);

enum class RequestState {
  kIncomplete,  // no line end yet: the batch may still be writing it
  kRun,         // a program and its arguments
  kRefused,     // complete, but not something the bridge runs
};

struct Request {
  RequestState state = RequestState::kIncomplete;
  std::string program;                 // "uptally" or "upcredit"
  std::vector<std::string> arguments;  // as the program's DOS command line splits them
  std::string line;                    // the request line, for the log
  std::string refusal;                 // why it is refused, for the log
};

// Reads a request file's bytes: the first line, split at every character
// of code 32 or less; its first word names the program, in any case.  An
// argument that would reach past the board's mapped drives on the host (a
// name starting with a separator, so outside every drive, or one with a
// ".." component) is refused: the board reaches through the bridge only
// what it sees itself.
Request ParseRequest(std::string_view bytes);

// Whether a DOS name stays within its drive (or the board's home): a
// leading separator only after a drive letter, no ".." component.
bool StaysOnItsDrive(std::string_view name);

// The result file's bytes: a line the batch CALLs to set UPEXIT.
std::string ResultBatch(int exit_code);
