#include "upcredit/user_credit.h"

#include "common/coding.h"
#include "common/frame.h"
#include "upcredit/updater_run.h"

namespace {

void ShowCredit(UpdaterRun& run) {
  Screen& screen = run.screen;
  screen.SetForeground(kWhite);
  screen.SetBackground(kRed);
  WriteField(screen, kCreditKbField, run.CurrentCredit.UploadKb);
  WriteField(screen, kCreditFilesField, run.CurrentCredit.UploadFiles);
  WriteField(screen, kUserNameField, run.CurrentUser.UserName());
  WriteField(screen, kUserKbField, run.CurrentUser.KbUploaded());
  WriteField(screen, kUserFilesField, run.CurrentUser.FilesUploaded());
  screen.SetBackground(kBlack);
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

void CreditUserRecord(UpdaterRun& run) {
  UserRecord& user = run.CurrentUser;
  // Credits are signed 16-bit, widened before they are added; the totals
  // wrap at 32 bits.
  user.SetKbUploaded(
      static_cast<int32_t>(static_cast<uint32_t>(user.KbUploaded()) +
                           static_cast<uint32_t>(int32_t{run.CurrentCredit.UploadKb})));
  user.SetFilesUploaded(
      static_cast<int32_t>(static_cast<uint32_t>(user.FilesUploaded()) +
                           static_cast<uint32_t>(int32_t{run.CurrentCredit.UploadFiles})));
  // Pending first, then the user: a stop anywhere leaves enough behind
  // for the next run to apply this credit exactly once.
  run.Marks.WriteMark(
      run.CreditIndex, run.CurrentCredit,
      PendingMark(run.CurrentCredit.UserNumber, user.KbUploaded(), user.FilesUploaded()));
  run.UsersFile.Seek(static_cast<uint64_t>(run.CurrentCredit.UserNumber));
  run.UsersFile.Write(user.bytes.data());
  ++run.AppliedCount;
  run.Marks.OweAppliedMark(run.CreditIndex);
  ShowCredit(run);
}

void CreditAllUsers(UpdaterRun& run) {
  Screen& screen = run.screen;
  ShowWorkingLine(screen);
  do {
    uint8_t bytes[kCreditRecordSize];
    run.CreditFile.Seek(run.CreditIndex);
    run.CreditFile.Read(bytes);
    run.CurrentCredit = DecodeCreditRecord(bytes);
    CreditMark mark = run.CurrentCredit.Reserved;
    if (mark == kAppliedMark) {
      ++run.AppliedCount;  // by an earlier run
    } else {
      if (run.CurrentCredit.UserNumber < 0) {
        screen.SetForeground(kWhite);
        screen.SetBackground(kBlack);
        HaltWithMessage(screen, "Invalid UPTALLY File", HaltStyle::kOnMessageRow);
      }
      // The user's record is locked while it is read, changed and written
      // back, as the board locks it while it changes it.
      const auto user_number = static_cast<uint64_t>(run.CurrentCredit.UserNumber);
      run.UsersFile.LockRecord(user_number, run.lock_wait);
      run.UsersFile.Seek(user_number);
      run.UsersFile.Read(run.CurrentUser.bytes.data());
      const UserRecord& user = run.CurrentUser;
      if (IsPendingMark(mark) && mark == PendingMark(run.CurrentCredit.UserNumber,
                                                     user.KbUploaded(), user.FilesUploaded())) {
        // An earlier run wrote this user back and stopped before marking.
        run.Marks.WriteMark(run.CreditIndex, run.CurrentCredit, kAppliedMark);
        ++run.AppliedCount;
      } else {
        CreditUserRecord(run);
      }
      run.UsersFile.UnlockRecord(user_number);
    }
    ++run.CreditIndex;
  } while (run.CreditIndex < run.CreditCount);
  run.Marks.WriteOwedAppliedMark(OnWriteFailure::kStop);
}
