// A program started for a run, and how its end becomes an answer.  All
// the child needs is built before the fork; the child itself only sets
// up its descriptors, signals and directory and execs.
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

struct ChildProcess {
  pid_t pid = -1;
  int output_fd = -1;  // its stdout and stderr together; the caller closes it
  int error = 0;       // errno when it did not start (fork, chdir or exec failed)
  std::string failed;  // which of them failed

  // Starts `exec` in a session of its own (no controlling terminal), stdin
  // from /dev/null, killed when the process that started it dies, every
  // signal at its default and none blocked.
  static ChildProcess Start(const ExecSpec& exec);
};

// What the batch is told of a program that ended with `wait_status`: its
// exit code, or 203 and the signal's name when a signal ended it.
struct RunEnd {
  int code = 0;
  std::string note;  // for the log; empty after a plain exit
};
RunEnd RunEndOf(int wait_status);
