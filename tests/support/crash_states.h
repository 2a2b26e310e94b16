// The states of a board's files that a power cut can leave, built from
// the file operations of one recorded run of a real program.  A kill
// leaves every call that returned; a power cut keeps any subset of the
// writes no completed sync covers, in any order, and can keep a write only
// in part: its new length without its bytes, or some of its 512-byte
// sectors.  The run is recorded by strace (so the program under test is
// the real one, unchanged), and each state is a map of the board's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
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

// One state a stop can leave.
struct CrashState {
  std::string how;    // e.g. "after 7 of 12 calls; lost: write SFFILES.BBS@0+128"
  bool kill = false;  // every call so far reached the disk whole
  BoardFiles files;
};

class CrashStates {
 public:
  CrashStates(BoardFiles before, std::vector<FileOp> ops);

  // How many states the run gives (one for each kind of loss at each
  // prefix of its calls; two states may hold the same bytes).
  size_t size() const { return states_.size(); }
  CrashState Build(size_t index) const;
  // The calls state `index` is built from, one a line, each with how it
  // reached the disk when not whole: for a failure's message.
  std::string Steps(size_t index) const;
  // The board once every call of the run reached the disk.
  BoardFiles AfterAllCalls() const;
  // Every kill, and `budget` of the other states: one drawn from each of
  // `budget` equal stretches of all of them, by a fixed seed, so the same
  // ones on every run; all states when there are no more than `budget`.
  std::vector<size_t> Sample(size_t budget) const;

 private:
  // How one operation of a state reached the disk.
  enum class Reached { kWhole, kLost, kLengthOnly, kSectors };
  struct Variant {
    size_t op;
    Reached reached;
    uint32_t sectors = 0;  // kSectors: bit s keeps the write's s-th sector
  };
  struct Descriptor {
    size_t calls;                   // the prefix of the run's operations
    std::vector<Variant> variants;  // operations not reached whole
    // A cut, creation or deletion that reached the disk before the lost
    // writes ahead of it; none for the other kinds of loss.
    std::optional<size_t> first;
  };
  // What `state` lost, for CrashState::how.
  std::string LossOf(const Descriptor& state) const;
  // How operation `op` reached the disk in `state`.
  const Variant* VariantOf(const Descriptor& state, size_t op) const;

  bool Covered(size_t op, size_t calls) const;
  void Enumerate();

  BoardFiles before_;
  std::vector<FileOp> ops_;
  std::vector<Descriptor> states_;
};

// What an operation is, for messages: "write SFFILES.BBS@0+128".
std::string Describe(const FileOp& op);

}  // namespace test_support
