// The file operations of one recorded run of a real program: strace
// records the run (so the program under test is the real one, unchanged)
// and its trace is read back as the writes, cuts, creates, deletes and
// syncs that reached the page cache, each on a file of the board.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

// A board's files: name relative to the board's directory -> bytes.
using BoardFiles = std::map<std::string, std::string>;

// One operation of a run as it reached the page cache.
struct FileOp {
  enum class Kind { kCreate, kWrite, kTruncate, kSyncData, kSyncDirectory, kUnlink };
  Kind kind;
  // Relative to the board's directory; for a directory sync the directory
  // ("" for the board's own).
  std::string path;
  uint64_t offset = 0;  // kWrite
  std::string bytes;    // kWrite
  uint64_t length = 0;  // kTruncate
};

// An operation on a name or a whole file: a create, a delete or a sync.
inline FileOp OpOn(FileOp::Kind kind, std::string path) {
  return {kind, std::move(path), 0, "", 0};
}

// The command prefix that records a run's file calls into `log`.
std::vector<std::string> FileCallRecorder(const std::string& log);

// The operations of `trace` (written by FileCallRecorder) on files under
// `root`, whose files were `before` when the run started.
std::vector<FileOp> FileOpsOfTrace(const std::string& trace, const std::string& root,
                                   const BoardFiles& before);

// What an operation is, for messages: "write SFFILES.BBS@0+128".
std::string Describe(const FileOp& op);

}  // namespace test_support
