#include "common/text_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "common/dos_path.h"
#include "common/file_lock.h"
#include "common/io.h"

void TextFile::CloseForOpen() {
  Close();
  to_append_ = false;
  writing_ = false;
  start_length_ = 0;
  cut_length_ = 0;
  lead_size_ = 0;
  lead_pending_ = false;
}

bool TextFile::OpenForReading(std::string_view dos_name) {
  CloseForOpen();
  return OpenHostFile(dos_name, O_RDONLY, file_);
}

bool TextFile::OpenForAppend(std::string_view dos_name) {
  CloseForOpen();
  to_append_ = OpenHostFile(dos_name, O_RDWR, file_);
  return to_append_;
}

bool TextFile::CreateNew(std::string_view dos_name) {
  CloseForOpen();
  to_append_ = OpenHostFile(dos_name, O_RDWR | O_CREAT | O_EXCL, file_, /*created=*/true);
  return to_append_;
}

bool TextFile::Create(std::string_view dos_name) {
  CloseForOpen();
  if (!CreateHostFile(dos_name, O_WRONLY | O_TRUNC, file_)) return false;
  StartWriting();
  return true;
}

bool TextFile::CreateInMemory() {
  CloseForOpen();
  file_.Hold(memfd_create("uptally-text", MFD_CLOEXEC), "(memory)");
  if (!file_.IsOpen()) return false;
  StartWriting();
  return true;
}

std::string TextFile::TakeMemoryText() {
  std::string text;
  if (!file_.IsOpen() || !writing_) return text;
  FlushBuffer(OnWriteFailure::kStop);
  const off_t size = lseek(file_.fd(), 0, SEEK_CUR);
  text.resize(size > 0 ? static_cast<size_t>(size) : 0);
  if (ReadAllAt(file_.fd(), text.data(), text.size(), 0).done != text.size()) text.clear();
  UnregisterAtRunEnd(this);
  file_.Close();
  writing_ = false;
  return text;
}

void TextFile::StartWriting() {
  to_append_ = false;
  writing_ = true;
  PutLeadInBuffer();
  RegisterAtRunEnd(this);
}

void TextFile::PutLeadInBuffer() {
  // The lead goes out with the first new line, in the same write.
  std::memcpy(buffer_, lead_, lead_size_);
  used_ = lead_size_;
  lead_pending_ = lead_size_ != 0;
}

// What must come before a new line so that it starts a line of its own,
// after a file whose text ends in `last` (none in an empty file).  A lone
// CR is the first half of a line end whose LF was lost: the LF completes it.
static size_t LeadAfter(std::optional<char> last, char* lead) {
  if (!last || *last == '\n') return 0;
  if (*last == '\r') {
    lead[0] = '\n';
    return 1;
  }
  lead[0] = '\r';
  lead[1] = '\n';
  return 2;
}

bool TextFile::CutEndMarkAndSeekEnd() {
  const int fd = file_.fd();
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  // The end-of-file mark of DOS editors: new lines go where it stood.  It
  // is looked for in the last 128 bytes; the byte before them is read too,
  // for what ends the text when the mark is the window's first byte.
  off_t end = st.st_size;
  const off_t window = std::min(end, static_cast<off_t>(kTextBufferSize));
  const off_t read_start = end - window - (end > window ? 1 : 0);
  char tail[kTextBufferSize + 1];
  IoResult got =
      ReadAllAt(fd, tail, static_cast<size_t>(end - read_start), static_cast<uint64_t>(read_start));
  if (got.error != 0) return false;
  const size_t before_window = static_cast<size_t>(end - window - read_start);
  if (got.done > before_window) {
    if (const void* mark =
            std::memchr(tail + before_window, kEndOfFileMark, got.done - before_window)) {
      end = read_start + (static_cast<const char*>(mark) - tail);
      if (Truncate(fd, static_cast<uint64_t>(end)) != 0) return false;
    }
  }
  // The text's last byte, unless the file is empty or was shorter than
  // it said.
  const off_t kept = end - read_start;
  std::optional<char> last;
  if (kept > 0 && static_cast<size_t>(kept) <= got.done) last = tail[kept - 1];
  lead_size_ = LeadAfter(last, lead_);
  start_length_ = static_cast<uint64_t>(end);
  cut_length_ = static_cast<size_t>(st.st_size - end);
  return lseek(fd, end, SEEK_SET) == end;
}

bool TextFile::ReadFrom(uint64_t offset, std::string& bytes) const {
  bytes.assign(start_length_ > offset ? start_length_ - offset : 0, '\0');
  return file_.IsOpen() &&
         ReadAllAt(file_.fd(), bytes.data(), bytes.size(), offset).done == bytes.size();
}

bool TextFile::ContinueAt(uint64_t offset, std::string_view lead) {
  if (!writing_ || offset > start_length_ || lead.size() > sizeof lead_) return false;
  if (offset < start_length_ && Truncate(file_.fd(), offset) != 0) return false;
  if (lseek(file_.fd(), static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset))
    return false;
  start_length_ = offset;
  lead.copy(lead_, lead.size());
  lead_size_ = lead.size();
  PutLeadInBuffer();
  return true;
}

TextFile* StartAppending(std::initializer_list<TextFile*> files, LockWait& wait,
                         std::vector<FileToLock> more) {
  std::vector<FileToLock> locks = std::move(more);
  for (TextFile* file : files)
    if (file->to_append_) locks.push_back({file->file_.fd(), file->file_.name()});
  // Held until each file closes: another run's lines wait for ours.
  LockWholeFiles(locks, wait);
  for (TextFile* file : files) {
    if (!file->to_append_) continue;
    if (!file->CutEndMarkAndSeekEnd()) return file;
    file->StartWriting();
  }
  return nullptr;
}

void TextFile::WriteThroughBuffer(std::string_view bytes) {
  if (!file_.IsOpen() || !writing_) RuntimeErrorStop(kDosFileNotOpen, site_, StopOperation::kWrite);
  // More than the buffer holds without a line end: written out as it fills.
  while (!bytes.empty()) {
    size_t take = std::min(bytes.size(), kTextBufferCapacity - used_);
    std::memcpy(buffer_ + used_, bytes.data(), take);
    used_ += take;
    bytes.remove_prefix(take);
    if (used_ == kTextBufferCapacity) FlushBuffer(OnWriteFailure::kStop);
  }
}

bool TextFile::FlushFailed(const IoResult& written, OnWriteFailure on_failure) {
  // Part of the buffer in the file would end it inside a line: cut off.
  if (written.done > 0) {
    const int fd = file_.fd();
    const off_t at = lseek(fd, 0, SEEK_CUR);
    const off_t before = at - static_cast<off_t>(written.done);
    if (at >= 0 && Truncate(fd, static_cast<uint64_t>(before)) == 0) lseek(fd, before, SEEK_SET);
  }
  int dos_error = DosErrorFromErrno(written.error, /*writing=*/true);
  if (on_failure == OnWriteFailure::kStop)
    RuntimeErrorStop(dos_error, site_, StopOperation::kWrite);
  return false;
}

bool TextFile::Close() { return CloseFile(OnWriteFailure::kStop); }

void TextFile::SyncOrStop() {
  if (int error = file_.Sync())
    RuntimeErrorStop(DosErrorFromErrno(error, /*writing=*/true), site_, StopOperation::kWrite);
}

bool TextFile::CloseFile(OnWriteFailure on_failure) {
  if (!file_.IsOpen()) return true;
  if (writing_) {
    // The last lines are a write like any other: losing them is no
    // failure to close that could be passed over.
    DropLoneLead();
    FlushBuffer(on_failure);
    // Only a close the run goes on from promises the lines; one on the
    // way out of a stopped run does not wait for the disk.
    if (on_failure == OnWriteFailure::kStop) SyncOrStop();
    UnregisterAtRunEnd(this);
  }
  const bool ok = file_.Close();
  to_append_ = false;
  writing_ = false;
  return ok;
}

void TextFile::BeforeExit() {
  if (!file_.IsOpen() || !writing_) return;
  DropLoneLead();
  FlushBuffer(OnWriteFailure::kPassOver);
}
