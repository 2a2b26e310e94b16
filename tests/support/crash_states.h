// The states of a board's files that a power cut can leave, built from
// the file operations of one recorded run of a real program.  A kill
// leaves every call that returned; a power cut keeps any subset of the
// writes no completed sync covers, in any order, and can keep a write only
// in part: its new length without its bytes, or some of its 512-byte
// sectors.  The run's operations come from its trace (file_trace.h), and
// each state is a map of the board's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/file_trace.h"

namespace test_support {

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
  // The calls and losses one state is built from.
  struct StateRecipe {
    size_t calls;                   // the prefix of the run's operations
    std::vector<Variant> variants;  // operations not reached whole
    // A cut, creation or deletion that reached the disk before the lost
    // writes ahead of it; none for the other kinds of loss.
    std::optional<size_t> first;
  };
  // What `state` lost, for CrashState::how.
  std::string LossOf(const StateRecipe& state) const;
  // How operation `op` reached the disk in `state`.
  const Variant* VariantOf(const StateRecipe& state, size_t op) const;

  bool Covered(size_t op, size_t calls) const;
  void Enumerate();

  BoardFiles before_;
  std::vector<FileOp> ops_;
  std::vector<StateRecipe> states_;
};

}  // namespace test_support
