// Text files (the listing SFFILES.BBS and CALLERS.TMP): lines end in CR LF
// and output is collected in a 128-byte buffer, written when full and when
// the file closes.  Whatever is buffered when a run ends early is written
// out first, so no line handed to the file is lost.  A file open for
// writing is locked whole against other runs until it closes.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "common/dos_error.h"
#include "common/dos_path.h"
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
  // An existing file, for writing at its end.  A Ctrl-Z among its last 128
  // bytes is cut away first, with everything after it.
  bool OpenForAppend(std::string_view dos_name);
  // A new empty file (an existing one is emptied).
  bool Create(std::string_view dos_name);
  // A new empty file where none is; fails, leaving it alone, when one is.
  bool CreateNew(std::string_view dos_name);
  bool IsOpen() const { return fd_ >= 0; }
  // Which file on the host this is; nothing when not open.
  std::optional<HostFileId> Identity() const;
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
  // Writes the buffer out (a failed write ends the run like any other)
  // and closes; false when the close itself failed.
  bool Close();

  void BeforeExit() override;

 private:
  bool OpenForWriting(int fd);
  bool CreateWith(std::string_view dos_name, int flags);
  bool CloseFile(OnWriteFailure on_failure);
  // Writes the buffer; false when the write failed and was passed over.
  bool FlushBuffer(OnWriteFailure on_failure);
  // Write for bytes that fill the buffer, or a file not open for writing.
  void WriteThroughBuffer(std::string_view bytes);

  StopSite site_;
  int fd_ = -1;
  bool writing_ = false;
  char buffer_[kTextBufferSize];
  size_t used_ = 0;
};
