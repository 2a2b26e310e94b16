#include "common/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/dos_path.h"
#include "common/io.h"

bool RecordFile::OpenWith(std::string_view dos_name, int flags) {
  Close();
  fd_ = OpenHostFile(dos_name, flags);
  name_ = dos_name;
  position_ = 0;
  created_path_.clear();
  return fd_ >= 0;
}

bool RecordFile::CreateWith(std::string_view dos_name, int flags) {
  bool existed = HostFileIdOf(dos_name).has_value();
  if (!OpenWith(dos_name, O_RDWR | O_CREAT | flags)) return false;
  if (!existed) created_path_ = HostPath(dos_name).value_or("");
  return true;
}

bool RecordFile::Open(std::string_view dos_name) { return OpenWith(dos_name, O_RDWR); }

bool RecordFile::Create(std::string_view dos_name) { return CreateWith(dos_name, O_TRUNC); }

bool RecordFile::CreateNew(std::string_view dos_name) { return CreateWith(dos_name, O_EXCL); }

std::optional<HostFileId> RecordFile::Identity() const { return HostFileIdOf(fd_); }

void RecordFile::LockWhole(LockWait& wait) {
  if (fd_ >= 0) LockBytes(fd_, 0, 0, name_, wait);
}

void RecordFile::LockRecord(uint64_t record, LockWait& wait) {
  if (fd_ >= 0) LockBytes(fd_, record * record_size_, record_size_, name_, wait);
}

void RecordFile::UnlockRecord(uint64_t record) {
  if (fd_ >= 0) UnlockBytes(fd_, record * record_size_, record_size_);
}

void RecordFile::UnlockWhole() {
  if (fd_ >= 0) UnlockBytes(fd_, 0, 0);
}

RangeLock RecordFile::LockRecordBeside(uint64_t record, const RecordFile& held, LockWait& wait) {
  if (fd_ < 0) return RangeLock::kTaken;
  return LockBytesBeside(fd_, record * record_size_, record_size_, name_, held.fd_, wait);
}

bool RecordFile::Empty() {
  if (fd_ < 0) return false;
  position_ = 0;
  return Truncate(fd_, 0) == 0 && SyncData(fd_) == 0;
}

void RecordFile::Stop(int error, StopOperation operation) const {
  RuntimeErrorStop(error, site_, operation);
}

uint64_t RecordFile::ByteLength() {
  RequireOpen(StopOperation::kSize);
  struct stat st;
  if (fstat(fd_, &st) != 0) Stop(DosErrorFromErrno(errno, /*writing=*/false), StopOperation::kSize);
  return static_cast<uint64_t>(st.st_size);
}

uint64_t RecordFile::RecordCount() { return ByteLength() / record_size_; }

// 0 for a read of all `size` bytes, or the DOS error number of one that
// failed or ran past the end of the file (short with no error).
static int DosErrorOfRead(const IoResult& read, size_t size) {
  if (read.done == size) return 0;
  return read.error ? DosErrorFromErrno(read.error, /*writing=*/false) : kDosReadPastEnd;
}

void RecordFile::StopShortRead(const IoResult& read) const {
  StopReading(fd_ < 0 ? kDosFileNotOpen : DosErrorOfRead(read, record_size_));
}

int RecordFile::ReadRecordsAt(uint64_t first, size_t count, uint8_t* records) {
  if (fd_ < 0) return kDosFileNotOpen;
  const size_t size = count * record_size_;
  return DosErrorOfRead(ReadAllAt(fd_, records, size, first * record_size_), size);
}

void RecordFile::StopReading(int dos_error) const { Stop(dos_error, StopOperation::kRead); }

int RecordFile::WriteOrDosError(uint64_t byte_offset, const uint8_t* data, size_t size) {
  IoResult written = WriteAllAt(fd_, data, size, byte_offset);
  return written.error ? DosErrorFromErrno(written.error, /*writing=*/true) : 0;
}

void RecordFile::WriteBytesAt(uint64_t byte_offset, const uint8_t* data, size_t size) {
  RequireOpen(StopOperation::kWrite);
  if (int error = WriteOrDosError(byte_offset, data, size)) Stop(error, StopOperation::kWrite);
}

bool RecordFile::TryWriteBytesAt(uint64_t byte_offset, const uint8_t* data, size_t size) {
  return fd_ >= 0 && WriteOrDosError(byte_offset, data, size) == 0;
}

void RecordFile::WriteWholeAt(uint64_t byte_offset, const uint8_t* data, size_t size) {
  const uint64_t length_before = ByteLength();
  int error = WriteOrDosError(byte_offset, data, size);
  if (error == 0) error = SyncOrDosError();
  if (error != 0) {
    // A full disk may have taken the first records of several, a failed
    // sync all of them: cut them off, so the file holds all or none.
    Truncate(fd_, length_before);
    Stop(error, StopOperation::kWrite);
  }
}

void RecordFile::Write(const uint8_t* record) {
  WriteBytesAt(position_, record, record_size_);
  position_ += record_size_;
}

int RecordFile::SyncOrDosError() {
  if (int error = SyncDataAndName(fd_, created_path_))
    return DosErrorFromErrno(error, /*writing=*/true);
  created_path_.clear();
  return 0;
}

void RecordFile::Sync() {
  RequireOpen(StopOperation::kWrite);
  if (int error = SyncOrDosError()) Stop(error, StopOperation::kWrite);
}

bool RecordFile::Close() {
  if (fd_ < 0) return true;
  int result = close(fd_);
  fd_ = -1;
  return result == 0;
}
