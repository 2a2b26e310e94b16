// Builders of the converter's input records: Bimodem log records, the
// who-is-on file and the credit file, built field by field so a test shows
// exactly the bytes that matter to it.  Encodings are written out here on
// their own, not borrowed from the code under test, and need no test
// framework: the demo and benchmark board writers use them too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board_files {

// One 256-byte log record.  By default a received file: kind 'R', an empty
// path (a zero byte at position 1, blanks after it), PathPad a blank, a
// description of 45 blanks and FileBytes 0.  Unnamed bytes stay zero.
class LogRecordBuilder {
 public:
  LogRecordBuilder();

  LogRecordBuilder& Kind(char kind);
  // FilePath positions 1-79 set to `bytes` exactly (cut at 79); positions
  // after it are left as they were.
  LogRecordBuilder& RawPath(const std::string& bytes);
  // `path`, a zero byte, then blanks to position 79.
  LogRecordBuilder& Path(const std::string& path);
  LogRecordBuilder& Pad(uint8_t pad);
  // `text` padded with blanks (or cut) to 45 bytes.
  LogRecordBuilder& Description(const std::string& text);
  LogRecordBuilder& Size(int32_t file_bytes);
  // Any byte of the record, for the ones no field names.
  LogRecordBuilder& Byte(size_t offset, uint8_t value);

  std::string Build() const { return bytes_; }

 private:
  std::string bytes_;
};

// `text` cut or padded with blanks to the 45 bytes of a description, as
// the log record, the listing line and the note carry it.
std::string DescriptionField(const std::string& text);

// The usual received file: `path` zero-terminated, blanks after it.
std::string ReceivedFile(const std::string& path, int32_t file_bytes,
                         const std::string& description);

// `records` joined, with `tail` bytes of a partial record after them.
std::string LogOf(const std::vector<std::string>& records, const std::string& tail = "");

// SFWHOSON.DAT: a 6-byte record with `user_number` and `spitfire` bytes
// 2-5, then `more` records.
std::string WhosOnFile(int16_t user_number, uint32_t spitfire = 0, int more = 0);

// A 10-byte credit record as the credit file holds it.
std::string CreditBytes(int16_t user_number, int16_t kb, int16_t files, uint32_t reserved = 0);

// Little-endian integers.
std::string Int16Bytes(int16_t value);
std::string Int32Bytes(int32_t value);

}  // namespace board_files
