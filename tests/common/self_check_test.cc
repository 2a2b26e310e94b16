// The integrity seal, on a copy of this test program (which carries the seal
// note, as every program linked with the common library does): a sealed copy
// checks out, stays intact through every usual way of stripping it, and is
// caught when a loaded byte changes; a file that cannot be read is told apart.
#include "common/self_check.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

using namespace test_support;

namespace {

// The program headers, read with the system's own ELF definitions so that
// the offsets below do not come from the code under test.
std::vector<Elf64_Phdr> ProgramHeaders(const std::string& bytes) {
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof header);
  std::vector<Elf64_Phdr> table(header.e_phnum);
  std::memcpy(table.data(), bytes.data() + header.e_phoff, table.size() * sizeof(Elf64_Phdr));
  return table;
}

// The file offset `into` bytes into the first loaded segment whose flags
// include `flags` and exclude `without`.
size_t LoadedOffset(const std::string& bytes, uint32_t flags, uint32_t without, size_t into) {
  for (const Elf64_Phdr& segment : ProgramHeaders(bytes))
    if (segment.p_type == PT_LOAD && (segment.p_flags & flags) == flags &&
        (segment.p_flags & without) == 0 && segment.p_filesz > into)
      return segment.p_offset + into;
  ADD_FAILURE() << "no such loaded segment";
  return 0;
}

// The first file offset after every loaded segment (symbols, section table).
size_t PastLoadedBytes(const std::string& bytes) {
  size_t end = 0;
  for (const Elf64_Phdr& segment : ProgramHeaders(bytes))
    if (segment.p_type == PT_LOAD) end = std::max<size_t>(end, segment.p_offset + segment.p_filesz);
  return end;
}

// The file offset of the seal's descriptor, found by its name.
size_t SealDescriptor(const std::string& bytes) {
  size_t name = bytes.find(std::string("UPSEAL\0", 7));
  EXPECT_NE(name, std::string::npos);
  return name + 8;
}

class SelfCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFileBytes(unsealed_, ReadFileBytes("/proc/self/exe"));
    WriteFileBytes(program_, ReadFileBytes(unsealed_));
    std::string error;
    ASSERT_TRUE(SealFile(program_, &error)) << error;
    sealed_ = ReadFileBytes(program_);
  }

  // Runs a shell command with IN and OUT standing for the sealed copy and `out`.
  void Shell(const std::string& command, const std::string& out) {
    std::string line = "IN='" + program_ + "' OUT='" + out + "'; " + command;
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
  }

  TempDir dir_;
  const std::string unsealed_ = dir_.File("unsealed");
  const std::string program_ = dir_.File("program");
  std::string sealed_;
};

TEST_F(SelfCheckTest, SealedProgramChecksOutAndSealingAgainChangesNothing) {
  EXPECT_EQ(CheckFileSeal(program_), SealCheck::kIntact);
  EXPECT_EQ(CheckFileSeal(unsealed_), SealCheck::kDamaged) << "never sealed";
  // Only the descriptor changes, and sealing again writes the same bytes.
  const std::string unsealed = ReadFileBytes(unsealed_);
  ASSERT_EQ(unsealed.size(), sealed_.size());
  size_t descriptor = SealDescriptor(sealed_);
  for (size_t i = 0; i < sealed_.size(); ++i) {
    if (unsealed[i] != sealed_[i]) {
      EXPECT_TRUE(i >= descriptor && i < descriptor + 8) << i;
    }
  }
  std::string error;
  ASSERT_TRUE(SealFile(program_, &error)) << error;
  EXPECT_TRUE(ReadFileBytes(program_) == sealed_);
}

TEST_F(SelfCheckTest, StrippedCopiesStillCheckOut) {
  const struct {
    const char* how;
    const char* command;
  } kStrips[] = {
      {"strip", "strip -o \"$OUT\" \"$IN\""},
      {"strip --strip-unneeded", "strip --strip-unneeded -o \"$OUT\" \"$IN\""},
      {"objcopy --strip-debug", "objcopy --strip-debug \"$IN\" \"$OUT\""},
      {"as Debian's package helper strips",
       "strip --remove-section=.comment --remove-section=.note --strip-unneeded "
       "-o \"$OUT\" \"$IN\""},
      {"stripped, then a debug link added",
       "strip -o \"$OUT.tmp\" \"$IN\" && objcopy --add-gnu-debuglink=\"$IN\" \"$OUT.tmp\" "
       "\"$OUT\""},
  };
  for (const auto& strip : kStrips) {
    SCOPED_TRACE(strip.how);
    const std::string out = dir_.File("stripped");
    Shell(strip.command, out);
    EXPECT_LT(ReadFileBytes(out).size(), sealed_.size()) << "nothing was stripped";
    EXPECT_EQ(CheckFileSeal(out), SealCheck::kIntact);
  }
}

TEST_F(SelfCheckTest, ChangedLoadedBytesAreCaughtAndOthersAreNot) {
  const struct {
    const char* what;
    std::function<size_t(const std::string&)> offset;
    SealCheck expected;
  } kChanges[] = {
      {"a byte of code", [](const std::string& b) { return LoadedOffset(b, PF_X, 0, 300); },
       SealCheck::kDamaged},
      {"a byte of read-only data",
       [](const std::string& b) { return LoadedOffset(b, PF_R, PF_X | PF_W, 700); },
       SealCheck::kDamaged},
      {"a byte of initialised data",
       [](const std::string& b) { return LoadedOffset(b, PF_W, 0, 8); }, SealCheck::kDamaged},
      {"the entry point", [](const std::string&) { return size_t{24}; }, SealCheck::kDamaged},
      {"the seal's checksum", SealDescriptor, SealCheck::kDamaged},
      {"the seal's mark", [](const std::string& b) { return SealDescriptor(b) + 4; },
       SealCheck::kDamaged},
      {"the section table's offset (strip rewrites it)",
       [](const std::string&) { return size_t{40}; }, SealCheck::kIntact},
      {"the section count (strip rewrites it)", [](const std::string&) { return size_t{60}; },
       SealCheck::kIntact},
      {"a byte after the loaded segments (symbols, debug data)",
       [](const std::string& b) { return PastLoadedBytes(b) + 16; }, SealCheck::kIntact},
  };
  for (const auto& change : kChanges) {
    SCOPED_TRACE(change.what);
    std::string bytes = sealed_;
    size_t at = change.offset(bytes);
    ASSERT_LT(at, bytes.size());
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    WriteFileBytes(program_, bytes);
    EXPECT_EQ(CheckFileSeal(program_), change.expected);
  }
}

TEST_F(SelfCheckTest, FilesThatAreNoSealedProgram) {
  const std::string cut = dir_.File("cut");
  WriteFileBytes(cut, sealed_.substr(0, LoadedOffset(sealed_, PF_X, 0, 100)));
  EXPECT_EQ(CheckFileSeal(cut), SealCheck::kDamaged) << "cut short inside a loaded segment";

  const std::string text = dir_.File("text");
  WriteFileBytes(text, std::string(5000, 'x'));
  EXPECT_EQ(CheckFileSeal(text), SealCheck::kDamaged);
  std::string error;
  EXPECT_FALSE(SealFile(text, &error));
  EXPECT_NE(error.find("not a 64-bit little-endian ELF program"), std::string::npos) << error;

  const std::string other = dir_.File("other");
  WriteFileBytes(other, ReadFileBytes("/bin/true"));
  EXPECT_EQ(CheckFileSeal(other), SealCheck::kDamaged) << "a program without the seal note";
  EXPECT_FALSE(SealFile(other, &error));
  EXPECT_NE(error.find("has no seal note"), std::string::npos) << error;

  EXPECT_EQ(CheckFileSeal(dir_.File("missing")), SealCheck::kUnreadable);
  EXPECT_FALSE(SealFile(dir_.File("missing"), &error));
}

TEST(Crc32Test, MatchesTheStandardCheckValue) {
  const std::string text = "123456789";
  EXPECT_EQ(Crc32(0, reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0xCBF43926u);
}

// Eight bytes at a time gives what one at a time gives, at every length
// and when a run is taken in two pieces at any point.
TEST(Crc32Test, AgreesWithTheByteAtATimeSumAtEveryLengthAndSplit) {
  auto byte_at_a_time = [](uint32_t crc, const uint8_t* data, size_t size) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
      crc ^= data[i];
      for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
  };
  std::vector<uint8_t> bytes(300);
  uint32_t seed = 12345;
  for (uint8_t& byte : bytes)
    byte = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  for (size_t size = 0; size <= bytes.size(); ++size)
    ASSERT_EQ(Crc32(0, bytes.data(), size), byte_at_a_time(0, bytes.data(), size)) << size;
  const uint32_t whole = byte_at_a_time(0, bytes.data(), bytes.size());
  for (size_t split = 0; split <= 40; ++split)
    EXPECT_EQ(Crc32(Crc32(0, bytes.data(), split), bytes.data() + split, bytes.size() - split),
              whole)
        << split;
}

}  // namespace
