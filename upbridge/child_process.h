// A program started in a process of its own, its output read through a
// pipe.  All the child needs is built before the fork; the child itself
// only sets up its descriptors, signals and directory and execs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The program, its arguments and environment, and where it runs, ready
// for execve.  Built in the parent: the child allocates nothing.
class ExecSpec {
 public:
  ExecSpec(std::string path, std::vector<std::string> argv, std::vector<std::string> envp,
           std::string directory);
  ExecSpec(const ExecSpec&) = delete;
  ExecSpec& operator=(const ExecSpec&) = delete;

  const std::string& path() const { return path_; }

 private:
  friend struct ChildProcess;
  std::string path_, directory_;
  std::vector<std::string> argv_, envp_;
  std::vector<char*> argv_pointers_, envp_pointers_;
};

// The step of a start that failed.
enum class StartStep {
  kNone,     // it started
  kDevNull,  // opening /dev/null for its stdin
  kPipe,
  kFork,
  kChdir,  // in the child, into its directory
  kExec,
  kStart,  // the child ended before it could say which
};
// The step's name, for a log line.
const char* StartStepName(StartStep step);

struct ChildProcess {
  pid_t pid = -1;
  int output_fd = -1;  // its stdout and stderr together; the caller closes it
  StartStep failed = StartStep::kNone;
  int error = 0;  // errno of the failed step

  // Starts `exec` in a session of its own (no controlling terminal), stdin
  // from /dev/null, killed when the process that started it dies, every
  // signal at its default and none blocked.
  static ChildProcess Start(const ExecSpec& exec);
};
