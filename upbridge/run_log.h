// The bridge's log on stderr: each entry stamped with the local time and
// written whole, so that the entries of several runs (separate processes
// sharing the log) never mix.
//
// How the bridge meets a failure: no call stops it.  A call returns what
// became of it, an errno (0 when all was done) or a small result holding
// the errno and the step or file that failed, never a sentence; the
// caller that knows what the failure means for the board words it here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

// A log line longer than this is cut: each line then fits one write.
constexpr size_t kMaxLogLineBytes = 1024;

// Writes "<YYYY-MM-DD HH:MM:SS> <text>" and a line end; `text` may hold
// more lines, which are indented under the first.  An entry up to
// PIPE_BUF bytes goes in one write; a longer one in writes of whole lines.
void LogLine(std::string_view text);

// `bytes` made safe for a log: control characters but tab shown as '?',
// CR dropped.
std::string LogSafe(std::string_view bytes);

// How a log line about node `node` starts: "node <node>: ".
std::string NodeTag(int node);

// A condition that lasts a while (a full disk, starts failing) logged
// once when it begins and once when it is over, not at every try.
class Spell {
 public:
  // True the first time after the start or the last End(): log it then.
  bool Begin() { return !std::exchange(on_, true); }
  // True when a spell was on: log that it is over.
  bool End() { return std::exchange(on_, false); }

 private:
  bool on_ = false;
};
