// Several real runs on one board at the same time, as on a board with many
// nodes and a nightly event: converters on one listing, CALLERS.TMP and
// UPTALLY.DAT; a converter finishing while the updater works; two
// updaters.  Afterwards every line and note is there once and whole, and
// every credit is applied exactly once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/board_runs.h"

using namespace test_support;

namespace {

// A run started without a terminal (a session of its own, so /dev/tty is
// not the test's), stdin, stdout and stderr on /dev/null; `more_env` on top
// of drive C: being `dir` and SFPATH "C:".
pid_t Start(const std::string& dir, const std::vector<std::string>& argv,
            const std::vector<std::string>& more_env = {}) {
  std::vector<std::string> env = {"DOSDRIVE_C=" + dir, "SFPATH=C:", "PATH=/usr/bin:/bin"};
  env.insert(env.end(), more_env.begin(), more_env.end());
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

int Finish(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The exit code of a run that ends within `ms`, else -2 once it and its
// session are killed.
int FinishWithin(pid_t pid, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string FileName(int run, int file) {
  char name[16];
  snprintf(name, sizeof name, "R%dF%04d.ZIP", run, file);
  return name;
}

std::string RunLog(int run, int files) {
  std::string log;
  for (int f = 0; f < files; ++f)
    log += ReceivedFile("C:\\RECV\\" + FileName(run, f), 1000, "Run " + std::to_string(run));
  return log;
}

// What is wrong with `text`, which should hold every expected entry once
// as a whole match of `entry` (group 1 the name) and nothing else.
std::string EntryProblems(const std::string& what, const std::string& text, const std::regex& entry,
                          int runs, int first_files) {
  std::map<std::string, int> seen;
  size_t matched_bytes = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), entry);
       it != std::sregex_iterator(); ++it) {
    ++seen[(*it)[1]];
    matched_bytes += static_cast<size_t>(it->length());
  }
  int lost = 0, doubled = 0;
  for (int r = 0; r < runs; ++r)
    for (int f = 0; f < first_files + r; ++f) {
      int n = seen[FileName(r, f)];
      if (n == 0) ++lost;
      if (n > 1) ++doubled;
    }
  std::string problems;
  if (lost) problems += what + ": " + std::to_string(lost) + " lost; ";
  if (doubled) problems += what + ": " + std::to_string(doubled) + " twice; ";
  if (matched_bytes != text.size())
    problems +=
        what + ": " + std::to_string(text.size() - matched_bytes) + " bytes torn or foreign; ";
  return problems;
}

constexpr int kConverters = 4;
constexpr int kFilesPerRun = 3000;  // the first run's; each next one has one more

// Converters at once.  On every other round the listing and the credit
// file do not exist yet, so two runs may race to create them.
std::string ConvertersAtOnce(bool files_exist) {
  ConverterBoard b(files_exist, files_exist);
  const std::string callers_before = ReadFileBytes(b.Path(kCallers));
  for (int r = 0; r < kConverters; ++r)
    WriteFileBytes(b.Path("LOG" + std::to_string(r) + ".DAT"), RunLog(r, kFilesPerRun + r));
  std::vector<pid_t> pids;
  for (int r = 0; r < kConverters; ++r)
    pids.push_back(Start(b.dir.path(), {UPTALLY_BIN, "C:\\LOG" + std::to_string(r) + ".DAT",
                                        "C:\\SFFILES.BBS", "Y", "Y"}));
  std::string problems;
  for (pid_t pid : pids)
    if (int rc = Finish(pid)) problems += "exit " + std::to_string(rc) + "; ";

  std::string listing = ReadFileBytes(b.Path(kListing));
  if (files_exist) {
    if (listing.compare(0, kOldListingLine.size(), kOldListingLine) != 0)
      problems += "listing: old line gone; ";
    listing.erase(0, kOldListingLine.size());
  }
  static const std::regex listing_line(
      R"((R\dF\d{4}\.ZIP) {5}1,000  \d\d-\d\d-\d\d  Run \d {40}\r\n)");
  problems += EntryProblems("listing", listing, listing_line, kConverters, kFilesPerRun);

  std::string callers = ReadFileBytes(b.Path(kCallers));
  std::string kept = callers_before.substr(0, callers_before.size() - 1);  // the Ctrl-Z cut
  if (callers.compare(0, kept.size(), kept) != 0) problems += "CALLERS.TMP: old line gone; ";
  callers.erase(0, kept.size());
  static const std::regex note(
      R"( {8}Uploaded (R\dF\d{4}\.ZIP) at \d\d:\d\d:\d\d\r\n {10}Run \d {40}\r\n)");
  problems += EntryProblems("CALLERS.TMP", callers, note, kConverters, kFilesPerRun);

  // One credit per run, each with that run's own count, after the earlier one.
  std::string earlier = files_exist ? CreditBytes(5, 10, 1) : "";
  std::vector<std::string> wanted = {earlier};
  for (int r = 0; r < kConverters; ++r) {
    auto count = static_cast<int16_t>(kFilesPerRun + r);
    wanted.push_back(CreditBytes(2, count, count));
  }
  std::string credits = ReadFileBytes(b.Path(kCredits));
  std::vector<std::string> records = {credits.substr(0, earlier.size())};
  for (size_t at = earlier.size(); at < credits.size(); at += 10)
    records.push_back(credits.substr(at, 10));
  std::sort(records.begin() + 1, records.end());
  std::sort(wanted.begin() + 1, wanted.end());
  if (records != wanted)
    problems +=
        "UPTALLY.DAT: " + std::to_string(records.size() - 1) + " credits, not as expected; ";
  return problems;
}

constexpr int kLongCredits = 30000;

std::vector<Credit> ManyCredits() {
  std::vector<Credit> credits;
  for (int i = 0; i < kLongCredits; ++i) credits.push_back({static_cast<int16_t>(i % 3), 1, 1});
  return credits;
}

// A converter whose credit lands while the updater works through a long
// credit file; a final updater run then applies whatever is left.
std::string ConverterDuringUpdater() {
  UpdaterBoard b(ManyCredits());
  WriteFileBytes(b.Path(kLog), RunLog(0, 2));
  WriteFileBytes(b.Path(kCallers), "");
  WriteFileBytes(b.Path(kWhosOn), WhosOnFile(1));
  pid_t updater = Start(b.dir.path(), {UPCREDIT_BIN});
  Pause(100);
  pid_t converter = Start(b.dir.path(), {UPTALLY_BIN, "C:\\LOG.DAT", "C:\\SFFILES.BBS", "Y", "Y"});
  std::string problems;
  if (int rc = Finish(converter)) problems += "converter exit " + std::to_string(rc) + "; ";
  if (int rc = Finish(updater)) problems += "updater exit " + std::to_string(rc) + "; ";
  if (int rc = Finish(Start(b.dir.path(), {UPCREDIT_BIN})))
    problems += "final updater exit " + std::to_string(rc) + "; ";

  std::vector<Credit> all = b.credits;
  all.push_back({1, 2, 2});
  if (TotalsOfAll(b.Users()) != CreditedTotals(b.users, all)) problems += "totals wrong; ";
  if (!b.CreditFile().empty()) problems += "credits left; ";
  return problems;
}

// Two updaters a moment apart: the second finds the credits applied.
std::string TwoUpdaters() {
  UpdaterBoard b(ManyCredits());
  pid_t first = Start(b.dir.path(), {UPCREDIT_BIN});
  Pause(100);
  pid_t second = Start(b.dir.path(), {UPCREDIT_BIN});
  std::string problems;
  if (int rc = Finish(first)) problems += "first exit " + std::to_string(rc) + "; ";
  if (int rc = Finish(second)) problems += "second exit " + std::to_string(rc) + "; ";
  if (b.Users() != b.UsersAfter(b.credits.size())) problems += "totals wrong; ";
  if (!b.CreditFile().empty()) problems += "credits left; ";
  return problems;
}

// The lines of `text`, in order of their bytes, the clock masked: what a
// file holds whichever of two runs wrote first.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string masked = WithoutClock(text);
  for (size_t at = 0; at < masked.size();) {
    size_t end = masked.find('\n', at);
    end = end == std::string::npos ? masked.size() : end + 1;
    lines.push_back(masked.substr(at, end - at));
    at = end;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Crossed roles: run A (home X, drive C:) writes its listing into Y's
// CALLERS.TMP (drive D:) while run B (home Y) writes its listing into X's.
// With `slow_log`, each run's open of the log is held up 300 ms, so both
// have opened their own CALLERS.TMP before they open the other's: locked
// at opening, one after the other, that deadlocked every time (8 of 8;
// 6 of 40 without the hold-up).  Each run must end by itself within 10 s,
// and every line and note must be there once.
std::string CrossedRoles(bool slow_log) {
  ConverterBoard x, y;
  std::vector<std::string> prefix;
  if (slow_log)
    prefix = {"strace", "-f",           "-o", "/dev/null",
              "-e",     "trace=openat", "-e", "inject=openat:delay_enter=300000:when=1",
              "-P",     x.Path(kLog),   "-P", y.Path(kLog),
              "--"};
  auto start = [&](const ConverterBoard& home, const ConverterBoard& other) {
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {UPTALLY_BIN, "C:\\LOG.DAT", "D:\\CALLERS.TMP", "Y", "Y"});
    std::vector<std::string> env = {"DOSDRIVE_D=" + other.dir.path()};
    if (slow_log) {
      argv[0] = "/usr/bin/strace";
      // The leak checker cannot work under ptrace and fails the run at exit.
      env.push_back("ASAN_OPTIONS=detect_leaks=0");
    }
    return Start(home.dir.path(), argv, env);
  };
  pid_t a = start(x, y), b = start(y, x);
  std::string problems;
  for (pid_t pid : {a, b}) {
    int rc = FinishWithin(pid, 10000);
    if (rc == -2)
      problems += "stuck; ";
    else if (rc != 0)
      problems += "exit " + std::to_string(rc) + "; ";
  }
  if (!problems.empty()) return problems;
  // The same two runs one after the other, for what the files must hold.
  ConverterBoard x1, y1;
  for (auto [home, other] : {std::pair{&x1, &y1}, std::pair{&y1, &x1}})
    if (int rc = Finish(Start(home->dir.path(),
                              {UPTALLY_BIN, "C:\\LOG.DAT", "D:\\CALLERS.TMP", "Y", "Y"},
                              {"DOSDRIVE_D=" + other->dir.path()})))
      return "reference run: exit " + std::to_string(rc);
  for (auto [after, want] : {std::pair{&x, &x1}, std::pair{&y, &y1}})
    if (SortedLines(ReadFileBytes(after->Path(kCallers))) !=
        SortedLines(ReadFileBytes(want->Path(kCallers))))
      problems += "CALLERS.TMP not as the runs one after the other leave it; ";
  return problems;
}

// Each round is about one start-up wait long.  Before the runs took locks
// every round of every kind lost or doubled data (18 of 18 tried).
constexpr int kRounds = 4;

// Runs `round` kRounds times; every round that went wrong, with what.
template <typename Round>
std::string Rounds(Round round) {
  std::string failed;
  for (int i = 0; i < kRounds; ++i)
    if (std::string problems = round(i); !problems.empty())
      failed += "round " + std::to_string(i) + ": " + problems + "\n";
  return failed;
}

TEST(ConcurrentRuns, ConvertersOnOneBoard) {
  EXPECT_EQ(Rounds([](int i) { return ConvertersAtOnce(i % 2 == 0); }), "");
}

TEST(ConcurrentRuns, ConverterWhileTheUpdaterWorks) {
  EXPECT_EQ(Rounds([](int) { return ConverterDuringUpdater(); }), "");
}

TEST(ConcurrentRuns, CrossedRolesEndByThemselves) {
  EXPECT_EQ(Rounds([](int i) { return CrossedRoles(i % 2 == 0 && HaveStrace()); }), "");
}

TEST(ConcurrentRuns, TwoUpdatersAMomentApart) {
  EXPECT_EQ(Rounds([](int) { return TwoUpdaters(); }), "");
}

}  // namespace
