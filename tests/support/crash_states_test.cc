// The power-cut model on small recorded runs: which states a sync rules
// out.
#include "tests/support/crash_states.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

namespace test_support {
namespace {

using Kind = FileOp::Kind;

// The trailing 0 is `length`, which only cuts use.
FileOp Write(const std::string& path, uint64_t offset, const std::string& bytes) {
  return {Kind::kWrite, path, offset, bytes, 0};
}

// Every distinct board the states hold.
std::set<BoardFiles> Boards(const CrashStates& states) {
  // The set folds together states with equal bytes, and membership compares whole boards, so an
  // expected board has to name each file it holds.
  std::set<BoardFiles> boards;
  for (size_t i = 0; i < states.size(); ++i) boards.insert(states.Build(i).files);
  return boards;
}

// One recorded run with a board it has to yield and, where a sync or an order forbids one, a board
// it must not.
struct ModelCase {
  const char* name;
  BoardFiles before;
  std::vector<FileOp> ops;
  BoardFiles must_appear;              // a state that holds exactly this
  std::optional<BoardFiles> must_not;  // no state holds this
};

const std::string kOld = "old!";

// Expected contents with zero bytes pass an explicit length, because a string built from a bare
// literal would stop at the first zero. In the created-file case the data sync of "D/N" does not
// save its name, so the later write to "A" can survive alone.
TEST(CrashStates, HoldWhatAPowerCutCanLeaveAndNothingASyncRulesOut) {
  const std::string sector(512, 's');
  const std::vector<ModelCase> cases = {
      {"an unsynced write can be lost while a later one is kept",
       {{"F", kOld}},
       {Write("F", 4, "AB"), Write("F", 6, "CD")},
       {{"F", std::string("old!\0\0CD", 8)}},
       std::nullopt},
      {"a synced write is never lost",
       {{"F", kOld}},
       {Write("F", 4, "AB"), OpOn(Kind::kSyncData, "F"), Write("F", 6, "CD")},
       {{"F", "old!AB"}},
       BoardFiles{{"F", std::string("old!\0\0CD", 8)}}},
      {"a cut reaches the disk before the writes ahead of it",
       {{"F", kOld}, {"G", ""}},
       {Write("G", 0, "1"),
        Write("G", 1, "2"),
        Write("G", 2, "3"),
        {Kind::kTruncate, "F", 0, "", 0}},
       {{"F", ""}, {"G", ""}},
       std::nullopt},
      {"an extending write's length without its bytes",
       {{"F", kOld}},
       {Write("F", 4, "AB")},
       {{"F", std::string("old!\0\0", 6)}},
       std::nullopt},
      {"a created file loses its name until its directory is synced",
       {{"A", "a"}},
       {OpOn(Kind::kCreate, "D/N"), Write("D/N", 0, "x"), OpOn(Kind::kSyncData, "D/N"),
        Write("A", 1, "b"), OpOn(Kind::kSyncData, "A")},
       {{"A", "ab"}},
       std::nullopt},
      {"a synced directory keeps the name",
       {{"Z", "z"}},
       {OpOn(Kind::kCreate, "D/N"), OpOn(Kind::kSyncDirectory, "D"), Write("D/N", 0, "x"),
        OpOn(Kind::kSyncData, "D/N"), OpOn(Kind::kUnlink, "Z")},
       {{"D/N", "x"}},
       BoardFiles{}},
      {"a write across a sector boundary keeps one sector and not the other",
       {{"F", std::string(1024, '.')}},
       {Write("F", 500, sector)},
       {{"F", std::string(500, '.') + std::string(12, 's') + std::string(512, '.')}},
       std::nullopt},
  };
  for (const ModelCase& c : cases) {
    SCOPED_TRACE(c.name);
    CrashStates states(c.before, c.ops);
    std::set<BoardFiles> boards = Boards(states);
    // The state count in the message tells a missing kind of loss from a run that gave hardly any
    // states.
    EXPECT_TRUE(boards.count(c.must_appear)) << states.size() << " states";
    if (c.must_not) {
      EXPECT_FALSE(boards.count(*c.must_not));
    }
    // A kill at every prefix, the whole run among them.
    size_t kills = 0;
    // Adds up booleans. Prefixes run from 0 to the number of operations, hence one kill more than
    // there are operations.
    for (size_t i = 0; i < states.size(); ++i) kills += states.Build(i).kill;
    EXPECT_EQ(kills, c.ops.size() + 1);
  }
}

// Uses a run long enough that sampling really drops states.
TEST(CrashStates, SampleKeepsEveryKillAndIsTheSameEachTime) {
  std::vector<FileOp> ops;
  // Unsynced one-byte appends: prefix k gives a kill, k single losses, k(k-1)/2 pairs and k
  // length-only states. Over prefixes 0 to 30 that makes 5456 states, far above the budget of 50.
  for (int i = 0; i < 30; ++i) ops.push_back(Write("F", static_cast<uint64_t>(i), "x"));
  CrashStates states({{"F", ""}}, ops);
  std::vector<size_t> sample = states.Sample(50);
  EXPECT_EQ(sample, states.Sample(50));
  size_t kills = 0;
  for (size_t index : sample) kills += states.Build(index).kill;
  // All 31 kills survive although the budget is just 50, since they come on top of the drawn
  // states.
  EXPECT_EQ(kills, ops.size() + 1);
  EXPECT_TRUE(std::is_sorted(sample.begin(), sample.end()));
  // A budget equal to the number of states takes the early return that lists them all.
  EXPECT_EQ(states.Sample(states.size()).size(), states.size());
}

}  // namespace
}  // namespace test_support
