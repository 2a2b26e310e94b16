/*
 * Builds the strace command line that records a run and parses the resulting log into FileOps.
 * Each line goes through CallOf, which splits it into name, arguments and result and drops failed
 * calls. FileOpsOfTrace then follows the descriptors open on board files, with their positions, to
 * give each write, cut and sync a file name and offset. The lines must be read in order, because a
 * descriptor number means whatever the latest open made of it. Describe turns an operation back
 * into a short phrase for messages.
 */
#include "tests/support/file_trace.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string_view>

namespace test_support {
namespace {

// strace -xx writes every byte of a string or path as \xHH.
std::string Unescape(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    // "\x41" becomes the byte 'A': the two hex digits are read, and i moves to the second so that
    // the loop steps past it. The bound makes sure both digits are there.
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      bytes += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else if (text[i] == '\\' && i + 1 < text.size()) {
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
  bool quoted = false;
  int angle = 0;
  for (size_t i = 0; i < inside.size(); ++i) {
    char c = inside[i];
    // Copies an escape as a pair, so that an escaped quote does not end the string.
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
  if (!current.empty()) arguments.push_back(current);
  return arguments;
}

// "3<\x2f...>": the descriptor and the path strace shows for it.
struct TracedDescriptor {
  int fd = -1;
  std::string path;
};
TracedDescriptor DescriptorOf(const std::string& text) {
  TracedDescriptor descriptor;
  // atoi stops at the '<', so "3<...>" gives 3.
  descriptor.fd = std::atoi(text.c_str());
  size_t open = text.find('<');
  // An empty text has no '<' and so never reaches back().
  if (open != std::string::npos && text.back() == '>')
    descriptor.path = Unescape(std::string_view(text).substr(open + 1, text.size() - open - 2));
  return descriptor;
}

// Decodes what lies between the first and the last quote, and gives "" when there is no pair of
// quotes.
std::string StringOf(const std::string& text) {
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
  // Moves to the last blank of the padding, so the name starts right after it. A line without
  // blanks stays npos and is turned down below.
  if (space != std::string::npos) space = line.find_first_not_of(' ', space) - 1;
  size_t open = line.find('(', space);
  // Searched from the end, so that the last ") = " of the line separates the arguments from the
  // result.
  size_t equals = line.rfind(") = ");
  if (space == std::string::npos || open == std::string::npos || equals == std::string::npos ||
      equals < open)
    return std::nullopt;
  Call call;
  call.name = line.substr(space + 1, open - space - 1);
  call.arguments = Arguments(std::string_view(line).substr(open + 1, equals - open - 1));
  call.result = line.substr(equals + 4);
  // A failed call shows -1 and changed no file, so it must not become an operation.
  if (call.result.empty() || call.result[0] == '-') return std::nullopt;  // failed
  return call;
}

// A substring test on text such as "O_RDWR|O_CREAT".
bool Has(const std::string& flags, const char* flag) {
  return flags.find(flag) != std::string::npos;
}

}  // namespace

std::vector<std::string> FileCallRecorder(const std::string& log) {
  // -f follows child processes, -y shows the path behind each descriptor, -xx prints strings in
  // hex, and -s raises the length at which strace cuts strings, since the written bytes are read
  // back from the log. The closing "--" ends strace's own options, so the program and its
  // arguments can be appended.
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
  // strace -y shows resolved paths, so links in the root have to be resolved too or no prefix
  // would match.
  const std::string root = std::filesystem::weakly_canonical(root_in).string();
  // The name under the board, or nothing for a file elsewhere.
  auto relative = [&](const std::string& path) -> std::optional<std::string> {
    if (path == root) return std::string();
    // The slash is part of the comparison, so that a root "/tmp/b" does not claim "/tmp/b2/F".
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
      // Both number and path come from the result, so it does not matter how the program spelled
      // the name.
      TracedDescriptor opened = DescriptorOf(call->result);
      std::optional<std::string> name = relative(opened.path);
      if (!name) continue;
      names[opened.fd] = *name;
      directories[opened.fd] = Has(a[2], "O_DIRECTORY");
      positions[opened.fd] = 0;
      // An open directory is no operation itself; it is remembered so that a later sync on it
      // counts as a directory sync.
      if (directories[opened.fd]) continue;
      // O_CREAT on a file that already exists creates nothing, and with O_TRUNC it is a cut to 0.
      // A new file is empty anyway, so its O_TRUNC adds no cut.
      if (Has(a[2], "O_CREAT") && !existing[*name]) {
        ops.push_back(OpOn(FileOp::Kind::kCreate, *name));
        existing[*name] = true;
      } else if (Has(a[2], "O_TRUNC")) {
        ops.push_back({FileOp::Kind::kTruncate, *name, 0, "", 0});
      }
      continue;
    }
    if (call->name == "unlink" || call->name == "unlinkat") {
      // unlinkat takes a directory descriptor first, so its path is the second argument.
      std::string path = StringOf(a[call->name == "unlink" ? 0 : 1]);
      if (std::optional<std::string> name = relative(path)) {
        ops.push_back(OpOn(FileOp::Kind::kUnlink, *name));
        existing[*name] = false;
      }
      continue;
    }
    if (a.empty()) continue;
    TracedDescriptor fd = DescriptorOf(a[0]);
    auto open = names.find(fd.fd);
    // Drops calls on descriptors that are not open on a board file, such as the terminal or files
    // elsewhere.
    if (open == names.end()) continue;
    const std::string& name = open->second;
    if (call->name == "close") {
      // The number can be reused by the next open, perhaps for a file elsewhere. `name` refers
      // into this entry and must not be used after the erase.
      names.erase(open);
    } else if (call->name == "lseek") {
      // The result is the absolute position, whichever way the offset was given.
      positions[fd.fd] = std::stoull(call->result);
    } else if (call->name == "write" && a.size() >= 2) {
      // A call may write less than asked; the result says how many bytes were taken, and only
      // those count.
      std::string bytes = StringOf(a[1]).substr(0, std::stoull(call->result));
      ops.push_back({FileOp::Kind::kWrite, name, positions[fd.fd], bytes, 0});
      positions[fd.fd] += bytes.size();
    } else if (call->name == "pwrite64" && a.size() >= 4) {
      std::string bytes = StringOf(a[1]).substr(0, std::stoull(call->result));
      // pwrite64 carries its own offset and leaves the descriptor's position alone, unlike write
      // above.
      ops.push_back({FileOp::Kind::kWrite, name, std::stoull(a[3]), bytes, 0});
    } else if (call->name == "ftruncate" && a.size() >= 2) {
      ops.push_back({FileOp::Kind::kTruncate, name, 0, "", std::stoull(a[1])});
    } else if (call->name == "fdatasync" || call->name == "fsync") {
      // fsync and fdatasync count alike. For a directory the name may be "", the board's own,
      // which is what Parent gives for a top-level file.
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
      // The board's own directory has an empty path, shown as "." so the message does not end in a
      // blank.
      return "sync directory " + (op.path.empty() ? "." : op.path);
    case FileOp::Kind::kUnlink:
      return "delete " + op.path;
  }
  // Each Kind returns above; this covers a value outside the enum.
  return "?";
}

}  // namespace test_support
