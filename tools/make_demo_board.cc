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

#include "board_files/record_builders.h"
#include "board_files/user_records.h"

namespace {

using board_files::DescriptionField;
using board_files::LogRecordBuilder;

constexpr int16_t kCaller = 37;
constexpr int kUsers = 40;

bool WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) std::fprintf(stderr, "make_demo_board: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

// A listing line as the board keeps them: name, size and date, then the
// description in 45 columns.
std::string ListingLine(const std::string& head, const std::string& description) {
  return head + "  " + DescriptionField(description) + "\r\n";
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

  std::string log = board_files::LogOf({
      LogRecordBuilder()
          .Kind('S')
          .Path("C:\\SF\\DOORS\\NEWS.TXT")
          .Description("Sent to the caller")
          .Size(4000)
          .Build(),
      board_files::ReceivedFile("C:\\RECV\\FOO.ZIP", 12345,
                                "Foo, the arcade game everyone asks for"),
      board_files::ReceivedFile("C:\\RECV\\BAR.ARC", 2600, "Bar utilities for the sysop"),
  });

  // Two lines from earlier uploads and an editor's end-of-file mark, which
  // the new lines replace.
  std::string listing =
      ListingLine("QUEST.ZIP      123,456  04-30-94", "A text adventure in the old style") +
      ListingLine("CHESS.ARC       45,000  05-02-94", "Chess against the computer, EGA") + "\x1A";

  std::string users;
  for (int i = 0; i < kUsers; ++i) {
    std::string name = i == 0 ? "Sysop" : i == kCaller ? "Joe Caller" : "User " + std::to_string(i);
    users += board_files::PlainUserRecordBytes({name, i * 3, i * 250});
  }

  bool ok = WriteFile(board / "RECV" / "BIMODEM.LOG", log) &&
            WriteFile(board / "SF" / "GAMES" / "SFFILES.BBS", listing) &&
            WriteFile(board / "SF" / "CALLERS.TMP", "Joe Caller on line 1 at 14:00:12\r\n") &&
            WriteFile(board / "SF" / "WORK" / "SFWHOSON.DAT", board_files::WhosOnFile(kCaller)) &&
            WriteFile(board / "SF" / "WORK" / "SFUSERS.DAT", users);
  return ok ? 0 : 1;
}
