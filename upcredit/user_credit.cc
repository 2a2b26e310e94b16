#include "upcredit/user_credit.h"

#include "common/coding.h"
#include "common/frame.h"
#include "upcredit/updater.h"

namespace {

uint64_t CreditOffset(uint64_t index) { return index * kCreditRecordSize; }

void ShowCredit(UpdaterRun& run) {
  Screen& screen = run.screen;
  screen.SetForeground(kWhite);
  screen.SetBackground(kRed);
  screen.GoTo(54, 3);
  screen.WriteNumber(run.CurrentCredit.UploadKb);
  screen.GoTo(54, 4);
  screen.WriteNumber(run.CurrentCredit.UploadFiles);
  screen.GoTo(41, 7);
  screen.WriteText(run.CurrentUser.UserName());
  screen.GoTo(61, 4);
  screen.WriteNumber(run.CurrentUser.KbUploaded(), 7);
  screen.GoTo(61, 7);
  screen.WriteNumber(run.CurrentUser.FilesUploaded(), 7);
  screen.SetBackground(kBlack);
}

// Writes `mark` into the Reserved bytes of credit `index`.  When the
// applied mark owed to the credit just before is due too, one write
// carries both, so a credit costs one write of the credit file.
void WriteMark(UpdaterRun& run, uint64_t index, const CreditMark& mark) {
  uint8_t bytes[4 + kCreditRecordSize];
  if (run.OwedAppliedMark && *run.OwedAppliedMark + 1 == index) {
    std::copy(kAppliedMark.begin(), kAppliedMark.end(), bytes);
    CreditRecord credit = run.CurrentCredit;
    credit.Reserved = mark;
    EncodeCreditRecord(credit, bytes + 4);
    run.CreditFile.WriteBytesAt(CreditOffset(index) - 4, bytes, sizeof bytes);
    run.OwedAppliedMark.reset();
    return;
  }
  WriteOwedAppliedMark(run, true);
  run.CreditFile.WriteBytesAt(CreditOffset(index) + kCreditReservedOffset, mark.data(), mark.size());
}

}  // namespace

int32_t UserRecord::FilesUploaded() const {
  return static_cast<int32_t>(DecodeFixed32(bytes.data() + kFilesUploadedOffset));
}

int32_t UserRecord::KbUploaded() const {
  return static_cast<int32_t>(DecodeFixed32(bytes.data() + kKbUploadedOffset));
}

void UserRecord::SetFilesUploaded(int32_t value) {
  EncodeFixed32(bytes.data() + kFilesUploadedOffset, static_cast<uint32_t>(value));
}

void UserRecord::SetKbUploaded(int32_t value) {
  EncodeFixed32(bytes.data() + kKbUploadedOffset, static_cast<uint32_t>(value));
}

CreditMark PendingMark(int16_t user_number, int32_t kb_uploaded, int32_t files_uploaded) {
  uint8_t key[10];
  EncodeFixed16(key, static_cast<uint16_t>(user_number));
  EncodeFixed32(key + 2, static_cast<uint32_t>(kb_uploaded));
  EncodeFixed32(key + 6, static_cast<uint32_t>(files_uploaded));
  uint32_t hash = 2166136261u;  // FNV-1a
  for (uint8_t byte : key) hash = (hash ^ byte) * 16777619u;
  return {kPendingMarkTag, static_cast<uint8_t>(hash), static_cast<uint8_t>(hash >> 8),
          static_cast<uint8_t>(hash >> 16)};
}

bool IsPendingMark(const CreditMark& mark) { return mark[0] == kPendingMarkTag; }

void WriteOwedAppliedMark(UpdaterRun& run, bool stop_on_failure) {
  if (!run.OwedAppliedMark) return;
  uint64_t offset = CreditOffset(*run.OwedAppliedMark) + kCreditReservedOffset;
  run.OwedAppliedMark.reset();
  if (stop_on_failure)
    run.CreditFile.WriteBytesAt(offset, kAppliedMark.data(), kAppliedMark.size());
  else
    run.CreditFile.TryWriteBytesAt(offset, kAppliedMark.data(), kAppliedMark.size());
}

void CreditUserRecord(UpdaterRun& run) {
  UserRecord& user = run.CurrentUser;
  // Credits are signed 16-bit, widened before they are added; the totals
  // wrap at 32 bits.
  user.SetKbUploaded(static_cast<int32_t>(static_cast<uint32_t>(user.KbUploaded()) +
                                          static_cast<uint32_t>(int32_t{run.CurrentCredit.UploadKb})));
  user.SetFilesUploaded(static_cast<int32_t>(static_cast<uint32_t>(user.FilesUploaded()) +
                                             static_cast<uint32_t>(int32_t{run.CurrentCredit.UploadFiles})));
  // Pending first, then the user: a stop anywhere leaves enough behind
  // for the next run to apply this credit exactly once.
  WriteMark(run, run.CreditIndex,
            PendingMark(run.CurrentCredit.UserNumber, user.KbUploaded(), user.FilesUploaded()));
  run.UsersFile.Seek(static_cast<uint64_t>(run.CurrentCredit.UserNumber));
  run.UsersFile.Write(user.bytes.data());
  run.OwedAppliedMark = run.CreditIndex;
  ShowCredit(run);
}

void CreditAllUsers(UpdaterRun& run) {
  Screen& screen = run.screen;
  screen.GoTo(3, kMessageRow);
  screen.SetForeground(kWhite);
  screen.WriteText("Working...............");
  screen.LineBreak();
  do {
    uint8_t bytes[kCreditRecordSize];
    run.CreditFile.Seek(run.CreditIndex);
    run.CreditFile.Read(bytes);
    run.CurrentCredit = DecodeCreditRecord(bytes);
    CreditMark mark = run.CurrentCredit.Reserved;
    if (mark != kAppliedMark) {
      if (run.CurrentCredit.UserNumber < 0) {
        screen.SetForeground(kWhite);
        screen.SetBackground(kBlack);
        HaltWithMessage(screen, "Invalid UPTALLY File", HaltStyle::kOnMessageRow);
      }
      // The user's record is locked while it is read, changed and written
      // back, as the board locks it while it changes it.
      const auto user_number = static_cast<uint64_t>(run.CurrentCredit.UserNumber);
      run.UsersFile.LockRecord(user_number);
      run.UsersFile.Seek(user_number);
      run.UsersFile.Read(run.CurrentUser.bytes.data());
      const UserRecord& user = run.CurrentUser;
      if (IsPendingMark(mark) &&
          mark == PendingMark(run.CurrentCredit.UserNumber, user.KbUploaded(), user.FilesUploaded())) {
        // An earlier run wrote this user back and stopped before marking.
        WriteMark(run, run.CreditIndex, kAppliedMark);
      } else {
        CreditUserRecord(run);
      }
      run.UsersFile.UnlockRecord(user_number);
    }
    ++run.CreditIndex;
  } while (run.CreditIndex < run.CreditCount);
  WriteOwedAppliedMark(run, true);
}
