#include "common/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/dos_path.h"
#include "common/file_lock.h"
#include "common/io.h"

bool TextFile::OpenForReading(std::string_view dos_name) {
  Close();
  fd_ = OpenHostFile(dos_name, O_RDONLY);
  writing_ = false;
  return fd_ >= 0;
}

bool TextFile::OpenForWriting(int fd) {
  fd_ = fd;
  writing_ = true;
  used_ = 0;
  RegisterAtRunEnd(this);
  return true;
}

bool TextFile::OpenForAppend(std::string_view dos_name) {
  Close();
  int fd = OpenHostFile(dos_name, O_RDWR);
  if (fd < 0) return false;
  // Held until the file closes: another run's lines wait for ours.
  LockWholeFile(fd);
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  // The end-of-file mark of DOS editors: new lines go where it stood.
  off_t end = st.st_size;
  off_t tail_start =
      end > static_cast<off_t>(kTextBufferSize) ? end - static_cast<off_t>(kTextBufferSize) : 0;
  char tail[kTextBufferSize];
  IoResult got =
      ReadAllAt(fd, tail, static_cast<size_t>(end - tail_start), static_cast<uint64_t>(tail_start));
  if (got.error != 0) {
    close(fd);
    return false;
  }
  if (const void* mark = std::memchr(tail, kEndOfFileMark, got.done)) {
    end = tail_start + (static_cast<const char*>(mark) - tail);
    if (Truncate(fd, static_cast<uint64_t>(end)) != 0) {
      close(fd);
      return false;
    }
  }
  if (lseek(fd, end, SEEK_SET) != end) {
    close(fd);
    return false;
  }
  return OpenForWriting(fd);
}

bool TextFile::CreateWith(std::string_view dos_name, int flags) {
  Close();
  int fd = OpenHostFile(dos_name, O_WRONLY | O_CREAT | flags);
  if (fd < 0) return false;
  LockWholeFile(fd);
  return OpenForWriting(fd);
}

std::optional<HostFileId> TextFile::Identity() const { return HostFileIdOf(fd_); }

bool TextFile::Create(std::string_view dos_name) { return CreateWith(dos_name, O_TRUNC); }

bool TextFile::CreateNew(std::string_view dos_name) { return CreateWith(dos_name, O_EXCL); }

void TextFile::WriteThroughBuffer(std::string_view bytes) {
  if (fd_ < 0 || !writing_) RuntimeErrorStop(kDosFileNotOpen, site_, StopOperation::kWrite);
  while (!bytes.empty()) {
    size_t take = std::min(bytes.size(), kTextBufferSize - used_);
    std::memcpy(buffer_ + used_, bytes.data(), take);
    used_ += take;
    bytes.remove_prefix(take);
    if (used_ == kTextBufferSize) FlushBuffer(OnWriteFailure::kStop);
  }
}

bool TextFile::FlushBuffer(OnWriteFailure on_failure) {
  IoResult written = WriteAll(fd_, buffer_, used_);
  // What could not be written is gone; do not try it again at exit.
  used_ = 0;
  if (written.error == 0) return true;
  int error = DosErrorFromErrno(written.error, /*writing=*/true);
  if (on_failure == OnWriteFailure::kStop) RuntimeErrorStop(error, site_, StopOperation::kWrite);
  return false;
}

bool TextFile::Close() { return CloseFile(OnWriteFailure::kStop); }

bool TextFile::CloseFile(OnWriteFailure on_failure) {
  if (fd_ < 0) return true;
  if (writing_) {
    // The last lines are a write like any other: losing them is no
    // failure to close that could be passed over.
    FlushBuffer(on_failure);
    UnregisterAtRunEnd(this);
  }
  bool ok = close(fd_) == 0;
  fd_ = -1;
  writing_ = false;
  return ok;
}

void TextFile::BeforeExit() {
  if (fd_ >= 0 && writing_) FlushBuffer(OnWriteFailure::kPassOver);
}
