// Fuzz target: credit file and user file bytes through the updater's
// crediting loop.  The first two input bytes give the credit file's
// length; the rest after it is the user file.  Whatever the files hold,
// only the two totals of a user record change, the credit records keep
// their user, kilobytes and files, a second pass applies nothing again,
// and credits with no mark yet (zeros) are each added exactly once.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/coding.h"
#include "common/run_end.h"
#include "common/screen.h"
#include "fuzz/fuzz_files.h"
#include "upcredit/updater_run.h"
#include "upcredit/user_credit.h"
#include "upcredit/user_record.h"

namespace {

// Runs the loop over the two files as they are; the exit code, or -1 when
// the loop returned.
int CreditPass(const std::string& credits, const std::string& users) {
  Screen screen;
  UpdaterRun run(screen, {});
  FUZZ_CHECK(run.CreditFile.Open(credits));
  FUZZ_CHECK(run.UsersFile.Open(users));
  run.CreditCount = run.CreditFile.RecordCount();
  run.CreditIndex = 0;
  if (run.CreditCount == 0) return -1;
  try {
    CreditAllUsers(run);
  } catch (const RunEnded& ended) {
    return ended.exit_code;
  }
  return -1;
}

bool IsTotalsByte(size_t offset) {
  size_t in_record = offset % kUserRecordSize;
  return (in_record >= kFilesUploadedOffset && in_record < kFilesUploadedOffset + 4) ||
         (in_record >= kKbUploadedOffset && in_record < kKbUploadedOffset + 4);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ThrowOnRunEndForTesting(true);
  if (size < 2) return 0;
  size_t credit_size = std::min<size_t>(DecodeFixed16(data), size - 2);
  const uint8_t* credit_bytes = data + 2;
  const uint8_t* user_bytes = credit_bytes + credit_size;
  size_t user_size = size - 2 - credit_size;
  const std::string credits = FuzzFile("UPTALLY.DAT"), users = FuzzFile("SFUSERS.DAT");
  WriteWhole(credits, credit_bytes, credit_size);
  WriteWhole(users, user_bytes, user_size);

  int ended = CreditPass(credits, users);
  const std::string credits_after = ReadWhole(credits), users_after = ReadWhole(users);
  FUZZ_CHECK(credits_after.size() == credit_size);
  FUZZ_CHECK(users_after.size() == user_size);
  for (size_t at = 0; at + kCreditRecordSize <= credit_size; at += kCreditRecordSize)
    FUZZ_CHECK(std::memcmp(credits_after.data() + at, credit_bytes + at, 6) == 0);
  for (size_t i = 0; i < user_size; ++i)
    if (!IsTotalsByte(i)) FUZZ_CHECK(static_cast<uint8_t>(users_after[i]) == user_bytes[i]);
  if (ended != -1) return 0;

  // Every credit is applied and marked: a second pass changes no user.
  FUZZ_CHECK(CreditPass(credits, users) == -1);
  FUZZ_CHECK(ReadWhole(users) == users_after);

  // Credits with no mark of the updater's are each added once.
  std::vector<uint32_t> kb(user_size / kUserRecordSize), files(user_size / kUserRecordSize);
  for (size_t u = 0; u < kb.size(); ++u) {
    files[u] = DecodeFixed32(user_bytes + u * kUserRecordSize + kFilesUploadedOffset);
    kb[u] = DecodeFixed32(user_bytes + u * kUserRecordSize + kKbUploadedOffset);
  }
  for (size_t at = 0; at + kCreditRecordSize <= credit_size; at += kCreditRecordSize) {
    const uint8_t* credit = credit_bytes + at;
    if (std::memcmp(credit + 6, kFreshMark.data(), 4) != 0) return 0;
    size_t user = static_cast<uint16_t>(DecodeFixed16(credit));
    FUZZ_CHECK(user < kb.size());
    kb[user] += static_cast<uint32_t>(
        static_cast<int32_t>(static_cast<int16_t>(DecodeFixed16(credit + 2))));
    files[user] += static_cast<uint32_t>(
        static_cast<int32_t>(static_cast<int16_t>(DecodeFixed16(credit + 4))));
  }
  for (size_t u = 0; u < kb.size(); ++u) {
    FUZZ_CHECK(DecodeFixed32(reinterpret_cast<const uint8_t*>(users_after.data()) +
                             u * kUserRecordSize + kKbUploadedOffset) == kb[u]);
    FUZZ_CHECK(DecodeFixed32(reinterpret_cast<const uint8_t*>(users_after.data()) +
                             u * kUserRecordSize + kFilesUploadedOffset) == files[u]);
  }
  return 0;
}
