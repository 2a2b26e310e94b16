// Text files (the listing SFFILES.BBS and CALLERS.TMP): lines end in CR LF
// and output is collected in a 128-byte buffer, written when full and when
// the file closes.  Whatever is buffered when a run ends early is written
// out first, so no line handed to the file is lost.  A file open for
// writing is locked whole against other runs until it closes.  Close puts
// its lines on the disk (synced, with the name of a file it created), so
// they survive a power cut once it has returned.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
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

  void Write(std::string_view bytes);
  void WriteLineEnd() { Write("\r\n"); }
  // Writes the buffer out and syncs the file, and for a file created here
  // its directory (a failure of either ends the run as a failed write
  // does), and closes; false when the close itself failed.
  bool Close();

  void BeforeExit() override;

 private:
  bool OpenForWriting(int fd);
  bool CreateWith(std::string_view dos_name, int flags);
  bool CloseFile(OnWriteFailure on_failure);
  // Writes the buffer; false when the write failed and was passed over.
  bool FlushBuffer(OnWriteFailure on_failure);
  // The file's lines, and a name it was created under, on the disk.
  void SyncOrStop();

  StopSite site_;
  int fd_ = -1;
  bool writing_ = false;
  char buffer_[kTextBufferSize];
  size_t used_ = 0;
  // The host path of a file created here whose directory entry is not yet
  // synced; empty otherwise.
  std::string created_path_;
};
