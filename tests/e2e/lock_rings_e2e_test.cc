// Runs whose files form a ring: each updater holds its credit file whole
// and wants a record of its user file, and each user file is the next
// run's credit file (arguments given the other way round, a second board's
// file named by mistake).  The ring is formed for certain: a lock the test
// holds and a stopped run keep each run at its wait until the next one
// holds its file, as their "Waiting for" lines show.  However the files
// sort, every run must end by itself, and every credit of the board be
// applied exactly once, a node's converter waiting behind the ring too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/board_runs.h"

using namespace test_support;

namespace {

// A flag that one run's thread raises and another's waits for.
class Latch {
 public:
  void Set() {
    std::lock_guard<std::mutex> hold(mutex_);
    set_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Writes `files` (relative name, bytes) so that they sort in this order,
// as every run orders its locks (one device, so by inode): files are made
// first, then given their names and bytes in the order of their inodes.
void WriteInOrder(const TempDir& dir,
                  const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<std::pair<ino_t, std::string>> made;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = dir.File("WORK/MADE" + std::to_string(i));
    WriteFileBytes(path, "");
    made.push_back({InodeOf(path), path});
  }
  std::sort(made.begin(), made.end());
  for (size_t i = 0; i < files.size(); ++i) {
    WriteFileBytes(made[i].second, files[i].second);  // the file kept, its bytes replaced
    ASSERT_EQ(std::rename(made[i].second.c_str(), dir.File(files[i].first).c_str()), 0);
  }
  for (size_t i = 1; i < files.size(); ++i)
    ASSERT_LT(InodeOf(dir.File(files[i - 1].first)), InodeOf(dir.File(files[i].first)));
}

std::string Waiting(const std::string& dos_name) {
  return "Waiting for " + dos_name + ", in use by another run";
}

constexpr const char* kUsersName = "C:\\WORK\\SFUSERS.DAT";
constexpr const char* kCreditsName = "C:\\WORK\\UPTALLY.DAT";
constexpr const char* kOther = "WORK/OTHER.DAT";
constexpr const char* kOtherName = "C:\\WORK\\OTHER.DAT";

// The board: SFUSERS.DAT with names of six bytes, so a run that takes it
// for a credit file reads user numbers far beyond any file ("User 0" gives
// 0x5506) and stops with run-time error 100 without writing; UPTALLY.DAT
// with four credits; the converter's files for a node's event.
struct RingBoard {
  TempDir dir;
  std::vector<TestUser> users = NumberedUsers(6);
  std::vector<Credit> credits = {{1, 14, 2}, {4, 300, 3}, {1, 5, 1}, {2, 70, 7}};
  std::string users_before = UsersFileOf(users);

  std::string Path(const std::string& name) const { return dir.path() + "/" + name; }
  PtyRun Updater(const std::vector<std::string>& arguments) const {
    return BoardRun(dir.path(), UPCREDIT_BIN, arguments);
  }
};

// What is wrong with the board's two files once every run has ended:
// each credit, and the converter's when `converter_credit`, applied once
// or still waiting in UPTALLY.DAT, and nothing else changed.
std::string BoardProblems(const RingBoard& b, const std::vector<Credit>& converter_credit) {
  const std::string left = ReadFileBytes(b.Path(kCredits));
  std::vector<Credit> applied = b.credits;
  if (!converter_credit.empty() && left.empty())
    applied.insert(applied.end(), converter_credit.begin(), converter_credit.end());
  std::string problems;
  if (!left.empty() && left != CreditFileOf(converter_credit))
    problems += "UPTALLY.DAT holds " + std::to_string(left.size()) + " bytes; ";
  if (ReadFileBytes(b.Path(kUsers)) != WithTotals(b.users_before, CreditedTotals(b.users, applied)))
    problems += "SFUSERS.DAT does not hold each credit once; ";
  return problems;
}

void ExpectFinished(const PtyResult& r) {
  EXPECT_FALSE(r.timed_out) << "the run waited for ever\n" << r.Describe();
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_EQ(r.screen.Row(11), "Finished Updating SFUSERS.DAT") << r.screen.Dump();
}

// A run that took a credit file for its user file: it reads a user record
// past the end of that file, and ends there.
void ExpectStoppedOnItsUserRecord(const PtyResult& r) {
  EXPECT_FALSE(r.timed_out) << "the run waited for ever\n" << r.Describe();
  ExpectRuntimeError(r, "Runtime error 100 at 0006:0004.");
}

class TwoWayRing : public ::testing::TestWithParam<bool> {};

// The nightly upcredit beside `upcredit SFUSERS.DAT UPTALLY.DAT`.  The
// swapped run holds SFUSERS.DAT (or, if it gives way, nothing) and waits
// for a record of UPTALLY.DAT, which the test holds as a converter would;
// stopped there, the lock goes and the nightly run takes UPTALLY.DAT and
// meets SFUSERS.DAT held; then the swapped run goes on.
TEST_P(TwoWayRing, BothRunsEndAndEachCreditIsAppliedOnce) {
  const bool credits_sort_first = GetParam();
  RingBoard b;
  std::vector<std::pair<std::string, std::string>> files = {{kCredits, CreditFileOf(b.credits)},
                                                            {kUsers, b.users_before}};
  if (!credits_sort_first) std::swap(files[0], files[1]);
  WriteInOrder(b.dir, files);

  HeldLock converter(b.Path(kCredits));
  Latch swapped_stopped, nightly_waits;
  PtyRun swapped = b.Updater({kUsersName, kCreditsName});
  swapped.steps = {{Waiting(kCreditsName), 0, "", SIGSTOP, false, [&] { swapped_stopped.Set(); }},
                   {"", 0, "", 0, false, [&] { nightly_waits.Wait(); }},
                   {"", 0, "", SIGCONT}};
  auto swapped_run = std::async(std::launch::async, [&] { return RunOnPty(swapped); });
  swapped_stopped.Wait();
  converter.Release();

  PtyRun nightly = b.Updater({});
  nightly.steps = {{Waiting(kUsersName), 0, "", 0, false, [&] { nightly_waits.Set(); }}};
  PtyResult nightly_result = RunOnPty(nightly);
  nightly_waits.Set();  // it may have run through without a wait
  PtyResult swapped_result = swapped_run.get();

  ExpectFinished(nightly_result);
  ExpectStoppedOnItsUserRecord(swapped_result);
  EXPECT_EQ(BoardProblems(b, {}), "");
}

INSTANTIATE_TEST_SUITE_P(Orders, TwoWayRing, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& order) {
                           return order.param ? "CreditFileSortsFirst" : "UserFileSortsFirst";
                         });

// X -> Y -> Z -> X: the nightly run (UPTALLY.DAT, SFUSERS.DAT), one given
// (SFUSERS.DAT, OTHER.DAT) and one (OTHER.DAT, UPTALLY.DAT), formed one
// after the other: the third waits for UPTALLY.DAT, which the test holds,
// and is stopped; the second waits for OTHER.DAT behind it; the lock goes
// and the nightly run waits for SFUSERS.DAT behind the second; the third
// goes on.  A node's converter then waits for UPTALLY.DAT.  Every order of
// the three files is tried.
class ThreeWayRing : public ::testing::TestWithParam<int> {};

TEST_P(ThreeWayRing, EveryRunEndsAndEachCreditIsAppliedOnce) {
  RingBoard b;
  ConverterBoard node(true, false);
  for (const char* name : {kLog, kListing, kCallers, kWhosOn})
    WriteFileBytes(b.dir.File(name), ReadFileBytes(node.Path(name)));
  std::vector<std::pair<std::string, std::string>> files = {
      {kCredits, CreditFileOf(b.credits)},
      {kUsers, b.users_before},
      {kOther, CreditFileOf({{0, 9, 1}, {3, 9, 1}})}};
  // The GetParam()-th order of the three, counted in lexical order.
  std::vector<size_t> index = {0, 1, 2};
  for (int i = 0; i < GetParam(); ++i) std::next_permutation(index.begin(), index.end());
  std::vector<std::pair<std::string, std::string>> order;
  for (size_t i : index) order.push_back(files[i]);
  WriteInOrder(b.dir, order);
  const std::string other_before = ReadFileBytes(b.Path(kOther));

  HeldLock held(b.Path(kCredits));
  Latch third_stopped, second_waits, nightly_waits;
  PtyRun third = b.Updater({kOtherName, kCreditsName});
  third.steps = {{Waiting(kCreditsName), 0, "", SIGSTOP, false, [&] { third_stopped.Set(); }},
                 {"", 0, "", 0, false, [&] { nightly_waits.Wait(); }},
                 {"", 0, "", SIGCONT}};
  auto third_run = std::async(std::launch::async, [&] { return RunOnPty(third); });
  third_stopped.Wait();

  PtyRun second = b.Updater({kUsersName, kOtherName});
  second.steps = {{Waiting(kOtherName), 0, "", 0, false, [&] { second_waits.Set(); }}};
  auto second_run = std::async(std::launch::async, [&] {
    PtyResult r = RunOnPty(second);
    second_waits.Set();
    return r;
  });
  second_waits.Wait();
  held.Release();

  PtyRun nightly = b.Updater({});
  nightly.steps = {{Waiting(kUsersName), 0, "", 0, false, [&] { nightly_waits.Set(); }}};
  auto nightly_run = std::async(std::launch::async, [&] {
    PtyResult r = RunOnPty(nightly);
    nightly_waits.Set();
    return r;
  });
  nightly_waits.Wait();
  PtyResult converter = RunOnPty(BoardRun(b.dir.path(), UPTALLY_BIN, kConverterArguments));

  PtyResult nightly_result = nightly_run.get();
  PtyResult second_result = second_run.get(), third_result = third_run.get();
  ExpectFinished(nightly_result);
  ExpectStoppedOnItsUserRecord(second_result);
  ExpectStoppedOnItsUserRecord(third_result);
  EXPECT_FALSE(converter.timed_out) << "the converter waited for ever\n" << converter.Describe();
  EXPECT_EQ(converter.exit_code, 0) << converter.Describe();
  // The converter's credit: user 2, four files received, 12 + 2 + 4 + 1000 Kb.
  EXPECT_EQ(BoardProblems(b, {{2, 1018, 4}}), "");
  EXPECT_EQ(ReadFileBytes(b.Path(kOther)), other_before);
}

INSTANTIATE_TEST_SUITE_P(Orders, ThreeWayRing, ::testing::Range(0, 6));

}  // namespace
