// The integrity seal: a sealed file checks out, any changed byte or a
// missing trailer is damage, and a file that cannot be read is told apart.
#include "common/self_check.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_util.h"

using namespace test_support;

namespace {

TEST(SelfCheckTest, SealedFilesCheckOutAndChangesAreCaught) {
  TempDir dir;
  const std::string program = dir.File("program");
  const std::string body(5000, 'x');
  std::string error;

  WriteFileBytes(program, body);
  EXPECT_EQ(CheckFileSeal(program), SealCheck::kDamaged) << "no trailer yet";
  ASSERT_TRUE(SealFile(program, &error)) << error;
  EXPECT_EQ(CheckFileSeal(program), SealCheck::kIntact);
  EXPECT_EQ(ReadFileBytes(program).size(), body.size() + kSealSize);

  // Sealing again renews the trailer rather than adding a second one.
  ASSERT_TRUE(SealFile(program, &error)) << error;
  EXPECT_EQ(ReadFileBytes(program).size(), body.size() + kSealSize);
  EXPECT_EQ(CheckFileSeal(program), SealCheck::kIntact);

  std::string bytes = ReadFileBytes(program);
  bytes[2500] = 'y';
  WriteFileBytes(program, bytes);
  EXPECT_EQ(CheckFileSeal(program), SealCheck::kDamaged) << "one byte changed";

  EXPECT_EQ(CheckFileSeal(dir.File("missing")), SealCheck::kUnreadable);
}

TEST(SelfCheckTest, Crc32MatchesTheStandardCheckValue) {
  const std::string text = "123456789";
  EXPECT_EQ(Crc32(0, reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0xCBF43926u);
}

}  // namespace
