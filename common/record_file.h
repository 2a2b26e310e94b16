// Files of fixed-size records (the transfer log, SFWHOSON.DAT, UPTALLY.DAT,
// SFUSERS.DAT).  Opened for reading and writing, never created by opening;
// no buffer, so every record written is in the file.  What is written is
// on the disk, through a power cut, only once Sync has returned.
//
// A failed read, write or sync ends the run with the run-time error stop.
// Only where the caller decides what a failure means does an operation
// answer instead, with a bool: the opens and the close, the emptying, and
// the two whose names begin with Try.  TryReadRecordsAt also gives the DOS
// error number, for a run that stops on it later.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/dos_error.h"
#include "common/dos_path.h"
#include "common/file_lock.h"
#include "common/io.h"

class RecordFile {
 public:
  RecordFile(size_t record_size, StopSite site) : record_size_(record_size), site_(site) {}
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // An existing file, for reading and writing.
  bool Open(std::string_view dos_name);
  // A file created where none is; an existing file is left alone and the
  // create fails, so a file that merely failed to open is never emptied.
  bool CreateNew(std::string_view dos_name);
  bool IsOpen() const { return file_.IsOpen(); }
  // Which file on the host this is; nothing when not open.
  std::optional<HostFileId> Identity() const;

  // The file as LockWholeFiles takes it with others; nothing when not open.
  std::optional<FileToLock> ToLock() const {
    if (!file_.IsOpen()) return std::nullopt;
    return FileToLock{file_.fd(), file_.name()};
  }
  // Exclusive locks against other runs (see file_lock.h), waiting as
  // `wait` says while one is held elsewhere; released by closing, or by
  // UnlockRecord.
  void LockWhole(LockWait& wait);
  void LockRecord(uint64_t record, LockWait& wait);
  void UnlockRecord(uint64_t record);
  void UnlockWhole();
  // LockRecord for a run that holds all of `held`: kGiveWay, with nothing
  // taken, when it must let go of `held` first (file_lock.h).
  RangeLock LockRecordBeside(uint64_t record, const RecordFile& held, LockWait& wait);
  // Cut to length 0 through this descriptor, so that a lock held on it
  // covers the emptying, and the new length synced to the disk.  False
  // when either failed.
  bool TruncateToZeroAndSync();

  // Whole records in the file; a trailing fragment does not count.
  uint64_t RecordCount();
  // Positions at record `record`; a position beyond the end is allowed.
  void Seek(uint64_t record) {
    RequireOpen(StopOperation::kSeek);
    position_ = record * record_size_;
  }
  // Reads one whole record at the position, which then moves on.
  void Read(uint8_t* record) {
    // A log's records are read one call each: the read stays inline.
    const int fd = file_.fd();
    const IoResult read = fd < 0 ? IoResult{} : ReadAllAt(fd, record, record_size_, position_);
    if (read.done != record_size_) StopShortRead(read);
    position_ += record_size_;
  }
  // Reads `count` whole records from record `first`, the position
  // unchanged.
  void ReadRecordsAt(uint64_t first, size_t count, uint8_t* records);
  // The same, answering whether they were read; on failure `dos_error`
  // holds its DOS error number (100 when they run past the end), for the
  // caller to stop with when it chooses.
  bool TryReadRecordsAt(uint64_t first, size_t count, uint8_t* records, int* dos_error);
  // The run-time error stop of a read that failed with `dos_error`.
  [[noreturn]] void StopReading(int dos_error) const;
  // Writes one whole record at the position, which then moves on.
  void Write(const uint8_t* record);
  // Writes `size` bytes at `byte_offset`, the position unchanged.
  void WriteBytesAt(uint64_t byte_offset, const uint8_t* data, size_t size);
  // The same, reporting failure instead of stopping (for use while a run
  // is already ending).
  bool TryWriteBytesAt(uint64_t byte_offset, const uint8_t* data, size_t size);
  // The same as WriteBytesAt, then Sync, all or nothing: when the write
  // or the sync fails, the file is cut back to its length before, then
  // the run stops.
  void WriteWholeAt(uint64_t byte_offset, const uint8_t* data, size_t size);
  // Everything written so far, and the file's length, on the disk; for a
  // file this handle created, its name in its directory too.  A failure
  // is a failed write of the file: the run-time error stop.
  void Sync();
  // False when the close failed; callers that ignore it may.
  bool Close();

 private:
  [[noreturn]] void Stop(int error, StopOperation operation) const;
  void RequireOpen(StopOperation operation) const {
    if (!file_.IsOpen()) Stop(kDosFileNotOpen, operation);
  }
  uint64_t ByteLength();
  // The stop of a Read that did not get its whole record, or was made
  // on a file not open.
  [[noreturn]] void StopShortRead(const IoResult& read) const;
  // 0, or the DOS error number of the failed write.
  int WriteOrDosError(uint64_t byte_offset, const uint8_t* data, size_t size);
  // The same for Sync.
  int SyncOrDosError();

  size_t record_size_;
  StopSite site_;
  FileHandle file_;
  uint64_t position_ = 0;  // in bytes
};
