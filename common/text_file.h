// Text files (the listing SFFILES.BBS and CALLERS.TMP): lines end in CR LF
// and output is collected in a 128-byte buffer, written when full and when
// the file closes.  Whatever is buffered when a run ends early is written
// out first, so no line handed to the file is lost.  A file opened for
// appending is locked whole against other runs until it closes.  Close
// puts its lines on the disk (synced, with the name of a file it created),
// so they survive a power cut once it has returned.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/dos_error.h"
#include "common/dos_path.h"
#include "common/file_lock.h"
#include "common/io.h"
#include "common/run_end.h"

constexpr size_t kTextBufferSize = 128;
constexpr char kEndOfFileMark = 0x1A;  // Ctrl-Z

class TextFile : public AtRunEnd {
 public:
  explicit TextFile(StopSite site) : site_(site) {}
  ~TextFile() { CloseFile(OnWriteFailure::kPassOver); }
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // An existing file, for reading.
  bool OpenForReading(std::string_view dos_name);
  // An existing file, to be written at its end once StartAppending has
  // locked it and cut its end-of-file mark.
  bool OpenForAppend(std::string_view dos_name);
  // A new empty file where none is, to be started as OpenForAppend's;
  // fails, leaving it alone, when one is.
  bool CreateNew(std::string_view dos_name);
  // A new empty file (an existing one is emptied), for writing at once and
  // not locked: for files no other run writes (tests, tools).
  bool Create(std::string_view dos_name);
  bool IsOpen() const { return fd_ >= 0; }
  // The file's first `size` bytes, its position left alone: false when it
  // is shorter or the read failed.
  bool ReadStart(void* data, size_t size) const {
    return fd_ >= 0 && ReadAllAt(fd_, data, size, 0).done == size;
  }
  // Bytes the buffer takes before it is written out.
  size_t BufferRoom() const { return kTextBufferSize - used_; }

  void Write(std::string_view bytes) {
    // Most writes only add to the buffer.
    if (writing_ && bytes.size() < BufferRoom()) {
      bytes.copy(buffer_ + used_, bytes.size());
      used_ += bytes.size();
    } else {
      WriteThroughBuffer(bytes);
    }
  }
  void WriteLineEnd() { Write("\r\n"); }
  // Writes the buffer out and syncs the file, and for a file created here
  // its directory (a failure of either ends the run as a failed write
  // does), and closes; false when the close itself failed.
  bool Close();

  void BeforeExit() override;

 private:
  friend TextFile* StartAppending(std::initializer_list<TextFile*> files, LockWait& wait);
  bool OpenWith(std::string_view dos_name, int flags);
  void StartWriting();
  // Cuts the end-of-file mark and goes to the end; false when that failed.
  bool FindEnd();
  bool CloseFile(OnWriteFailure on_failure);
  // Writes the buffer; false when the write failed and was passed over.
  bool FlushBuffer(OnWriteFailure on_failure) {
    IoResult written = WriteAll(fd_, buffer_, used_);
    // What could not be written is gone; do not try it again at exit.
    used_ = 0;
    return written.error == 0 || FlushFailed(written.error, on_failure);
  }
  // The failure of FlushBuffer's write (an errno): the stop, or false.
  bool FlushFailed(int error, OnWriteFailure on_failure);
  // Write for bytes that fill the buffer, or a file not open for writing.
  void WriteThroughBuffer(std::string_view bytes);
  // The file's lines, and a name it was created under, on the disk.
  void SyncOrStop();

  StopSite site_;
  std::string name_;  // as the run was given it
  int fd_ = -1;
  bool to_append_ = false;  // opened for appending, not yet started
  bool writing_ = false;
  char buffer_[kTextBufferSize];
  size_t used_ = 0;
  // The host path of a file created here whose directory entry is not yet
  // synced; empty otherwise.
  std::string created_path_;
};

// Starts writing the files of `files` that were opened for appending (the
// others are passed over): all of them locked whole as LockWholeFiles
// takes locks, then in each a Ctrl-Z among its last 128 bytes cut away
// with everything after it, and writing set at its end.  Returns the first
// file that could not be started, or null.
TextFile* StartAppending(std::initializer_list<TextFile*> files, LockWait& wait);
