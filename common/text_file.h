// Text files (the listing SFFILES.BBS and CALLERS.TMP): lines end in CR LF
// and output is collected in a buffer that is written out at a line end
// once it holds 128 bytes, and when the file closes: every write ends at a
// line end, so a run killed at any moment leaves no line cut short, and a
// write a full disk took in part is cut off again.  A file found ending
// inside a line (a power cut, an editor) gets a line end before the first
// new line, so none is glued to it.  Whatever is buffered when a run ends
// early is written out first, so no line handed to the file is lost.  A
// file opened for appending is locked whole against other runs until it
// closes.  Close puts its lines on the disk (synced, with the name of a
// file it created), so they survive a power cut once it has returned.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos_error.h"
#include "common/dos_path.h"
#include "common/file_lock.h"
#include "common/io.h"
#include "common/run_end.h"

// The buffer is written out at the first line end that finds this much in it.
constexpr size_t kTextBufferSize = 128;
// Room for that and the longest entry the converter writes after it; only
// a longer run of bytes without a line end is written out inside a line.
constexpr size_t kTextBufferCapacity = 1024;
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
  // A file created where none is; an existing file is left alone and the
  // create fails.  Written at its end, as OpenForAppend's, once
  // StartAppending has locked it.
  bool CreateNew(std::string_view dos_name);
  // A new empty file (an existing one is emptied), for writing at once and
  // not locked: for files no other run writes (tests, tools).
  bool Create(std::string_view dos_name);
  // A file in memory only, for writing at once: text made to be compared.
  bool CreateInMemory();
  // Everything written to a file made by CreateInMemory, which then closes.
  std::string TakeMemoryText();
  bool IsOpen() const { return file_.IsOpen(); }
  // The file's first `size` bytes, its position left alone: false when it
  // is shorter or the read failed.
  bool ReadStart(void* data, size_t size) const {
    return file_.IsOpen() && ReadAllAt(file_.fd(), data, size, 0).done == size;
  }

  void Write(std::string_view bytes) {
    // Nearly every write only adds to the buffer.
    if (writing_ && bytes.size() <= kTextBufferCapacity - used_) {
      bytes.copy(buffer_ + used_, bytes.size());
      used_ += bytes.size();
    } else {
      WriteThroughBuffer(bytes);
    }
  }
  void WriteLineEnd() { Write("\r\n"); }
  // The bytes so far end at a line end (of a whole entry): the buffer is
  // written out here once it holds kTextBufferSize bytes.
  void AtLineEnd() {
    if (used_ >= kTextBufferSize) FlushBuffer(OnWriteFailure::kStop);
  }

  // Once appending has started: the file's length then, after the cut of
  // its end-of-file mark, and the line end the first new line is to follow
  // ("", "\n" after a lone CR, or "\r\n").
  uint64_t StartLength() const { return start_length_; }
  // How many bytes the cut at the end-of-file mark took away (0-128).
  size_t CutLength() const { return cut_length_; }
  std::string_view Lead() const { return {lead_, lead_size_}; }
  // The file's bytes from `offset` to StartLength(); false when they
  // could not be read.
  bool ReadFrom(uint64_t offset, std::string& bytes) const;
  // Before anything is written: new text goes at `offset` (up to
  // StartLength(); the file is cut there), after `lead` in place of
  // Lead().  False when the cut failed.
  bool ContinueAt(uint64_t offset, std::string_view lead);
  // Writes the buffer out and syncs the file, and for a file created here
  // its directory (a failure of either ends the run as a failed write
  // does), and closes; false when the close itself failed.
  bool Close();

  void BeforeExit() override;

 private:
  friend TextFile* StartAppending(std::initializer_list<TextFile*> files, LockWait& wait,
                                  std::vector<FileToLock> more);
  // Closes what the file held, before an open: the state of one not yet
  // written.
  void CloseForOpen();
  void StartWriting();
  // The buffer holding the lead alone, still to go out.
  void PutLeadInBuffer();
  // Cuts the end-of-file mark and what follows it, notes the lead, and
  // goes to the end; false when that failed.
  bool CutEndMarkAndSeekEnd();
  bool CloseFile(OnWriteFailure on_failure);
  // Writes the buffer; false when the write failed and was passed over.
  bool FlushBuffer(OnWriteFailure on_failure) {
    IoResult written = WriteAll(file_.fd(), buffer_, used_);
    // What could not be written is gone; do not try it again at exit.
    used_ = 0;
    lead_pending_ = false;
    return written.error == 0 || FlushFailed(written, on_failure);
  }
  // The failure of FlushBuffer's write: what it put in the file cut off
  // again, then the stop, or false.
  bool FlushFailed(const IoResult& written, OnWriteFailure on_failure);
  // The lead alone in the buffer, nothing after it: dropped, so a file
  // that gets no new line is left as it was.
  void DropLoneLead() {
    if (lead_pending_ && used_ == lead_size_) used_ = 0;
  }
  // Write for bytes that fill the buffer, or a file not open for writing.
  void WriteThroughBuffer(std::string_view bytes);
  // The file's lines, and a name it was created under, on the disk.
  void SyncOrStop();

  StopSite site_;
  FileHandle file_;
  bool to_append_ = false;  // opened for appending, not yet started
  bool writing_ = false;
  char buffer_[kTextBufferCapacity];
  size_t used_ = 0;
  uint64_t start_length_ = 0;
  size_t cut_length_ = 0;
  char lead_[2] = {};
  size_t lead_size_ = 0;
  // The lead is in the buffer and nothing has been written yet.
  bool lead_pending_ = false;
};

// Starts writing the files of `files` that were opened for appending (the
// others are passed over): all of them locked whole as LockWholeFiles
// takes locks, then in each a Ctrl-Z among its last 128 bytes cut away
// with everything after it, and writing set at its end.  Returns the first
// file that could not be started, or null.  `more` are other files locked
// in the same way with them.
TextFile* StartAppending(std::initializer_list<TextFile*> files, LockWait& wait,
                         std::vector<FileToLock> more = {});
