/*
 * Turns record numbers, counted from 0, into byte ranges of one host file, and reads, writes,
 * locks and syncs them there. Either open sets the position to 0. Seek, Read and Write then share
 * it, while the calls ending in At take their own place in the file. A failed read or write is
 * turned into a DOS error number, which ends the run through Stop or shows in the caller's result.
 */
#include "common/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/dos_path.h"
#include "common/io.h"

bool RecordFile::Open(std::string_view dos_name) {
  position_ = 0;
  return OpenHostFile(dos_name, O_RDWR, file_);
}

bool RecordFile::CreateNew(std::string_view dos_name) {
  position_ = 0;
  return CreateHostFile(dos_name, O_RDWR | O_EXCL, file_);
}

std::optional<HostFileId> RecordFile::Identity() const { return HostFileIdOf(file_.fd()); }

void RecordFile::LockWhole(LockWait& wait) {
  // Offset 0 with size 0 stands for the whole file here. On a file not open this does nothing, and
  // the caller is not told.
  if (file_.IsOpen()) LockBytes(file_.fd(), 0, 0, file_.name(), wait);
}

void RecordFile::LockRecord(uint64_t record, LockWait& wait) {
  // With 128-byte records, record 2 is bytes 256 to 383.
  if (file_.IsOpen())
    LockBytes(file_.fd(), record * record_size_, record_size_, file_.name(), wait);
}

void RecordFile::UnlockRecord(uint64_t record) {
  if (file_.IsOpen()) UnlockBytes(file_.fd(), record * record_size_, record_size_);
}

void RecordFile::UnlockWhole() {
  if (file_.IsOpen()) UnlockBytes(file_.fd(), 0, 0);
}

RangeLock RecordFile::LockRecordBeside(uint64_t record, const RecordFile& held, LockWait& wait) {
  // A file not open counts as locked, so the caller goes on as it would after LockRecord.
  if (!file_.IsOpen()) return RangeLock::kTaken;
  return LockBytesBeside(file_.fd(), record * record_size_, record_size_, file_.name(),
                         held.file_.fd(), wait);
}

bool RecordFile::TruncateToZeroAndSync() {
  if (!file_.IsOpen()) return false;
  position_ = 0;
  // The sync is tried only after the cut worked, so false can also mean a file already emptied but
  // not yet synced.
  return Truncate(file_.fd(), 0) == 0 && SyncData(file_.fd()) == 0;
}

void RecordFile::Stop(int error, StopOperation operation) const {
  RuntimeErrorStop(error, site_, operation);
}

uint64_t RecordFile::ByteLength() {
  RequireOpen(StopOperation::kSize);
  struct stat st;
  if (fstat(file_.fd(), &st) != 0)
    Stop(DosErrorFromErrno(errno, /*writing=*/false), StopOperation::kSize);
  return static_cast<uint64_t>(st.st_size);
}

// 1000 bytes of 128-byte records give 7; the last 104 bytes are ignored.
uint64_t RecordFile::RecordCount() { return ByteLength() / record_size_; }

// 0 for a read of all `size` bytes, or the DOS error number of one that
// failed or ran past the end of the file (short with no error).
static int DosErrorOfRead(const IoResult& read, size_t size) {
  if (read.done == size) return 0;
  return read.error ? DosErrorFromErrno(read.error, /*writing=*/false) : kDosReadPastEnd;
}

void RecordFile::StopShortRead(const IoResult& read) const {
  // Read passes an empty result when the file is not open, which would otherwise look like a read
  // past the end.
  StopReading(!file_.IsOpen() ? kDosFileNotOpen : DosErrorOfRead(read, record_size_));
}

bool RecordFile::TryReadRecordsAt(uint64_t first, size_t count, uint8_t* records, int* dos_error) {
  const size_t size = count * record_size_;
  *dos_error =
      !file_.IsOpen()
          ? kDosFileNotOpen
          : DosErrorOfRead(ReadAllAt(file_.fd(), records, size, first * record_size_), size);
  return *dos_error == 0;
}

void RecordFile::ReadRecordsAt(uint64_t first, size_t count, uint8_t* records) {
  int dos_error = 0;
  if (!TryReadRecordsAt(first, count, records, &dos_error)) StopReading(dos_error);
}

void RecordFile::StopReading(int dos_error) const { Stop(dos_error, StopOperation::kRead); }

// Does not check that the file is open; each caller does so first.
int RecordFile::WriteOrDosError(uint64_t byte_offset, const uint8_t* data, size_t size) {
  IoResult written = WriteAllAt(file_.fd(), data, size, byte_offset);
  return written.error ? DosErrorFromErrno(written.error, /*writing=*/true) : 0;
}

void RecordFile::WriteBytesAt(uint64_t byte_offset, const uint8_t* data, size_t size) {
  RequireOpen(StopOperation::kWrite);
  if (int error = WriteOrDosError(byte_offset, data, size)) Stop(error, StopOperation::kWrite);
}

bool RecordFile::TryWriteBytesAt(uint64_t byte_offset, const uint8_t* data, size_t size) {
  return file_.IsOpen() && WriteOrDosError(byte_offset, data, size) == 0;
}

void RecordFile::WriteWholeAt(uint64_t byte_offset, const uint8_t* data, size_t size) {
  // Taken before the write, and stops the run if the file is not open. Cutting back undoes growth
  // only: bytes overwritten below this length stay changed.
  const uint64_t length_before = ByteLength();
  int error = WriteOrDosError(byte_offset, data, size);
  if (error == 0) error = SyncOrDosError();
  if (error != 0) {
    // A full disk may have taken the first records of several, a failed
    // sync all of them: cut them off, so the file holds all or none.
    Truncate(file_.fd(), length_before);
    Stop(error, StopOperation::kWrite);
  }
}

void RecordFile::Write(const uint8_t* record) {
  // A failed write does not return, so the position moves only past a record fully handled.
  WriteBytesAt(position_, record, record_size_);
  position_ += record_size_;
}

int RecordFile::SyncOrDosError() {
  const int error = file_.Sync();
  return error ? DosErrorFromErrno(error, /*writing=*/true) : 0;
}

void RecordFile::Sync() {
  RequireOpen(StopOperation::kWrite);
  if (int error = SyncOrDosError()) Stop(error, StopOperation::kWrite);
}

bool RecordFile::Close() { return file_.Close(); }
