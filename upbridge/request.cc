/*
 * Turns the bytes of a request file into a Request that says run, refuse or not whole yet.
 * ReadRequestFile hands its bytes to ParseRequest, which looks for the line end first, then the
 * length, the words, the program's name and last the arguments, stopping at the first check that
 * fails. The state tells the caller whether reading the file again later can help.
 */
#include "upbridge/request.h"

#include "common/arguments.h"
#include "common/dos_path.h"
#include "common/io.h"
#include "common/text_value.h"

bool StaysOnItsDrive(std::string_view name) {
  // A drive's root is its own; a bare leading separator is the host's.
  if (DriveOf(name))
    name.remove_prefix(2);
  else if (!name.empty() && (name[0] == '\\' || name[0] == '/'))
    return false;
  // Whole components are compared: C:\SF\..\X is refused, A..B is not.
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
    request.line = std::string(bytes.substr(0, kMaxRequestBytes));
    // 1025 bytes may still be a longest line and its CR, waiting for the LF; 1026 without one
    // cannot be.
    if (bytes.size() > kMaxRequestBytes + 1) {
      request.state = RequestState::kRefused;
      request.refusal = "no line end in the first " + std::to_string(kMaxRequestBytes) + " bytes";
    } else {
      request.refusal = bytes.empty() ? "an empty file" : "no line end";
    }
    return request;
  }
  std::string_view line = bytes.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  request.line = std::string(line.substr(0, kMaxRequestBytes));
  if (line.size() > kMaxRequestBytes) {
    request.state = RequestState::kRefused;
    request.refusal = "the line is longer than " + std::to_string(kMaxRequestBytes) + " bytes";
    return request;
  }
  if (line.find('\0') != std::string_view::npos) {
    request.refusal = "the line's words are not there (NUL bytes)";
    return request;
  }
  std::vector<std::string> words = SplitCommandTail(line);
  if (words.empty()) {
    request.refusal = "an empty line";
    return request;
  }
  // Refused until the checks below pass, so their early returns need to set no state.
  request.state = RequestState::kRefused;
  request.refusal = "the request names neither uptally nor upcredit";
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

Request ReadRequestFile(int fd) {
  std::string bytes(kRequestReadBytes, '\0');
  // Cut to what was read, or the zeros left over would pass for NUL bytes in the request.
  bytes.resize(ReadAllAt(fd, bytes.data(), bytes.size(), 0).done);
  return ParseRequest(bytes);
}
