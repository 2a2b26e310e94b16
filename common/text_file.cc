#include "common/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/dos_path.h"
#include "common/file_lock.h"
#include "common/io.h"

bool TextFile::OpenWith(std::string_view dos_name, int flags) {
  Close();
  fd_ = OpenHostFile(dos_name, flags);
  name_ = dos_name;
  created_path_.clear();
  to_append_ = false;
  writing_ = false;
  return fd_ >= 0;
}

bool TextFile::OpenForReading(std::string_view dos_name) { return OpenWith(dos_name, O_RDONLY); }

bool TextFile::OpenForAppend(std::string_view dos_name) {
  to_append_ = OpenWith(dos_name, O_RDWR);
  return to_append_;
}

bool TextFile::CreateNew(std::string_view dos_name) {
  to_append_ = OpenWith(dos_name, O_RDWR | O_CREAT | O_EXCL);
  // Made here: its name goes to the disk when it closes.
  if (to_append_) created_path_ = HostPath(dos_name).value_or("");
  return to_append_;
}

bool TextFile::Create(std::string_view dos_name) {
  bool existed = HostFileIdOf(dos_name).has_value();
  if (!OpenWith(dos_name, O_WRONLY | O_CREAT | O_TRUNC)) return false;
  if (!existed) created_path_ = HostPath(dos_name).value_or("");
  StartWriting();
  return true;
}

void TextFile::StartWriting() {
  to_append_ = false;
  writing_ = true;
  used_ = 0;
  RegisterAtRunEnd(this);
}

bool TextFile::FindEnd() {
  struct stat st;
  if (fstat(fd_, &st) != 0) return false;
  // The end-of-file mark of DOS editors: new lines go where it stood.
  off_t end = st.st_size;
  off_t tail_start =
      end > static_cast<off_t>(kTextBufferSize) ? end - static_cast<off_t>(kTextBufferSize) : 0;
  char tail[kTextBufferSize];
  IoResult got = ReadAllAt(fd_, tail, static_cast<size_t>(end - tail_start),
                           static_cast<uint64_t>(tail_start));
  if (got.error != 0) return false;
  if (const void* mark = std::memchr(tail, kEndOfFileMark, got.done)) {
    end = tail_start + (static_cast<const char*>(mark) - tail);
    if (Truncate(fd_, static_cast<uint64_t>(end)) != 0) return false;
  }
  return lseek(fd_, end, SEEK_SET) == end;
}

TextFile* StartAppending(std::initializer_list<TextFile*> files, LockWait& wait) {
  std::vector<FileToLock> locks;
  for (TextFile* file : files)
    if (file->to_append_) locks.push_back({file->fd_, file->name_});
  // Held until each file closes: another run's lines wait for ours.
  LockWholeFiles(locks, wait);
  for (TextFile* file : files) {
    if (!file->to_append_) continue;
    if (!file->FindEnd()) return file;
    file->StartWriting();
  }
  return nullptr;
}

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

bool TextFile::FlushFailed(int error, OnWriteFailure on_failure) {
  int dos_error = DosErrorFromErrno(error, /*writing=*/true);
  if (on_failure == OnWriteFailure::kStop)
    RuntimeErrorStop(dos_error, site_, StopOperation::kWrite);
  return false;
}

bool TextFile::Close() { return CloseFile(OnWriteFailure::kStop); }

void TextFile::SyncOrStop() {
  if (int error = SyncDataAndName(fd_, created_path_))
    RuntimeErrorStop(DosErrorFromErrno(error, /*writing=*/true), site_, StopOperation::kWrite);
  created_path_.clear();
}

bool TextFile::CloseFile(OnWriteFailure on_failure) {
  if (fd_ < 0) return true;
  if (writing_) {
    // The last lines are a write like any other: losing them is no
    // failure to close that could be passed over.
    FlushBuffer(on_failure);
    // Only a close the run goes on from promises the lines; one on the
    // way out of a stopped run does not wait for the disk.
    if (on_failure == OnWriteFailure::kStop) SyncOrStop();
    UnregisterAtRunEnd(this);
  }
  bool ok = close(fd_) == 0;
  fd_ = -1;
  to_append_ = false;
  writing_ = false;
  return ok;
}

void TextFile::BeforeExit() {
  if (fd_ >= 0 && writing_) FlushBuffer(OnWriteFailure::kPassOver);
}
