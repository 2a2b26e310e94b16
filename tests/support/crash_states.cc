/*
 * Turns a list of file operations into recipes for the disk contents a stop may leave, and builds
 * a board from a recipe on demand. The constructor runs Enumerate once, which fills states_ with
 * small recipes: the length of a prefix and the operations in it that did not reach the disk
 * whole. Build replays such a prefix over a copy of before_, so its results do not affect one
 * another. LossOf and Steps turn the same recipe into text. Recipes are grouped by ascending
 * prefix and each group opens with its kill, an order AfterAllCalls relies on.
 */
#include "tests/support/crash_states.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string_view>

namespace test_support {
namespace {

// Sector boundaries count from the start of the file, not of the write: 20 bytes at offset 500
// touch two sectors.
constexpr uint64_t kSectorSize = 512;

// The directory `path` lies in, "" for the board's own.
std::string Parent(const std::string& path) {
  // "D/N" gives "D" and "F" gives "". The result must match the path a directory sync carries,
  // since Covered compares the two as strings.
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// A write past the end leaves a gap of zero bytes, as a sparse file reads: "CD" at 6 into "old!"
// gives "old!", two zeros, "CD".
void WriteInto(std::string& file, uint64_t offset, std::string_view bytes) {
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), '\0');
  file.replace(offset, bytes.size(), bytes);
}

}  // namespace

CrashStates::CrashStates(BoardFiles before, std::vector<FileOp> ops)
    : before_(std::move(before)), ops_(std::move(ops)) {
  Enumerate();
}

// Whether a sync among the first `calls` operations, and after `op`, makes `op` durable. Writes
// and cuts need a data sync of the same path; creations and deletions need a sync of the parent
// directory. A file's own data sync therefore does not secure its name.
bool CrashStates::Covered(size_t op, size_t calls) const {
  const FileOp& done = ops_[op];
  bool data = done.kind == FileOp::Kind::kWrite || done.kind == FileOp::Kind::kTruncate;
  for (size_t j = op + 1; j < calls; ++j) {
    const FileOp& sync = ops_[j];
    if (data && sync.kind == FileOp::Kind::kSyncData && sync.path == done.path) return true;
    if (!data && sync.kind == FileOp::Kind::kSyncDirectory && sync.path == Parent(done.path))
      return true;
  }
  return false;
}

void CrashStates::Enumerate() {
  // Whether each write extends its file, in the order of the calls.
  std::vector<bool> extends(ops_.size(), false);
  // A scratch replay in call order. Whether a write extends its file depends only on the calls
  // ahead of it, so one pass serves every prefix below.
  BoardFiles files = before_;
  for (size_t i = 0; i < ops_.size(); ++i) {
    const FileOp& op = ops_[i];
    // Must be decided before WriteInto grows the file, or no write would seem to extend it.
    if (op.kind == FileOp::Kind::kWrite)
      extends[i] = op.offset + op.bytes.size() > files[op.path].size();
    if (op.kind == FileOp::Kind::kWrite) WriteInto(files[op.path], op.offset, op.bytes);
    if (op.kind == FileOp::Kind::kTruncate) files[op.path].resize(op.length, '\0');
  }

  for (size_t calls = 0; calls <= ops_.size(); ++calls) {
    // For write, sync, write on one file this holds the first write at prefix 1, nothing at prefix
    // 2 and the second write at prefix 3.
    std::vector<size_t> open;  // the operations a power cut may lose here
    for (size_t i = 0; i < calls; ++i) {
      FileOp::Kind kind = ops_[i].kind;
      if (kind != FileOp::Kind::kSyncData && kind != FileOp::Kind::kSyncDirectory &&
          !Covered(i, calls))
        open.push_back(i);
    }
    auto add = [&](std::vector<Variant> variants, std::optional<size_t> first = std::nullopt) {
      states_.push_back({calls, std::move(variants), first});
    };
    // The kill goes in first, with no variants. Build and Sample know a kill by that empty list,
    // and AfterAllCalls takes the first recipe of the last prefix.
    add({});
    // Losses of one or two operations: n open ones give n + n(n-1)/2 states, so 3 give 6, and the
    // count grows with the square of n rather than as 2^n.
    for (size_t a = 0; a < open.size(); ++a) {
      add({{open[a], Reached::kLost}});
      for (size_t b = a + 1; b < open.size(); ++b)
        add({{open[a], Reached::kLost}, {open[b], Reached::kLost}});
    }
    // A cut, creation or deletion on the disk before all the unsynced
    // writes ahead of it.
    for (size_t m : open) {
      if (ops_[m].kind == FileOp::Kind::kWrite) continue;
      std::vector<Variant> lost;
      for (size_t w : open)
        if (w < m && ops_[w].kind == FileOp::Kind::kWrite) lost.push_back({w, Reached::kLost});
      // One or two lost writes already came out of the pair loop above; only three or more make a
      // new state.
      if (lost.size() > 2) add(lost, m);
    }
    for (size_t w : open) {
      const FileOp& op = ops_[w];
      // An empty write has no last byte, and the subtraction of 1 below would wrap at offset 0.
      if (op.kind != FileOp::Kind::kWrite || op.bytes.empty()) continue;
      if (extends[w]) add({{w, Reached::kLengthOnly}});
      uint64_t first = op.offset / kSectorSize;
      // Counted from the sector of the first byte to that of the last: 512 bytes at 500 end at
      // byte 1011, so sectors 0 and 1, which makes 2.
      uint64_t sectors = (op.offset + op.bytes.size() - 1) / kSectorSize - first + 1;
      if (sectors < 2) continue;
      auto torn = [&](uint32_t mask) { add({{w, Reached::kSectors, mask}}); };
      if (sectors <= 4) {
        // Mask 0 would be the write lost and the full mask the write whole, so both are left out.
        // Two sectors give masks 1 and 2; four give 1 to 14.
        for (uint32_t mask = 1; mask + 1 < (1u << sectors); ++mask) torn(mask);
      } else {
        // Long writes: each split into a kept front and a lost back, and
        // the other way round.
        for (uint64_t s = 1; s < std::min<uint64_t>(sectors, 31); ++s) {
          // With 5 sectors and s = 2 this keeps the front, mask 3, and the next line the back,
          // mask 28. The cap of 31 keeps each shift inside 32 bits.
          torn((1u << s) - 1);
          torn(~((1u << s) - 1) & ((1u << std::min<uint64_t>(sectors, 31)) - 1));
        }
      }
    }
  }
}

BoardFiles CrashStates::AfterAllCalls() const {
  // The first state of the last prefix is the one that lost nothing.
  for (size_t i = 0; i < states_.size(); ++i)
    if (states_[i].calls == ops_.size()) return Build(i).files;
  // Not reached after Enumerate, which adds a kill for the full prefix even when there are no
  // operations.
  return before_;
}

std::string CrashStates::LossOf(const StateRecipe& state) const {
  if (state.variants.empty()) return "";
  // Tested ahead of the single-variant forms, because such a state's variants are plain losses and
  // would otherwise be listed one by one.
  if (state.first)
    return "; " + Describe(ops_[*state.first]) + " before the " +
           std::to_string(state.variants.size()) + " unsynced writes ahead of it";
  // Looking at one variant is enough: Enumerate puts a length-only or torn write in a state of its
  // own, and only losses share one.
  const Variant& one = state.variants[0];
  if (one.reached == Reached::kLengthOnly)
    return "; length without bytes: " + Describe(ops_[one.op]);
  if (one.reached == Reached::kSectors)
    return "; torn (sectors kept " + std::to_string(one.sectors) + "): " + Describe(ops_[one.op]);
  std::string lost = "; lost: ";
  for (size_t i = 0; i < state.variants.size(); ++i)
    lost += (i ? ", " : "") + Describe(ops_[state.variants[i].op]);
  return lost;
}

// Null means the operation reached the disk whole. The pointer leads into `state` and lives no
// longer than its variants.
const CrashStates::Variant* CrashStates::VariantOf(const StateRecipe& state, size_t op) const {
  const Variant* found = nullptr;
  for (const Variant& variant : state.variants)
    if (variant.op == op) found = &variant;
  return found;
}

std::string CrashStates::Steps(size_t index) const {
  const StateRecipe& state = states_[index];
  std::string steps;
  for (size_t i = 0; i < state.calls; ++i) {
    steps += "  " + std::to_string(i + 1) + ". " + Describe(ops_[i]);
    const Variant* variant = VariantOf(state, i);
    if (variant && variant->reached != Reached::kWhole)
      steps += variant->reached == Reached::kLost ? std::string(" (lost)")
               : variant->reached == Reached::kLengthOnly
                   ? std::string(" (its length, not its bytes)")
                   : " (sectors kept " + std::to_string(variant->sectors) + ")";
    // An empty `first` equals no index, so the other kinds of state never get this note.
    if (state.first == i) steps += " (before the lost writes ahead of it)";
    steps += "\n";
  }
  return state.calls == 0 ? "  (none)\n" : steps;
}

CrashState CrashStates::Build(size_t index) const {
  const StateRecipe& state = states_[index];
  BoardFiles files = before_;
  for (size_t i = 0; i < state.calls; ++i) {
    const FileOp& op = ops_[i];
    const Variant* variant = VariantOf(state, i);
    Reached reached = variant ? variant->reached : Reached::kWhole;
    uint32_t sectors = variant ? variant->sectors : 0;
    if (reached == Reached::kLost) continue;
    // Looked up afresh for each operation, since earlier creations and deletions in this state
    // decide whether the name exists. Writes, cuts and deletions of a missing name do nothing.
    auto file = files.find(op.path);
    switch (op.kind) {
      case FileOp::Kind::kCreate:
        // emplace leaves a file that is already there untouched.
        files.emplace(op.path, "");
        break;
      case FileOp::Kind::kUnlink:
        if (file != files.end()) files.erase(file);
        break;
      case FileOp::Kind::kTruncate:
        if (file != files.end()) file->second.resize(op.length, '\0');
        break;
      case FileOp::Kind::kWrite:
        if (file == files.end()) break;  // its name never reached the disk
        if (reached == Reached::kWhole) {
          WriteInto(file->second, op.offset, op.bytes);
        } else if (reached == Reached::kLengthOnly) {
          // Grows only: a write inside the current length changes nothing here.
          if (file->second.size() < op.offset + op.bytes.size())
            file->second.resize(op.offset + op.bytes.size(), '\0');
        } else {
          uint64_t first = op.offset / kSectorSize;
          for (uint64_t at = 0; at < op.bytes.size();) {
            uint64_t sector = (op.offset + at) / kSectorSize;
            // Each piece ends at the next sector boundary of the file or at the end of the write.
            // For 512 bytes at 500 the pieces are bytes 0 to 12 and 12 to 512.
            uint64_t end =
                std::min<uint64_t>(op.bytes.size(), (sector + 1) * kSectorSize - op.offset);
            // Bit 0 stands for the first sector the write touches, not sector 0 of the file. The
            // bound on 32 comes first because a wider shift is undefined.
            if (sector - first < 32 && (sectors >> (sector - first) & 1))
              WriteInto(file->second, op.offset + at,
                        std::string_view(op.bytes).substr(at, end - at));
            at = end;
          }
        }
        break;
      case FileOp::Kind::kSyncData:
      case FileOp::Kind::kSyncDirectory:
        break;
    }
  }
  std::string how = "after " + std::to_string(state.calls) + " of " + std::to_string(ops_.size()) +
                    " calls" + LossOf(state);
  return {how, state.variants.empty(), files};
}

std::vector<size_t> CrashStates::Sample(size_t budget) const {
  std::vector<size_t> indexes;
  size_t total = states_.size();
  if (total <= budget) {
    for (size_t i = 0; i < total; ++i) indexes.push_back(i);
    return indexes;
  }
  // The standard fixes this engine's output for a given seed, and the plain remainder below keeps
  // the draw independent of how a library implements its distributions.
  std::mt19937_64 draw(14);
  size_t last = 0;
  for (size_t i = 0; i < budget; ++i) {
    // Ten states and a budget of 3 give the stretches 0-3, 3-6 and 6-10, ends excluded. Because
    // total exceeds budget here, no stretch is empty and the remainder never divides by zero.
    size_t from = i * total / budget, to = (i + 1) * total / budget;
    // Every kill on the way is checked too: there are few of them.
    for (; last < from; ++last)
      if (states_[last].variants.empty()) indexes.push_back(last);
    size_t drawn = from + static_cast<size_t>(draw() % (to - from));
    for (; last < to; ++last)
      if (last == drawn || states_[last].variants.empty()) indexes.push_back(last);
  }
  // Ascending and without duplicates, as `last` only moves forward; a draw that lands on a kill
  // adds nothing extra.
  return indexes;
}

}  // namespace test_support
