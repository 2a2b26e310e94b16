// Long runs of both programs stopped at random moments: Ctrl-C, SIGTERM
// and SIGHUP end the run with exit code 255 and the terminal's modes as
// they were; a SIGKILL from outside, however often, loses and doubles no
// credit once a run is let through to the end.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <random>

#include "tests/support/board_runs.h"

using namespace test_support;

namespace {

constexpr const char* kListing = "SFFILES.BBS";
constexpr const char* kCallers = "CALLERS.TMP";
constexpr const char* kCredits = "WORK/UPTALLY.DAT";

struct Stop {
  const char* what;
  std::string keys;
  int signal;
};
const Stop kStops[] = {{"Ctrl-C", "\x03", 0}, {"SIGTERM", "", SIGTERM}, {"SIGHUP", "", SIGHUP}};

// The moments, in ms after the working line shows; seeded so a failure
// can be replayed.
std::vector<int> Moments(unsigned seed, int count, int up_to_ms) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pick(0, up_to_ms);
  std::vector<int> moments;
  for (int i = 0; i < count; ++i) moments.push_back(pick(random));
  return moments;
}

void ExpectModesRestored(const PtyResult& r) {
  EXPECT_EQ(r.after.c_lflag, r.before.c_lflag);
  EXPECT_EQ(r.after.c_iflag, r.before.c_iflag);
  EXPECT_EQ(r.after.c_oflag, r.before.c_oflag);
}

// A converter board whose log holds `records` received files.
std::unique_ptr<ConverterBoard> BigConverterBoard(const std::string& log) {
  auto b = std::make_unique<ConverterBoard>();
  WriteFileBytes(b->Path("LOG.DAT"), log);
  return b;
}

std::string BigLog(int records) {
  std::string log;
  log.reserve(static_cast<size_t>(records) * 256);
  for (int i = 0; i < records; ++i)
    log += ReceivedFile("C:\\RECV\\F" + std::to_string(100000 + i) + ".ZIP", 1000 * i + 7,
                        "Upload number " + std::to_string(i));
  return log;
}

// Whether `text` (digits masked) is a run of whole lines from the start of
// `whole` (digits masked).
void ExpectWholeLinesOf(const std::string& text, const std::string& whole, const char* name) {
  SCOPED_TRACE(name);
  std::string have = DigitsMasked(text), want = DigitsMasked(whole);
  EXPECT_EQ(want.substr(0, have.size()), have) << "not a prefix of a clean run's file";
  EXPECT_EQ(have.substr(have.size() - 2), "\r\n") << "ends inside a line";
}

TEST(Interrupts, ConverterStoppedAnywhereKeepsWholeLinesAndRestoresTheTerminal) {
  const std::string log = BigLog(60000);
  auto clean = BigConverterBoard(log);
  PtyResult reference =
      RunOn(clean->dir.path(), UPTALLY_BIN, kConverterArguments, {}, {});
  ASSERT_EQ(reference.exit_code, 0) << reference.Describe();
  const std::string full_listing = ReadFileBytes(clean->Path(kListing));
  const std::string full_callers = ReadFileBytes(clean->Path(kCallers));

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  int inside = 0;
  std::vector<int> moments = Moments(seed, 3, 400);
  for (const Stop& stop : kStops) {
    for (int moment : moments) {
      SCOPED_TRACE(std::string(stop.what) + " " + std::to_string(moment) + " ms into the pass");
      auto b = BigConverterBoard(log);
      const std::string credits = ReadFileBytes(b->Path(kCredits));
      PtyResult r = RunOn(b->dir.path(), UPTALLY_BIN, kConverterArguments, {},
                                 {{"Working", moment, stop.keys, stop.signal}});
      EXPECT_EQ(r.term_signal, 0) << r.Describe();
      ExpectModesRestored(r);
      std::string offending;
      EXPECT_TRUE(HasOnlyExpectedControls(r.raw, &offending)) << offending;
      const std::string listing = ReadFileBytes(b->Path(kListing));
      if (r.exit_code == 0) continue;  // the run was quicker than the stop
      ASSERT_EQ(r.exit_code, 255) << r.Describe();
      EXPECT_NE(r.screen.Dump().find("^C"), std::string::npos) << r.screen.Dump();
      ExpectWholeLinesOf(listing, full_listing, kListing);
      ExpectWholeLinesOf(ReadFileBytes(b->Path(kCallers)), full_callers, kCallers);
      // The credit is appended after the pass, or not at all.
      if (listing.size() < full_listing.size()) {
        EXPECT_EQ(ReadFileBytes(b->Path(kCredits)), credits);
        ++inside;
      }
    }
  }
  RecordProperty("stops_inside_the_pass", inside);
  EXPECT_GT(inside, 0) << "no stop landed inside the record pass";
}

TEST(Interrupts, UpdaterKilledAnywhereThenRunToTheEndCreditsEachOnce) {
  std::vector<Credit> credits;
  for (int i = 0; i < 20000; ++i)
    credits.push_back({static_cast<int16_t>((i * 11) % 3), static_cast<int16_t>(i % 40),
                       static_cast<int16_t>(i % 4)});
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::vector<int> moments = Moments(seed, 9, 300);
  int stopped_inside = 0;
  for (size_t round = 0; round < 3; ++round) {
    UpdaterBoard b(credits);
    // Three stops in a row on the same board, then a run to the end.
    for (size_t k = 0; k < 3; ++k) {
      int moment = moments[round * 3 + k];
      bool kill = (round + k) % 2 == 0;
      SCOPED_TRACE(std::string(kill ? "SIGKILL" : "SIGHUP") + " at " + std::to_string(moment));
      PtyResult r = RunOn(b.dir.path(), UPCREDIT_BIN, {}, {},
                                 {{"Working", moment, "", kill ? SIGKILL : SIGHUP}});
      if (r.exit_code == 0) break;  // finished before the stop
      if (kill) {
        EXPECT_EQ(r.term_signal, SIGKILL) << r.Describe();
      } else {
        EXPECT_EQ(r.exit_code, 255) << r.Describe();
        ExpectModesRestored(r);
      }
      if (!b.CreditFile().empty()) ++stopped_inside;
    }
    PtyResult last = RunOn(b.dir.path(), UPCREDIT_BIN, {});
    EXPECT_EQ(last.exit_code, 0) << last.Describe();
    EXPECT_EQ(b.Users(), b.UsersAfter(credits.size())) << "a credit was lost or applied twice";
    EXPECT_EQ(b.CreditFile(), "");
  }
  RecordProperty("stops_before_the_end", stopped_inside);
  EXPECT_GT(stopped_inside, 0) << "no stop landed before the end of a run";
}

}  // namespace
