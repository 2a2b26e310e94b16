/*
 * Builds and parses the names of the protocol's files in WORK, and carries an answer to the batch
 * through a chain of renames. Names are compared and built in upper case, so a listed name parsed
 * and rebuilt comes out in its canonical spelling. WriteAnswer moves the line made by AnswerBatch
 * through the temporary and the claim to the result, and AnswerInClaim reads that line back from a
 * claim whose last rename did not happen. Nothing is remembered between calls: the files
 * themselves show how far an answer got.
 */
#include "upbridge/protocol_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/dos_path.h"
#include "common/io.h"
#include "common/text_value.h"

namespace {

constexpr FileKind kKinds[] = {FileKind::kRequest, FileKind::kClaimed, FileKind::kTemporary,
                               FileKind::kResult};

const char* ExtensionOf(FileKind kind) {
  switch (kind) {
    case FileKind::kRequest:
      return "REQ";
    case FileKind::kClaimed:
      return "RUN";
    case FileKind::kTemporary:
      return "TMP";
    case FileKind::kResult:
      return "BAT";
  }
  return "";
}

// The node number `digits` spell, or 0: 1 to 9999 with no leading zero,
// so that each node has one name.
int NodeOf(std::string_view digits) {
  // At most four digits keep the number within 9999 and the int far from overflow. 42 gives 42,
  // while 042 and 0 give 0.
  if (digits.empty() || digits.size() > 4 || digits[0] == '0') return 0;
  int node = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    node = node * 10 + (c - '0');
  }
  return node;
}

}  // namespace

bool MayBeProtocolName(std::string_view name) {
  return name.size() >= 4 && UpperCase(name.substr(0, 4)) == "UPBR";
}

// The extension is what follows the first dot, so UPBR12.REQ.OLD stays kNotOurs. upbr7.run is
// kOurs with node 7; UPBR07.RUN is kBadNode, with its kind set and node 0.
ProtocolName ParseProtocolName(std::string_view name) {
  ProtocolName parsed;
  std::string upper = UpperCase(name);
  if (!MayBeProtocolName(upper)) return parsed;
  size_t dot = upper.find('.', 4);
  if (dot == std::string::npos) return parsed;
  std::string_view extension = std::string_view(upper).substr(dot + 1);
  for (FileKind kind : kKinds) {
    if (extension != ExtensionOf(kind)) continue;
    parsed.kind = kind;
    parsed.node = NodeOf(std::string_view(upper).substr(4, dot - 4));
    parsed.match = parsed.node > 0 ? ProtocolName::kOurs : ProtocolName::kBadNode;
  }
  return parsed;
}

std::string NodeFileName(int node, FileKind kind) {
  return "UPBR" + std::to_string(node) + "." + ExtensionOf(kind);
}

std::string NodeFilePath(const std::string& work_dir, int node, FileKind kind) {
  return HostFileIn(work_dir, NodeFileName(node, kind));
}

std::string ListedWorkFile(const std::string& work_dir, std::string_view name) {
  return HostFileIn(work_dir, name);
}

std::string PresencePath(const std::string& work_dir) {
  return HostFileIn(work_dir, kPresenceName);
}

namespace {

// What an answer's line begins with, before the code.
constexpr std::string_view kAnswerPrefix = "SET UPEXIT=";

}  // namespace

std::string AnswerBatch(int exit_code) {
  return std::string(kAnswerPrefix) + std::to_string(exit_code) + "\r\n";
}

namespace {

// `bytes` as the whole of the existing regular file `path`, written in
// place: its blocks are there already, so a full disk mostly lets it.
int OverwriteInPlace(const std::string& path, const std::string& bytes) {
  int fd = OpenRegularFile(path, O_WRONLY | O_NOFOLLOW);
  if (fd < 0) return errno;
  // Written before the cut: emptying the file first would give its blocks back, and a full disk
  // might not grant them again.
  int err = WriteAllAt(fd, bytes.data(), bytes.size(), 0).error;
  if (err == 0) err = Truncate(fd, bytes.size());
  if (close(fd) != 0 && err == 0) err = errno;
  return err;
}

bool IsNoRoom(int err) { return err == ENOSPC || err == EDQUOT; }

}  // namespace

// `err` keeps the first failure and `failed` the file it happened on. The in-place write is tried
// on a no-room error alone and clears it, so that the last rename goes ahead.
AnswerWrite WriteAnswer(const std::string& work_dir, int node, int exit_code) {
  std::string final_name = NodeFilePath(work_dir, node, FileKind::kResult);
  std::string temporary = NodeFilePath(work_dir, node, FileKind::kTemporary);
  std::string claim = NodeFilePath(work_dir, node, FileKind::kClaimed);
  std::string bytes = AnswerBatch(exit_code);
  int fd = OpenRegularFile(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  int err = fd >= 0 ? WriteAll(fd, bytes.data(), bytes.size()).error : errno;
  if (fd >= 0 && close(fd) != 0 && err == 0) err = errno;
  std::string failed = temporary;
  // The answer takes the claim's place, then the answer's name: the
  // claim and its answer are never there side by side.
  if (err == 0 && rename(temporary.c_str(), claim.c_str()) != 0) {
    err = errno;
    failed = claim;
  }
  if (err != 0 && fd >= 0) unlink(temporary.c_str());
  AnswerWrite write;
  if (IsNoRoom(err) && OverwriteInPlace(claim, bytes) == 0) {
    err = 0;
    write.in_claim = true;
  }
  if (err == 0 && rename(claim.c_str(), final_name.c_str()) != 0) {
    err = errno;
    failed = final_name;
  }
  if (err == 0) return write;
  write.outcome = IsNoRoom(err) ? AnswerWrite::kNoRoom : AnswerWrite::kFailed;
  write.error = err;
  write.failed = failed;
  return write;
}

// Accepts exactly what AnswerBatch writes for codes of one to three digits. "SET UPEXIT=202" with
// CR LF is 11 + 3 + 2 = 16 bytes, so a buffer of 32 also shows bytes that follow; a blank or a
// fourth digit before the CR LF makes it no answer.
std::optional<int> AnswerInClaim(int claim_fd) {
  char bytes[32];
  const IoResult read = ReadAllAt(claim_fd, bytes, sizeof bytes, 0);
  if (read.done == 0) return std::nullopt;
  std::string_view text(bytes, read.done);
  if (text.substr(0, kAnswerPrefix.size()) != kAnswerPrefix) return std::nullopt;
  int code = 0;
  size_t at = kAnswerPrefix.size();
  for (; at < text.size() && at < kAnswerPrefix.size() + 3 && text[at] >= '0' && text[at] <= '9';
       ++at)
    code = code * 10 + (text[at] - '0');
  if (at == kAnswerPrefix.size() || text.substr(at) != "\r\n") return std::nullopt;
  return code;
}
