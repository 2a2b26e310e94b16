/* Runs a program and reports what it cost: user and system CPU seconds
 * and peak resident set from wait4, the wall time from start to exit, and
 * with --pty the bytes it sent to a pseudo-terminal that is read as fast
 * as they come.
 *
 *   measure [--pty] PROGRAM ARGS...
 *   prints: user=S sys=S cpu=S wall=S maxrss_kib=N pty_bytes=N exit=N
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static double Seconds(struct timeval tv) { return (double)tv.tv_sec + (double)tv.tv_usec / 1e6; }

int main(int argc, char** argv) {
  int use_pty = argc > 1 && strcmp(argv[1], "--pty") == 0;
  char** command = argv + 1 + use_pty;
  if (!*command) {
    fprintf(stderr, "usage: measure [--pty] PROGRAM ARGS...\n");
    return 2;
  }
  int master = -1;
  char* slave_name = NULL;
  if (use_pty) {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        !(slave_name = ptsname(master))) {
      perror("measure: pty");
      return 2;
    }
    struct winsize size = {25, 80, 0, 0};
    ioctl(master, TIOCSWINSZ, &size);
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0) {
    perror("measure: fork");
    return 2;
  }
  if (pid == 0) {
    if (use_pty) {
      setsid();
      int slave = open(slave_name, O_RDWR);
      if (slave < 0) _exit(127);
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      if (slave > 2) close(slave);
      close(master);
      /* The programs draw nothing for a dumb or unnamed terminal. */
      setenv("TERM", "xterm-256color", 1);
    }
    execvp(command[0], command);
    _exit(127);
  }
  long long pty_bytes = 0;
  if (use_pty) {
    char buffer[65536];
    for (;;) {
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        pty_bytes += n;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break; /* EIO: every slave descriptor is closed */
    }
  }
  int status = 0;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  double user = Seconds(usage.ru_utime), sys = Seconds(usage.ru_stime);
  double wall = (double)(end.tv_sec - start.tv_sec) + (double)(end.tv_nsec - start.tv_nsec) / 1e9;
  printf("user=%.4f sys=%.4f cpu=%.4f wall=%.4f maxrss_kib=%ld pty_bytes=%lld exit=%d\n", user, sys,
         user + sys, wall, usage.ru_maxrss, pty_bytes,
         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
