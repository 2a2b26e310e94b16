/*
 * Turns a strace log into a list of file operations, works out which of them a stop could lose,
 * and rebuilds the files for each such state. FileOpsOfTrace parses each line with CallOf and
 * follows descriptors to board names and positions. The constructor then enumerates all states at
 * once, but only as a prefix length plus the losses in it; Build replays that prefix over a copy
 * of the starting files when a state is asked for. The list of states does not change after
 * construction, so an index from Sample stays good for Build and Steps.
 */
#include "tests/support/crash_states.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <sstream>

namespace test_support {
namespace {

// The unit in which a torn write is kept or lost. Sectors are counted from the start of the file,
// not from the start of the write.
constexpr uint64_t kSectorSize = 512;

// --- Reading strace's lines ---------------------------------------------

// strace -xx writes every byte of a string or path as \xHH.
std::string Unescape(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    // The bound i + 3 < size lets an escape at the very end through: in the four characters \x41,
    // i is 0 and 3 < 4. Text without escapes passes unchanged.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else if (text[i] == '\\' && i + 1 < text.size()) {
      // For an escape other than \x the backslash is dropped and the next character kept as it is.
      bytes += text[++i];
    } else {
      bytes += text[i];
    }
  }
  return bytes;
}

// The arguments of a call, split at the commas between them.
std::vector<std::string> Arguments(std::string_view inside) {
  std::vector<std::string> arguments;
  std::string current;
  // A comma splits only outside quotes and outside the <path> that follows a descriptor, so a
  // comma inside a written string or a path does not shift the later arguments.
  bool quoted = false;
  int angle = 0;
  for (size_t i = 0; i < inside.size(); ++i) {
    char c = inside[i];
    // An escaped character is copied together with its backslash, so that \" does not end the
    // quoted part. Unescape deals with the pair later.
    if (quoted && c == '\\' && i + 1 < inside.size()) {
      current += c;
      current += inside[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (!quoted && c == '<') ++angle;
    if (!quoted && c == '>') --angle;
    if (!quoted && angle == 0 && c == ',') {
      arguments.push_back(current);
      current.clear();
      if (i + 1 < inside.size() && inside[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  // Empty parentheses give no arguments at all rather than one empty one; FileOpsOfTrace checks
  // the count before it indexes most calls.
  if (!current.empty()) arguments.push_back(current);
  return arguments;
}

// "3<\x2f...>": the descriptor and the path strace shows for it.
struct Descriptor {
  int fd = -1;
  std::string path;
};
Descriptor DescriptorOf(const std::string& text) {
  Descriptor descriptor;
  // atoi stops at the '<', so "3</b/L>" gives 3. A text with no number, such as AT_FDCWD, gives 0.
  descriptor.fd = std::atoi(text.c_str());
  size_t open = text.find('<');
  if (open != std::string::npos && text.back() == '>')
    descriptor.path = Unescape(std::string_view(text).substr(open + 1, text.size() - open - 2));
  return descriptor;
}

std::string StringOf(const std::string& text) {
  // Takes what lies between the first and the last quote. With no quote, or a single one, the
  // result is empty.
  size_t first = text.find('"'), last = text.rfind('"');
  if (first == std::string::npos || last == first) return "";
  return Unescape(std::string_view(text).substr(first + 1, last - first - 1));
}

struct Call {
  std::string name;
  std::vector<std::string> arguments;
  std::string result;  // the text after " = "
};

// One finished call of a line "PID name(arguments) = result".
std::optional<Call> CallOf(const std::string& line) {
  // strace pads the process id with blanks to a width of its own.
  size_t space = line.find(' ');
  // Moves to the last blank of the padding, so that the name starts right after it: in "77
  // write(" the blank at 2 becomes the one at 3, and the name starts at 4.
  if (space != std::string::npos) space = line.find_first_not_of(' ', space) - 1;
  size_t open = line.find('(', space);
  size_t equals = line.rfind(") = ");
  // Lines that are not a finished call, such as strace's exit notices, end here. The test of
  // equals against open also keeps the length of the argument text from going below zero.
  if (space == std::string::npos || open == std::string::npos || equals == std::string::npos ||
      equals < open)
    return std::nullopt;
  Call call;
  call.name = line.substr(space + 1, open - space - 1);
  call.arguments = Arguments(std::string_view(line).substr(open + 1, equals - open - 1));
  call.result = line.substr(equals + 4);
  if (call.result.empty() || call.result[0] == '-') return std::nullopt;  // failed
  return call;
}

// "D/N" gives "D" and "N" gives "", the same empty name a sync of the board's own directory
// carries, so Covered can compare the two directly.
std::string Parent(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

bool Has(const std::string& flags, const char* flag) {
  return flags.find(flag) != std::string::npos;
}

// --- Applying operations --------------------------------------------------

void WriteInto(std::string& file, uint64_t offset, std::string_view bytes) {
  // A write past the end fills the gap with zeros, as a file system does: "CD" at offset 6 of a
  // 4-byte file makes 8 bytes with zeros at 4 and 5.
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), '\0');
  file.replace(offset, bytes.size(), bytes);
}

}  // namespace

std::vector<std::string> FileCallRecorder(const std::string& log) {
  // The parser depends on these options: -y adds the paths DescriptorOf reads, -xx gives the \xHH
  // form Unescape undoes, and -s raises the string limit to 16 MiB so that longer writes are not
  // logged shortened. The closing "--" lets the caller append the program and its own options.
  return {"strace",
          "-f",
          "-y",
          "-xx",
          "-s",
          "16777216",
          "-o",
          log,
          "-e",
          "trace=openat,open,creat,write,pwrite64,lseek,ftruncate,fdatasync,fsync,unlink,unlinkat,"
          "close",
          "--"};
}

std::vector<FileOp> FileOpsOfTrace(const std::string& trace, const std::string& root_in,
                                   const BoardFiles& before) {
  // The paths strace shows for descriptors have symbolic links resolved, so the root must be
  // resolved too or nothing under it would match.
  const std::string root = std::filesystem::weakly_canonical(root_in).string();
  // The name under the board, or nothing for a file elsewhere.
  auto relative = [&](const std::string& path) -> std::optional<std::string> {
    if (path == root) return std::string();
    // The slash is part of the comparison, so that with the root /b a file /b2/x is not taken for
    // one of the board's.
    if (path.compare(0, root.size() + 1, root + "/") != 0) return std::nullopt;
    return path.substr(root.size() + 1);
  };
  std::map<int, std::string> names;      // open descriptors on board files
  std::map<int, bool> directories;       // ... that are directories
  std::map<int, uint64_t> positions;     // ... and where they stand
  std::map<std::string, bool> existing;  // the board's files as the run goes
  for (const auto& [name, bytes] : before) existing[name] = true;

  std::vector<FileOp> ops;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    std::optional<Call> call = CallOf(line);
    if (!call) continue;
    const std::vector<std::string>& a = call->arguments;
    if (call->name == "openat" && a.size() >= 3) {
      Descriptor opened = DescriptorOf(call->result);
      std::optional<std::string> name = relative(opened.path);
      if (!name) continue;
      names[opened.fd] = *name;
      directories[opened.fd] = Has(a[2], "O_DIRECTORY");
      positions[opened.fd] = 0;
      if (directories[opened.fd]) continue;
      // Opening with O_CREAT is a creation only if the name is not there yet. For a file that
      // exists, O_TRUNC is recorded as a cut to 0; a newly created one is empty already and needs
      // no cut.
      if (Has(a[2], "O_CREAT") && !existing[*name]) {
        ops.push_back(OpOn(FileOp::Kind::kCreate, *name));
        existing[*name] = true;
      } else if (Has(a[2], "O_TRUNC")) {
        ops.push_back({FileOp::Kind::kTruncate, *name, 0, "", 0});
      }
      continue;
    }
    if (call->name == "unlink" || call->name == "unlinkat") {
      // unlinkat has the directory descriptor as its first argument, so the path is the second.
      std::string path = StringOf(a[call->name == "unlink" ? 0 : 1]);
      if (std::optional<std::string> name = relative(path)) {
        ops.push_back(OpOn(FileOp::Kind::kUnlink, *name));
        // Lets a later open with O_CREAT count as a new creation of this name.
        existing[*name] = false;
      }
      continue;
    }
    if (a.empty()) continue;
    Descriptor fd = DescriptorOf(a[0]);
    auto open = names.find(fd.fd);
    // Skips calls on files outside the board and on descriptors already closed.
    if (open == names.end()) continue;
    const std::string& name = open->second;
    if (call->name == "close") {
      // This ends the life of the string that name refers to; nothing may use name after the
      // erase.
      names.erase(open);
    } else if (call->name == "lseek") {
      // The result of lseek is the new offset from the start of the file, whatever the call
      // counted from, so the arguments need no look.
      positions[fd.fd] = std::stoull(call->result);
    } else if (call->name == "write" && a.size() >= 2) {
      // Keeps only the bytes the call accepted: a write of 3 that returned 2 records 2 bytes and
      // moves the position by 2.
      std::string bytes = StringOf(a[1]).substr(0, std::stoull(call->result));
      ops.push_back({FileOp::Kind::kWrite, name, positions[fd.fd], bytes, 0});
      positions[fd.fd] += bytes.size();
    } else if (call->name == "pwrite64" && a.size() >= 4) {
      std::string bytes = StringOf(a[1]).substr(0, std::stoull(call->result));
      // pwrite64 carries its own offset and leaves the descriptor's position where it was.
      ops.push_back({FileOp::Kind::kWrite, name, std::stoull(a[3]), bytes, 0});
    } else if (call->name == "ftruncate" && a.size() >= 2) {
      ops.push_back({FileOp::Kind::kTruncate, name, 0, "", std::stoull(a[1])});
    } else if (call->name == "fdatasync" || call->name == "fsync") {
      ops.push_back(
          OpOn(directories[fd.fd] ? FileOp::Kind::kSyncDirectory : FileOp::Kind::kSyncData, name));
    }
  }
  return ops;
}

std::string Describe(const FileOp& op) {
  switch (op.kind) {
    case FileOp::Kind::kCreate:
      return "create " + op.path;
    case FileOp::Kind::kWrite:
      return "write " + op.path + "@" + std::to_string(op.offset) + "+" +
             std::to_string(op.bytes.size());
    case FileOp::Kind::kTruncate:
      return "cut " + op.path + " to " + std::to_string(op.length);
    case FileOp::Kind::kSyncData:
      return "sync " + op.path;
    case FileOp::Kind::kSyncDirectory:
      return "sync directory " + (op.path.empty() ? "." : op.path);
    case FileOp::Kind::kUnlink:
      return "delete " + op.path;
  }
  return "?";
}

CrashStates::CrashStates(BoardFiles before, std::vector<FileOp> ops)
    : before_(std::move(before)), ops_(std::move(ops)) {
  Enumerate();
}

bool CrashStates::Covered(size_t op, size_t calls) const {
  const FileOp& done = ops_[op];
  // Contents and names are made durable separately: a write or cut needs a later sync of the same
  // file, a creation or deletion a later sync of its parent directory. Syncing D/N therefore does
  // not save the name D/N. Only syncs inside the prefix count.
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
  // A scratch replay with nothing lost, needed because whether a write extends its file depends on
  // the size the earlier calls left.
  BoardFiles files = before_;
  for (size_t i = 0; i < ops_.size(); ++i) {
    const FileOp& op = ops_[i];
    if (op.kind == FileOp::Kind::kWrite)
      extends[i] = op.offset + op.bytes.size() > files[op.path].size();
    if (op.kind == FileOp::Kind::kWrite) WriteInto(files[op.path], op.offset, op.bytes);
    if (op.kind == FileOp::Kind::kTruncate) files[op.path].resize(op.length, '\0');
  }

  // Runs up to and including the full length, so n operations give n + 1 prefixes, from nothing
  // done to everything done.
  for (size_t calls = 0; calls <= ops_.size(); ++calls) {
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
    // The kill, with no losses. It must stay the first state of its prefix, since AfterAllCalls
    // takes the first one it finds.
    add({});
    // Losses are tried singly and in pairs, which grows with the square of the open operations
    // instead of doubling with each: 3 open ones give 3 + 3 states.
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
      // One or two lost writes are already among the singles and pairs above, so only three or
      // more add a new state.
      if (lost.size() > 2) add(lost, m);
    }
    for (size_t w : open) {
      const FileOp& op = ops_[w];
      // An empty write has no sectors, and the subtraction of 1 below would count wrongly for it.
      if (op.kind != FileOp::Kind::kWrite || op.bytes.empty()) continue;
      // For a write inside the file's present size, length without bytes would be the same as
      // losing it.
      if (extends[w]) add({{w, Reached::kLengthOnly}});
      uint64_t first = op.offset / kSectorSize;
      // Counts the sectors touched, not the size: 512 bytes at offset 500 end at byte 1011 and
      // touch sectors 0 and 1, so 2.
      uint64_t sectors = (op.offset + op.bytes.size() - 1) / kSectorSize - first + 1;
      if (sectors < 2) continue;
      auto torn = [&](uint32_t mask) { add({{w, Reached::kSectors, mask}}); };
      if (sectors <= 4) {
        // Leaves out mask 0, which is the lost write, and the full mask, which is the whole one.
        // Two sectors give masks 1 and 2, four give 1 to 14.
        for (uint32_t mask = 1; mask + 1 < (1u << sectors); ++mask) torn(mask);
      } else {
        // Long writes: each split into a kept front and a lost back, and
        // the other way round.
        for (uint64_t s = 1; s < std::min<uint64_t>(sectors, 31); ++s) {
          // With 5 sectors and s = 1 the two masks are 1 and 30. The cap of 31 keeps the shifts
          // inside the 32-bit mask.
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
  return before_;
}

// Inside the class, Descriptor means the nested state type and not the strace descriptor above.
std::string CrashStates::LossOf(const Descriptor& state) const {
  if (state.variants.empty()) return "";
  if (state.first)
    return "; " + Describe(ops_[*state.first]) + " before the " +
           std::to_string(state.variants.size()) + " unsynced writes ahead of it";
  // Length-only and torn states hold exactly one variant, so the first tells the kind; what
  // remains after them is a list of lost operations.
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

const CrashStates::Variant* CrashStates::VariantOf(const Descriptor& state, size_t op) const {
  // Null means the operation reached the disk whole. The pointer leads into the state's own list.
  const Variant* found = nullptr;
  for (const Variant& variant : state.variants)
    if (variant.op == op) found = &variant;
  return found;
}

std::string CrashStates::Steps(size_t index) const {
  const Descriptor& state = states_[index];
  std::string steps;
  for (size_t i = 0; i < state.calls; ++i) {
    steps += "  " + std::to_string(i + 1) + ". " + Describe(ops_[i]);
    const Variant* variant = VariantOf(state, i);
    if (variant && variant->reached != Reached::kWhole)
      steps += variant->reached == Reached::kLost ? std::string(" (lost)")
               : variant->reached == Reached::kLengthOnly
                   ? std::string(" (its length, not its bytes)")
                   : " (sectors kept " + std::to_string(variant->sectors) + ")";
    // An empty optional equals no index, so states without such an operation get no remark.
    if (state.first == i) steps += " (before the lost writes ahead of it)";
    steps += "\n";
  }
  return state.calls == 0 ? "  (none)\n" : steps;
}

CrashState CrashStates::Build(size_t index) const {
  const Descriptor& state = states_[index];
  BoardFiles files = before_;
  for (size_t i = 0; i < state.calls; ++i) {
    const FileOp& op = ops_[i];
    const Variant* variant = VariantOf(state, i);
    Reached reached = variant ? variant->reached : Reached::kWhole;
    uint32_t sectors = variant ? variant->sectors : 0;
    // A skipped creation also takes effect below: later writes and cuts find no file under that
    // name and do nothing.
    if (reached == Reached::kLost) continue;
    auto file = files.find(op.path);
    switch (op.kind) {
      case FileOp::Kind::kCreate:
        // emplace leaves an existing file alone, so if an earlier deletion of the name was lost,
        // its old bytes stay.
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
          if (file->second.size() < op.offset + op.bytes.size())
            file->second.resize(op.offset + op.bytes.size(), '\0');
        } else {
          uint64_t first = op.offset / kSectorSize;
          for (uint64_t at = 0; at < op.bytes.size();) {
            uint64_t sector = (op.offset + at) / kSectorSize;
            // Ends the piece at the sector's edge or the write's end. For 512 bytes at offset 500
            // the pieces are 0 to 12 and 12 to 512.
            uint64_t end =
                std::min<uint64_t>(op.bytes.size(), (sector + 1) * kSectorSize - op.offset);
            // Bit 0 stands for the first sector the write touches. The check against 32 comes
            // first because a shift by the mask's width or more is undefined.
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
  // A fixed seed and a plain remainder give the same picks with any standard library; the standard
  // distributions do not promise that.
  std::mt19937_64 draw(14);
  size_t last = 0;
  for (size_t i = 0; i < budget; ++i) {
    // Since total is larger than budget here, each stretch holds at least one state and the
    // remainder below never divides by zero. For 10 states and a budget of 3 the stretches are
    // 0-3, 3-6 and 6-10, the end excluded.
    size_t from = i * total / budget, to = (i + 1) * total / budget;
    // Every kill on the way is checked too: there are few of them.
    for (; last < from; ++last)
      if (states_[last].variants.empty()) indexes.push_back(last);
    size_t drawn = from + static_cast<size_t>(draw() % (to - from));
    // One ascending pass with a single test per state, so a drawn state that is also a kill goes
    // in once and the result is sorted.
    for (; last < to; ++last)
      if (last == drawn || states_[last].variants.empty()) indexes.push_back(last);
  }
  return indexes;
}

}  // namespace test_support
