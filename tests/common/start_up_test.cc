// The start of a run: a program file that fails its integrity check is
// refused before anything is opened.
#include "common/start_up.h"

#include <gtest/gtest.h>

#include "tests/support/test_util.h"

using namespace test_support;

namespace {

constexpr uint8_t kNormal = MakeAttribute(kLightGrey, kBlack);

using StartUpTest = RunEndThrowsTest;

TEST_F(StartUpTest, AnUnsealedProgramFileIsRefusedAtStartUp) {
  // This test program carries no seal, so it counts as altered.
  Screen screen(kNormal);
  EXPECT_EQ(ExitCodeOf([&] { CheckProgramAndPaintBanner(screen, kUptallyFrame); }), 1);
  EXPECT_EQ(screen.RowText(12), "Program file damaged or altered!");
  EXPECT_EQ(screen.RowText(13), "Halting!!!");
  EXPECT_EQ(screen.BellCount(), 1);
  EXPECT_EQ(screen.At(1, 12).attr, MakeAttribute(kWhite, kBlack));
}

}  // namespace
