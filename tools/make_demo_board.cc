// Writes a small sample board for trying the programs out: one caller's
// Bimodem session (FOO.ZIP and BAR.ARC received), the file area's listing,
// the call log, the who-is-on record of user 37 and a user file of 40.
//
//   make_demo_board DIR     lays out DIR/SF (the Spitfire home, drive C:'s
//                           \SF when DOSDRIVE_C=DIR) and DIR/RECV
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/coding.h"

namespace {

constexpr size_t kLogRecord = 256;
constexpr size_t kUserRecord = 315;
constexpr size_t kFilesUploadedOffset = 116;
constexpr size_t kKbUploadedOffset = 124;
constexpr uint16_t kCaller = 37;
constexpr int kUsers = 40;

bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::fprintf(stderr, "make_demo_board: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

void Put(std::string& record, size_t offset, const std::string& bytes) {
  record.replace(offset, bytes.size(), bytes);
}

// A log record: kind at 8, the zero-terminated path from 9, the pad blank
// at 88, 45 description bytes from 89, the size (int32 LE) at 245.
std::string LogRecord(char kind, const std::string& path, const std::string& description,
                      int32_t size) {
  std::string record(kLogRecord, '\0');
  record[8] = kind;
  std::string field = path + '\0';
  field.resize(79, ' ');
  Put(record, 9, field);
  record[88] = ' ';
  std::string text = description;
  text.resize(45, ' ');
  Put(record, 89, text);
  uint8_t bytes[4];
  EncodeFixed32(bytes, static_cast<uint32_t>(size));
  Put(record, 245, std::string(reinterpret_cast<char*>(bytes), 4));
  return record;
}

// A listing line as the board keeps them: name, size and date, then the
// description in 45 columns.
std::string ListingLine(const std::string& head, const std::string& description) {
  std::string text = description;
  text.resize(45, ' ');
  return head + "  " + text + "\r\n";
}

// A user record: the name after its length byte, the upload totals
// (int32 LE) at 116 and 124; the board's other fields left zero.
std::string UserRecord(const std::string& name, int32_t files, int32_t kb) {
  std::string record(kUserRecord, '\0');
  record[0] = static_cast<char>(name.size());
  Put(record, 1, name);
  uint8_t bytes[4];
  EncodeFixed32(bytes, static_cast<uint32_t>(files));
  Put(record, kFilesUploadedOffset, std::string(reinterpret_cast<char*>(bytes), 4));
  EncodeFixed32(bytes, static_cast<uint32_t>(kb));
  Put(record, kKbUploadedOffset, std::string(reinterpret_cast<char*>(bytes), 4));
  return record;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_board DIR\n");
    return 2;
  }
  const std::filesystem::path board = argv[1];
  std::error_code ignored;
  std::filesystem::remove(board / "SF" / "WORK" / "UPTALLY.DAT", ignored);

  std::string log = LogRecord('S', "C:\\SF\\DOORS\\NEWS.TXT", "Sent to the caller", 4000) +
                    LogRecord('R', "C:\\RECV\\FOO.ZIP", "Foo, the arcade game everyone asks for", 12345) +
                    LogRecord('R', "C:\\RECV\\BAR.ARC", "Bar utilities for the sysop", 2600);

  // Two lines from earlier uploads and an editor's end-of-file mark, which
  // the new lines replace.
  std::string listing = ListingLine("QUEST.ZIP      123,456  04-30-94", "A text adventure in the old style") +
                        ListingLine("CHESS.ARC       45,000  05-02-94", "Chess against the computer, EGA") +
                        "\x1A";

  std::string users;
  for (int i = 0; i < kUsers; ++i) {
    std::string name = i == 0 ? "Sysop" : i == kCaller ? "Joe Caller" : "User " + std::to_string(i);
    users += UserRecord(name, i * 3, i * 250);
  }

  uint8_t whos_on[6] = {};
  EncodeFixed16(whos_on, kCaller);

  bool ok = WriteFile(board / "RECV" / "BIMODEM.LOG", log) &&
            WriteFile(board / "SF" / "GAMES" / "SFFILES.BBS", listing) &&
            WriteFile(board / "SF" / "CALLERS.TMP", "Joe Caller on line 1 at 14:00:12\r\n") &&
            WriteFile(board / "SF" / "WORK" / "SFWHOSON.DAT",
                      std::string(reinterpret_cast<char*>(whos_on), sizeof whos_on)) &&
            WriteFile(board / "SF" / "WORK" / "SFUSERS.DAT", users);
  return ok ? 0 : 1;
}
