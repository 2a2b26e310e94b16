/*
 * Starts a program in a forked process and learns, before returning, whether its exec failed. One
 * pipe carries the program's output to the caller; a second carries only the child's failure
 * report. The child works from the strings and pointer arrays of an ExecSpec built before the
 * fork.
 */
#include "upbridge/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "common/io.h"

namespace {

// What a child whose exec failed writes into the status pipe.
struct ExecFailure {
  int error;
  StartStep step;
};

// The pointers lead into the strings' own buffers, so they hold only while the vector and its
// strings stay unchanged. The closing null is what execve stops at.
std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

void ClosePair(int fds[2]) {
  close(fds[0]);
  close(fds[1]);
}

}  // namespace

const char* StartStepName(StartStep step) {
  // In the order of StartStep.
  static constexpr const char* kNames[] = {"",      "/dev/null", "pipe", "fork",
                                           "chdir", "exec",      "start"};
  return kNames[static_cast<size_t>(step)];
}

// argv_ and envp_ are declared before the pointer arrays, so they are in place when PointersTo
// reads them.
ExecSpec::ExecSpec(std::string path, std::vector<std::string> argv, std::vector<std::string> envp,
                   std::string directory)
    : path_(std::move(path)),
      directory_(std::move(directory)),
      argv_(std::move(argv)),
      envp_(std::move(envp)),
      argv_pointers_(PointersTo(argv_)),
      envp_pointers_(PointersTo(envp_)) {}

ChildProcess ChildProcess::Start(const ExecSpec& exec) {
  ChildProcess child;
  int output[2], status[2];
  int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0 || pipe2(output, O_CLOEXEC) != 0) {
    child.error = errno;
    child.failed = null_fd < 0 ? StartStep::kDevNull : StartStep::kPipe;
    if (null_fd >= 0) close(null_fd);
    return child;
  }
  if (pipe2(status, O_CLOEXEC) != 0) {
    child.error = errno;
    child.failed = StartStep::kPipe;
    ClosePair(output);
    close(null_fd);
    return child;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // The death signal covers only a parent that dies after this call, so the parent's pid is
    // compared next.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent is gone already
    dup2(null_fd, STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    dup2(output[1], STDERR_FILENO);
    struct sigaction by_default = {};
    by_default.sa_handler = SIG_DFL;
    // An exec keeps ignored signals ignored and the mask as it was, so both are reset before it.
    for (int sig = 1; sig < NSIG; ++sig)
      if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &by_default, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ExecFailure failure = {0, StartStep::kChdir};
    if (chdir(exec.directory_.c_str()) == 0) {
      execve(exec.path_.c_str(), exec.argv_pointers_.data(), exec.envp_pointers_.data());
      failure.step = StartStep::kExec;
    }
    failure.error = errno;
    // Lost, the parent sees an exit code 127 without a reason.
    WriteAll(status[1], &failure, sizeof failure);
    _exit(127);
  }
  // Saved at once, because the closes below may overwrite errno.
  int fork_error = errno;
  close(null_fd);
  // While the parent held these write ends, neither pipe could reach its end and the status read
  // below would block.
  close(output[1]);
  close(status[1]);
  if (pid < 0) {
    close(output[0]);
    close(status[0]);
    child.error = fork_error;
    child.failed = StartStep::kFork;
    return child;
  }
  ExecFailure failure = {0, StartStep::kStart};
  ssize_t got = Uninterrupted([&] { return read(status[0], &failure, sizeof failure); });
  close(status[0]);
  if (got == 0) {  // the pipe closed at the exec
    child.pid = pid;
    child.output_fd = output[0];
    return child;
  }
  close(output[0]);
  // A child that failed is reaped here, since the caller gets no pid to wait for.
  Uninterrupted([&] { return waitpid(pid, nullptr, 0); });
  bool told = got == sizeof failure;
  child.error = told ? failure.error : ECHILD;
  child.failed = told ? failure.step : StartStep::kStart;
  return child;
}
