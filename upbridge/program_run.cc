#include "upbridge/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/io.h"
#include "upbridge/run_log.h"

namespace {

constexpr size_t kMaxReport = 16384;

struct Outcome {
  int code = 0;
  std::string report;
};

// In the new process, before exec: a session of its own (no controlling
// terminal), gone at once if the bridge died before it got here, stdin
// from /dev/null, stdout and stderr into the report pipe.
[[noreturn]] void ExecProgram(const BridgeSettings& settings, const std::string& path,
                              const Request& request, pid_t parent, int report_fd, int status_fd) {
  setsid();
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0 && null_fd != STDIN_FILENO) {
    dup2(null_fd, STDIN_FILENO);
    close(null_fd);
  }
  dup2(report_fd, STDOUT_FILENO);
  dup2(report_fd, STDERR_FILENO);
  if (report_fd > STDERR_FILENO) close(report_fd);
  // The program starts with every signal at its default and none blocked.
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  int err = 0;
  if (chdir(settings.home_dir.c_str()) != 0) {
    err = errno;
  } else {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const std::string& argument : request.arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& entry : settings.program_environment)
      envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    execve(path.c_str(), argv.data(), envp.data());
    err = errno;
  }
  // Lost, the parent sees an exit code 127 without a reason.
  WriteAll(status_fd, &err, sizeof err);
  _exit(127);
}

Outcome RunProgram(const BridgeSettings& settings, const Request& request) {
  std::string path = settings.programs_dir + "/" + request.program;
  int report[2], status[2];
  if (pipe2(report, O_CLOEXEC) != 0)
    return {kExitNotStarted, std::string("pipe: ") + strerror(errno)};
  if (pipe2(status, O_CLOEXEC) != 0) {
    close(report[0]);
    close(report[1]);
    return {kExitNotStarted, std::string("pipe: ") + strerror(errno)};
  }
  pid_t self = getpid();
  pid_t child = fork();
  if (child == 0) ExecProgram(settings, path, request, self, report[1], status[1]);
  close(report[1]);
  close(status[1]);
  if (child < 0) {
    int err = errno;
    close(report[0]);
    close(status[0]);
    return {kExitNotStarted, std::string("fork: ") + strerror(err)};
  }

  Outcome outcome;
  int exec_error = 0;
  ssize_t got;
  do got = read(status[0], &exec_error, sizeof exec_error);
  while (got < 0 && errno == EINTR);
  close(status[0]);
  bool started = got == 0;  // the pipe closed at exec

  char buffer[4096];
  for (;;) {
    ssize_t n = read(report[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (outcome.report.size() < kMaxReport + 1)
      outcome.report.append(buffer, static_cast<size_t>(n));
  }
  close(report[0]);

  int wait_status = 0;
  while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (!started) {
    outcome.code = kExitNotStarted;
    outcome.report = "cannot start " + path + ": " +
                     (got == sizeof exec_error ? strerror(exec_error) : "it ended before it ran");
  } else if (WIFEXITED(wait_status)) {
    outcome.code = WEXITSTATUS(wait_status);
  } else {
    outcome.code = kExitKilled;
    std::string signal_name = WIFSIGNALED(wait_status) ? strsignal(WTERMSIG(wait_status)) : "?";
    if (!outcome.report.empty() && outcome.report.back() != '\n') outcome.report += '\n';
    outcome.report += "[ended by signal: " + signal_name + "]";
  }
  return outcome;
}

std::string Join(const Request& request) {
  std::string text = request.program;
  for (const std::string& argument : request.arguments) text += " " + argument;
  return text;
}

}  // namespace

bool WriteResult(const std::string& work_dir, int node, int exit_code, std::string* error) {
  std::string final_name = work_dir + "/" + NodeFileName(node, FileKind::kResult);
  std::string temporary = work_dir + "/UPBR" + std::to_string(node) + ".TMP";
  std::string bytes = ResultBatch(exit_code);
  int fd = OpenRegularFile(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW);
  IoResult written = fd >= 0 ? WriteAll(fd, bytes.data(), bytes.size()) : IoResult{0, errno};
  bool ok = written.error == 0;
  int err = written.error;
  if (fd >= 0 && close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(temporary.c_str(), final_name.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    *error = "cannot write " + final_name + ": " + strerror(err);
    unlink(temporary.c_str());
  }
  return ok;
}

int SuperviseRun(const BridgeSettings& settings, int node, const Request& request) {
  std::string who = "node " + std::to_string(node) + ": ";
  Outcome outcome;
  if (request.state == RequestState::kRun) {
    LogLine(who + "start " + LogSafe(Join(request)));
    outcome = RunProgram(settings, request);
  } else {
    std::string line = LogSafe(request.line, 200);
    outcome = {kExitRefused,
               "refused: " + request.refusal + ": " + (line.empty() ? "(an empty line)" : line)};
  }
  std::string error;
  bool answered = WriteResult(settings.work_dir, node, outcome.code, &error);
  unlink((settings.work_dir + "/" + NodeFileName(node, FileKind::kClaimed)).c_str());
  std::string entry = who +
                      (request.state == RequestState::kRun ? LogSafe(Join(request)) + ": " : "") +
                      "exit " + std::to_string(outcome.code);
  std::string report = LogSafe(outcome.report, kMaxReport);
  while (!report.empty() && report.back() == '\n') report.pop_back();
  if (!report.empty()) entry += "\n" + report;
  if (!answered) entry += "\n" + error + " (the batch gets no answer)";
  LogLine(entry);
  return outcome.code;
}
