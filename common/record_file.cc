#include "common/record_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/dos_path.h"
#include "common/file_lock.h"

int OpenHostFile(std::string_view dos_name, int flags, int* dos_error) {
  std::optional<std::string> host = HostPath(dos_name);
  if (!host) {
    *dos_error = kDosPathNotFound;
    return -1;
  }
  int fd;
  // Non-blocking only while it opens: a FIFO or a device where a board
  // file should be must not hold the run in open().
  do {
    fd = open(host->c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *dos_error = DosOpenError(dos_name, errno);
    return -1;
  }
  // A directory, FIFO, socket or device is no board file.
  struct stat st;
  int status_flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || status_flags < 0 ||
      fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    close(fd);
    *dos_error = kDosAccessDenied;
    return -1;
  }
  *dos_error = 0;
  return fd;
}

bool RecordFile::OpenWith(std::string_view dos_name, int flags) {
  Close();
  fd_ = OpenHostFile(dos_name, flags, &open_error_);
  position_ = 0;
  return fd_ >= 0;
}

bool RecordFile::Open(std::string_view dos_name) { return OpenWith(dos_name, O_RDWR); }

bool RecordFile::Create(std::string_view dos_name) {
  return OpenWith(dos_name, O_RDWR | O_CREAT | O_TRUNC);
}

bool RecordFile::CreateNew(std::string_view dos_name) {
  return OpenWith(dos_name, O_RDWR | O_CREAT | O_EXCL);
}

std::optional<HostFileId> RecordFile::Identity() const { return HostFileIdOf(fd_); }

void RecordFile::LockWhole() {
  if (fd_ >= 0) LockWholeFile(fd_);
}

void RecordFile::LockRecord(uint64_t record) {
  if (fd_ >= 0) LockBytes(fd_, record * record_size_, record_size_);
}

void RecordFile::UnlockRecord(uint64_t record) {
  if (fd_ >= 0) UnlockBytes(fd_, record * record_size_, record_size_);
}

bool RecordFile::Empty() {
  if (fd_ < 0) return false;
  int result;
  do {
    result = ftruncate(fd_, 0);
  } while (result != 0 && errno == EINTR);
  position_ = 0;
  return result == 0;
}

void RecordFile::Stop(int error, StopOperation operation) const {
  RuntimeErrorStop(error, site_, operation);
}

void RecordFile::RequireOpen(StopOperation operation) const {
  if (fd_ < 0) Stop(kDosFileNotOpen, operation);
}

uint64_t RecordFile::RecordCount() {
  RequireOpen(StopOperation::kSize);
  struct stat st;
  if (fstat(fd_, &st) != 0) Stop(DosErrorFromErrno(errno, false), StopOperation::kSize);
  return static_cast<uint64_t>(st.st_size) / record_size_;
}

void RecordFile::Seek(uint64_t record) {
  RequireOpen(StopOperation::kSeek);
  position_ = record * record_size_;
}

void RecordFile::Read(uint8_t* record) {
  RequireOpen(StopOperation::kRead);
  size_t done = 0;
  while (done < record_size_) {
    ssize_t n = pread(fd_, record + done, record_size_ - done, static_cast<off_t>(position_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Stop(DosErrorFromErrno(errno, false), StopOperation::kRead);
    if (n == 0) Stop(kDosReadPastEnd, StopOperation::kRead);
    done += static_cast<size_t>(n);
  }
  position_ += record_size_;
}

int RecordFile::WriteAll(uint64_t byte_offset, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(byte_offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DosErrorFromErrno(errno, true);
    if (n == 0) return kDosDiskWriteError;
    done += static_cast<size_t>(n);
  }
  return 0;
}

void RecordFile::WriteBytesAt(uint64_t byte_offset, const uint8_t* data, size_t size) {
  RequireOpen(StopOperation::kWrite);
  if (int error = WriteAll(byte_offset, data, size)) Stop(error, StopOperation::kWrite);
}

bool RecordFile::TryWriteBytesAt(uint64_t byte_offset, const uint8_t* data, size_t size) {
  return fd_ >= 0 && WriteAll(byte_offset, data, size) == 0;
}

void RecordFile::Write(const uint8_t* record) {
  WriteBytesAt(position_, record, record_size_);
  position_ += record_size_;
}

bool RecordFile::Close() {
  if (fd_ < 0) return true;
  int result = close(fd_);
  fd_ = -1;
  return result == 0;
}
