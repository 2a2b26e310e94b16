#include "upbridge/request.h"

#include "common/arguments.h"
#include "common/text_value.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char* ExtensionOf(FileKind kind) {
  switch (kind) {
    case FileKind::kRequest:
      return "REQ";
    case FileKind::kClaimed:
      return "RUN";
    case FileKind::kResult:
      return "BAT";
  }
  return "";
}

}  // namespace

bool MayBeNodeFile(std::string_view name) {
  return name.size() >= 4 && UpperCase(name.substr(0, 4)) == "UPBR";
}

std::optional<NodeFile> ParseNodeFileName(std::string_view name) {
  std::string upper = UpperCase(name);
  if (!MayBeNodeFile(upper)) return std::nullopt;
  size_t dot = upper.find('.', 4);
  if (dot == std::string::npos) return std::nullopt;
  std::string_view digits = std::string_view(upper).substr(4, dot - 4);
  if (digits.empty() || digits.size() > 4 || digits[0] == '0') return std::nullopt;
  int node = 0;
  for (char c : digits) {
    if (!IsDigit(c)) return std::nullopt;
    node = node * 10 + (c - '0');
  }
  std::string_view extension = std::string_view(upper).substr(dot + 1);
  for (FileKind kind : {FileKind::kRequest, FileKind::kClaimed, FileKind::kResult})
    if (extension == ExtensionOf(kind)) return NodeFile{node, kind};
  return std::nullopt;
}

std::string NodeFileName(int node, FileKind kind) {
  return "UPBR" + std::to_string(node) + "." + ExtensionOf(kind);
}

bool StaysOnItsDrive(std::string_view name) {
  // A drive's root is its own; a bare leading separator is the host's.
  if (name.size() >= 2 && name[1] == ':')
    name.remove_prefix(2);
  else if (!name.empty() && (name[0] == '\\' || name[0] == '/'))
    return false;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

Request ParseRequest(std::string_view bytes) {
  Request request;
  size_t end = bytes.find('\n');
  if (end == std::string_view::npos) {
    // Still being written, unless it is already longer than any DOS line.
    if (bytes.size() > kMaxRequestBytes) {
      request.state = RequestState::kRefused;
      request.refusal = "no line end in the first " + std::to_string(kMaxRequestBytes) + " bytes";
    }
    request.line = std::string(bytes.substr(0, 80));
    return request;
  }
  std::string_view line = bytes.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  request.line = std::string(line.substr(0, kMaxRequestBytes));
  if (end > kMaxRequestBytes) {
    request.state = RequestState::kRefused;
    request.refusal = "the line is longer than " + std::to_string(kMaxRequestBytes) + " bytes";
    return request;
  }
  std::string text(line);
  for (char& c : text)
    if (c == '\0') c = ' ';  // a separator like every code below 33
  const char* argv[] = {"", text.c_str()};
  std::vector<std::string> words = SplitArguments(2, argv);
  request.state = RequestState::kRefused;
  request.refusal = "the request names neither uptally nor upcredit";
  if (words.empty()) return request;
  std::string program = UpperCase(words[0]);
  if (program != "UPTALLY" && program != "UPCREDIT") return request;
  for (size_t i = 1; i < words.size(); ++i) {
    if (!StaysOnItsDrive(words[i])) {
      request.refusal = "argument " + std::to_string(i) + " reaches outside the board's drives";
      return request;
    }
  }
  request.refusal.clear();
  request.state = RequestState::kRun;
  request.program = program == "UPTALLY" ? "uptally" : "upcredit";
  request.arguments.assign(words.begin() + 1, words.end());
  return request;
}

std::string ResultBatch(int exit_code) {
  return "SET UPEXIT=" + std::to_string(exit_code) + "\r\n";
}
