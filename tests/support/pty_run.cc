#include "tests/support/pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/io.h"

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

long MsSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The child's environment: a small fixed base, then the caller's changes.
std::vector<std::string> BuildEnv(const PtyRun& run) {
  std::map<std::string, std::string> env;
  const char* path = std::getenv("PATH");
  const char* home = std::getenv("HOME");
  env["PATH"] = path ? path : "/usr/local/bin:/usr/bin:/bin";
  env["HOME"] = home ? home : "/tmp";
  env["TERM"] = "xterm-256color";
  env["LANG"] = "C.UTF-8";
  for (const std::string& kv : run.env) {
    const size_t eq = kv.find('=');
    if (eq == std::string::npos) continue;
    env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const std::string& name : run.unset_env) env.erase(name);
  // The leak checker cannot work under ptrace and fails the run at exit;
  // a sanitizer build traced by strace does without it.
  if (!run.prefix.empty() && run.prefix[0].size() >= 6 &&
      run.prefix[0].compare(run.prefix[0].size() - 6, 6, "strace") == 0) {
    std::string& asan = env["ASAN_OPTIONS"];
    asan += asan.empty() ? "detect_leaks=0" : ":detect_leaks=0";
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Resolves a bare command name through the child's PATH, as execvp would, so
// the child needs nothing but execve after fork.
std::string ResolveProgram(const std::string& name, const std::vector<std::string>& env) {
  if (name.find('/') != std::string::npos) return name;
  std::string path = "/usr/bin:/bin";
  for (const std::string& kv : env)
    if (kv.rfind("PATH=", 0) == 0) path = kv.substr(5);
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return name;  // execve fails with ENOENT and says so
}

// A cooked terminal as a login shell would have it.
termios CookedTermios(int fd) {
  termios t{};
  tcgetattr(fd, &t);
  t.c_iflag = ICRNL | IXON | BRKINT | IMAXBEL | IUTF8;
  t.c_oflag = OPOST | ONLCR;
  t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB)) | CS8 | CREAD;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  t.c_cc[VINTR] = 0x03;
  t.c_cc[VQUIT] = 0x1C;
  t.c_cc[VERASE] = 0x7F;
  t.c_cc[VKILL] = 0x15;
  t.c_cc[VEOF] = 0x04;
  t.c_cc[VSUSP] = 0x1A;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, B38400);
  cfsetospeed(&t, B38400);
  return t;
}

// Undoes what the test process may have set that exec would pass on:
// ignored signals and the blocked-signal mask.
void ResetSignalsInChild() {
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
}

[[noreturn]] void ChildFail(int report_fd, const char* what) {
  const int e = errno;
  char msg[256];
  int len = snprintf(msg, sizeof msg, "%s: %s", what, strerror(e));
  if (len > 0) WriteAll(report_fd, msg, static_cast<size_t>(len));
  _exit(127);
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what is there without blocking; false on EOF or error.
bool ReadSome(int fd, std::string& into) {
  char buf[8192];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;  // EOF, or EIO on a master whose slave is gone
  }
}

// Blocks SIGPIPE and SIGTTOU in the calling thread while a run lasts.
class BlockSignals {
 public:
  BlockSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    sigaddset(&set, SIGTTOU);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

}  // namespace

PtyResult RunOnPty(const PtyRun& run) {
  BlockSignals block;
  PtyResult res;
  const int rows = run.rows, cols = run.cols;
  auto finish_screen = [&] { res.screen = VtScreen::FromBytes(res.raw, rows, cols); };

  std::vector<std::string> cmd = run.prefix;
  cmd.insert(cmd.end(), run.argv.begin(), run.argv.end());
  if (cmd.empty()) {
    res.error = "nothing to run";
    finish_screen();
    return res;
  }
  const std::vector<std::string> env = BuildEnv(run);
  const std::string program = ResolveProgram(cmd[0], env);
  std::vector<char*> argv_c, envp_c;
  for (const std::string& a : cmd) argv_c.push_back(const_cast<char*>(a.c_str()));
  argv_c.push_back(nullptr);
  for (const std::string& e : env) envp_c.push_back(const_cast<char*>(e.c_str()));
  envp_c.push_back(nullptr);

  int master = -1, slave = -1;
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1}, report[2] = {-1, -1};
  auto cleanup = [&] {
    CloseFd(master);
    CloseFd(slave);
    for (int* p : {out_pipe, err_pipe, report}) {
      CloseFd(p[0]);
      CloseFd(p[1]);
    }
  };
  auto fail = [&](const char* what) {
    res.error = Errno(what);
    cleanup();
    finish_screen();
    return res;
  };

  std::string slave_name;
  if (!run.no_tty) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return fail("posix_openpt");
    if (grantpt(master) != 0 || unlockpt(master) != 0) return fail("grantpt/unlockpt");
    char name[128];
    if (ptsname_r(master, name, sizeof name) != 0) return fail("ptsname_r");
    slave_name = name;
    // The parent holds the slave open too, so the master never reports a
    // hang-up before the child has opened it, no output is lost when the
    // child exits, and the termios can still be read afterwards.
    slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return fail("open pty slave");
    termios t = CookedTermios(slave);
    if (tcsetattr(slave, TCSANOW, &t) != 0) return fail("tcsetattr");
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (ioctl(master, TIOCSWINSZ, &ws) != 0) return fail("TIOCSWINSZ");
    tcgetattr(master, &res.before);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  }
  if (!run.stdout_to_pty || run.no_tty) {
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return fail("pipe");
  }
  if (pipe2(report, O_CLOEXEC) != 0) return fail("pipe");

  const pid_t pid = fork();
  if (pid < 0) return fail("fork");
  if (pid == 0) {
    // Child: only async-signal-safe calls from here to execve.
    ResetSignalsInChild();
    if (setsid() < 0) ChildFail(report[1], "setsid");
    int in_fd;
    if (run.no_tty) {
      in_fd = open("/dev/null", O_RDONLY);
      if (in_fd < 0) ChildFail(report[1], "open /dev/null");
    } else {
      // Opening the slave as a session leader makes it the controlling tty.
      in_fd = open(slave_name.c_str(), O_RDWR);
      if (in_fd < 0) ChildFail(report[1], "open pty slave");
      if (ioctl(in_fd, TIOCSCTTY, 0) != 0) ChildFail(report[1], "TIOCSCTTY");
    }
    if (dup2(in_fd, 0) < 0) ChildFail(report[1], "dup2");
    if (out_pipe[1] >= 0) {
      if (dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0) ChildFail(report[1], "dup2");
    } else {
      if (dup2(in_fd, 1) < 0 || dup2(in_fd, 2) < 0) ChildFail(report[1], "dup2");
    }
    if (in_fd > 2) close(in_fd);
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) ChildFail(report[1], "chdir");
    execve(program.c_str(), argv_c.data(), envp_c.data());
    ChildFail(report[1], "execve");
  }

  CloseFd(out_pipe[1]);
  CloseFd(err_pipe[1]);
  CloseFd(report[1]);
  for (int fd : {out_pipe[0], err_pipe[0]})
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  const Clock::time_point start = Clock::now();
  Clock::time_point last_step = start;
  size_t step = 0, search_from = 0;
  std::string pending;  // keystrokes not yet taken by the pty
  bool exited = false;
  int status = 0;

  auto watched = [&]() -> const std::string& { return run.no_tty ? res.err : res.raw; };
  auto fire_steps = [&] {
    while (step < run.steps.size()) {
      const PtyRun::Step& s = run.steps[step];
      if (MsSince(last_step) < s.after_ms) return;
      size_t matched_to = search_from;
      if (!s.wait_for.empty()) {
        size_t at = watched().find(s.wait_for, search_from);
        if (at == std::string::npos && run.no_tty) at = res.out.find(s.wait_for);
        if (at == std::string::npos) return;
        if (!run.no_tty) matched_to = at + s.wait_for.size();
      }
      if (s.until && !s.until(pid, slave)) return;
      search_from = matched_to;
      res.step_offsets.push_back(res.raw.size());
      res.step_ms.push_back(MsSince(start));
      pending += s.send;
      if (s.signal != 0) kill(pid, s.signal);
      if (s.signal == SIGSTOP) {
        // The step's action runs once the child has stopped (or ended).
        siginfo_t stopped{};
        waitid(P_PID, static_cast<id_t>(pid), &stopped, WSTOPPED | WEXITED | WNOWAIT);
      }
      if (s.action) s.action();
      if (s.hang_up && master >= 0) {
        // What a terminal showed up to the hang-up is kept; the slave the
        // parent holds goes too, so nothing can reopen the line.
        ReadSome(master, res.raw);
        pending.clear();
        CloseFd(master);
        CloseFd(slave);
      }
      last_step = Clock::now();
      ++step;
      res.steps_done = static_cast<int>(step);
    }
  };

  // Waits up to `wait_ms` for output and takes all there is; true if any came.
  auto pump = [&](int wait_ms) {
    const int terminal = run.unread_until_exit && !exited ? -1 : master;
    pollfd fds[3];
    nfds_t nfds = 0;
    for (int fd : {terminal, out_pipe[0], err_pipe[0]})
      if (fd >= 0) fds[nfds++] = pollfd{fd, POLLIN, 0};
    if (poll(fds, nfds, wait_ms) <= 0) return false;
    const size_t before = res.raw.size() + res.out.size() + res.err.size();
    if (terminal >= 0) ReadSome(terminal, res.raw);
    if (out_pipe[0] >= 0 && !ReadSome(out_pipe[0], res.out)) CloseFd(out_pipe[0]);
    if (err_pipe[0] >= 0 && !ReadSome(err_pipe[0], res.err)) CloseFd(err_pipe[0]);
    return res.raw.size() + res.out.size() + res.err.size() != before;
  };

  // Polls the child's output until it exits (seen without reaping it, so its
  // process group id cannot be reused while we may still signal the group).
  while (!exited) {
    fire_steps();
    if (!pending.empty() && master >= 0) {
      const ssize_t n = write(master, pending.data(), pending.size());
      if (n > 0) pending.erase(0, static_cast<size_t>(n));
    }
    pump(5);

    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      exited = true;
      if (step > 0) res.last_step_to_exit_ms = MsSince(last_step);
    } else if (MsSince(start) > run.timeout_ms) {
      res.timed_out = true;
      kill(-pid, SIGKILL);
      exited = true;
    }
  }
  // Anything the child left behind in its group goes too; then collect the
  // last output, allowing a short quiet spell for bytes still in flight.
  kill(-pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  for (Clock::time_point quiet = Clock::now(); MsSince(quiet) < 50;) {
    if (master < 0 && out_pipe[0] < 0 && err_pipe[0] < 0) break;
    if (pump(10)) quiet = Clock::now();
  }

  std::string exec_error;
  ReadSome(report[0], exec_error);
  if (!exec_error.empty()) res.error = exec_error;
  if (master >= 0) tcgetattr(master, &res.after);
  if (WIFEXITED(status)) {
    res.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    res.term_signal = WTERMSIG(status);
  }
  cleanup();
  finish_screen();
  return res;
}

VtScreen PtyResult::ScreenAtStep(size_t i) const {
  const size_t end = i < step_offsets.size() ? step_offsets[i] : raw.size();
  return VtScreen::FromBytes(raw.substr(0, end), screen.Rows(), screen.Cols());
}

std::string PtyResult::Describe() const {
  std::string s = "exit_code=" + std::to_string(exit_code) +
                  " term_signal=" + std::to_string(term_signal) + (timed_out ? " TIMED OUT" : "") +
                  " steps_done=" + std::to_string(steps_done);
  if (!error.empty()) s += "\nharness error: " + error;
  if (!out.empty()) s += "\nstdout: " + Printable(out);
  if (!err.empty()) s += "\nstderr: " + Printable(err);
  s += "\nscreen:\n" + screen.Dump();
  return s;
}

}  // namespace test_support
