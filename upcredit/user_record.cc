#include "upcredit/user_record.h"

#include "common/coding.h"

UserTotals operator+(UserTotals a, UserTotals b) { return {a.files + b.files, a.kb + b.kb}; }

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

UserTotals UserRecord::Totals() const {
  return {static_cast<uint32_t>(FilesUploaded()), static_cast<uint32_t>(KbUploaded())};
}

void UserRecord::SetTotals(UserTotals totals) {
  SetFilesUploaded(static_cast<int32_t>(totals.files));
  SetKbUploaded(static_cast<int32_t>(totals.kb));
}

UserTotals AddedBy(const CreditRecord& credit) {
  // Credits are signed 16-bit, widened before they are added; the totals
  // wrap at 32 bits.
  return {static_cast<uint32_t>(int32_t{credit.UploadFiles}),
          static_cast<uint32_t>(int32_t{credit.UploadKb})};
}

UsersLocked LockAndReadUsers(RecordFile& users_file, UserRecords& users,
                             const RecordFile& credit_file, LockWait& wait) {
  for (auto it = users.begin(); it != users.end(); ++it) {
    const auto number = static_cast<uint64_t>(it->first);
    // Locked while it is read, changed and written back, as the board
    // locks a record while it changes it.
    UsersLocked stopped;
    if (users_file.LockRecordBeside(number, credit_file, wait) == RangeLock::kGiveWay) {
      stopped.give_way = it->first;
      UnlockUsers(users_file, users);
      return stopped;
    }
    if (int error = 0; !users_file.TryReadRecordsAt(number, 1, it->second.bytes.data(), &error)) {
      stopped.unreadable = UserReadFailure{it->first, error};
      for (auto rest = it; rest != users.end(); ++rest)
        users_file.UnlockRecord(static_cast<uint64_t>(rest->first));
      users.erase(it, users.end());
      return stopped;
    }
  }
  return {};
}

void WriteUsersAndSync(RecordFile& users_file, const UserRecords& users,
                       const std::vector<int16_t>& order) {
  for (int16_t number : order) {
    users_file.Seek(static_cast<uint64_t>(number));
    users_file.Write(users.at(number).bytes.data());
  }
  users_file.Sync();
}

void UnlockUsers(RecordFile& users_file, const UserRecords& users) {
  for (const auto& [number, record] : users) users_file.UnlockRecord(static_cast<uint64_t>(number));
}
