/*
 * Assembles binary records as strings. A log record starts as 256 zero bytes, and each setter
 * overwrites its field in place and returns the builder, so calls chain until Build copies the
 * result out. Setters replace exactly as many bytes as they supply, which keeps later offsets
 * valid. The smaller records are joined from the little-endian integer helpers.
 */
#include "board_files/record_builders.h"

#include <algorithm>

namespace board_files {
namespace {

constexpr size_t kRecordSize = 256;
constexpr size_t kKindOffset = 8;
// The path fills 9-87, the pad byte is 88 and the description fills 89-133.
constexpr size_t kPathOffset = 9;  // position 1
constexpr size_t kPathPositions = 79;
constexpr size_t kPadOffset = 88;
constexpr size_t kDescriptionOffset = 89;
constexpr size_t kDescriptionSize = 45;
constexpr size_t kSizeOffset = 245;

}  // namespace

LogRecordBuilder::LogRecordBuilder() : bytes_(kRecordSize, '\0') {
  Kind('R');
  Path("");
  Pad(' ');
  Description("");
}

LogRecordBuilder& LogRecordBuilder::Kind(char kind) {
  bytes_[kKindOffset] = kind;
  return *this;
}

LogRecordBuilder& LogRecordBuilder::RawPath(const std::string& bytes) {
  // The count removed equals the count inserted, at most 79, so a short path does not shift the
  // fields behind it.
  bytes_.replace(kPathOffset, std::min(bytes.size(), kPathPositions), bytes, 0, kPathPositions);
  return *this;
}

LogRecordBuilder& LogRecordBuilder::Path(const std::string& path) {
  // Cut to 78 so that the zero byte still fits. "C:\A.ZIP" fills offsets 9-16, with the zero at 17
  // and blanks from 18 to 87.
  std::string field = path.substr(0, kPathPositions - 1) + '\0';
  field.resize(kPathPositions, ' ');
  return RawPath(field);
}

LogRecordBuilder& LogRecordBuilder::Pad(uint8_t pad) {
  bytes_[kPadOffset] = static_cast<char>(pad);
  return *this;
}

LogRecordBuilder& LogRecordBuilder::Description(const std::string& text) {
  bytes_.replace(kDescriptionOffset, kDescriptionSize, DescriptionField(text));
  return *this;
}

LogRecordBuilder& LogRecordBuilder::Size(int32_t file_bytes) {
  bytes_.replace(kSizeOffset, 4, Int32Bytes(file_bytes));
  return *this;
}

LogRecordBuilder& LogRecordBuilder::Byte(size_t offset, uint8_t value) {
  // at() throws std::out_of_range for an offset of 256 or more instead of writing past the record.
  bytes_.at(offset) = static_cast<char>(value);
  return *this;
}

std::string DescriptionField(const std::string& text) {
  std::string field = text.substr(0, kDescriptionSize);
  field.resize(kDescriptionSize, ' ');
  return field;
}

std::string ReceivedFile(const std::string& path, int32_t file_bytes,
                         const std::string& description) {
  return LogRecordBuilder().Path(path).Size(file_bytes).Description(description).Build();
}

std::string LogOf(const std::vector<std::string>& records, const std::string& tail) {
  std::string log;
  for (const std::string& record : records) log += record;
  return log + tail;
}

std::string Int16Bytes(int16_t value) {
  // Going through unsigned makes the high byte come out right for negatives: -2 is 0xFFFE and
  // gives FE FF.
  auto u = static_cast<uint16_t>(value);
  return {static_cast<char>(u & 0xFF), static_cast<char>(u >> 8)};
}

std::string Int32Bytes(int32_t value) {
  auto u = static_cast<uint32_t>(value);
  std::string bytes;
  // Lowest byte first: 1234567 is 0x12D687 and gives 87 D6 12 00.
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((u >> (8 * i)) & 0xFF);
  return bytes;
}

// The extra records are numbered from 1000 and carry fixed filler, so the file is 6 + 6 * `more`
// bytes long.
std::string WhosOnFile(int16_t user_number, uint32_t spitfire, int more) {
  std::string file = Int16Bytes(user_number) + Int32Bytes(static_cast<int32_t>(spitfire));
  for (int i = 0; i < more; ++i)
    file += Int16Bytes(static_cast<int16_t>(1000 + i)) + "\xAA\xBB\xCC\xDD";
  return file;
}

std::string CreditBytes(int16_t user_number, int16_t kb, int16_t files, uint32_t reserved) {
  return Int16Bytes(user_number) + Int16Bytes(kb) + Int16Bytes(files) +
         Int32Bytes(static_cast<int32_t>(reserved));
}

}  // namespace board_files
