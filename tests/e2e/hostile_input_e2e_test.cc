// Hostile bytes in names and descriptions: escape and control sequences,
// C1 bytes, NUL, 0xFF, line ends and the end-of-file mark.  The terminal
// must receive glyphs only, never a control sequence taken from data, and
// the listing must keep one line per file.
#include <gtest/gtest.h>

#include "tests/support/board_runs.h"

using namespace test_support;

namespace {

const std::vector<std::string> kHostile = {
    std::string("\x1b[2J\x1b[H", 7),              // erase display, cursor home
    std::string("\x1b]0;owned\x07", 10),          // OSC window title ended by BEL
    std::string("\x1b]52;c;ZXZpbA==\x1b\\", 18),  // OSC clipboard write ended by ST
    std::string("\x9b"
                "31m\x9b"
                "2J",
                8),                              // 8-bit CSI
    std::string("\x85\x8d\x90\x9d\x9e\x9f", 6),  // C1: NEL, RI, DCS, OSC, PM, APC
    std::string("A\0B\xff"
                "C",
                5),  // NUL and 0xFF
    std::string("L1\rL2\nL3\r\nL4\x1a"
                "END",
                14),                             // CR, LF, CR LF, Ctrl-Z
    std::string("\x07\x07\x08\x7f\x0e\x0f", 6),  // bells, backspace, DEL, shift out/in
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "text after the last line end";
  return lines;
}

void ExpectNoLineBreakInside(const std::vector<std::string>& lines, const char* file) {
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find_first_of(std::string("\r\n\x1a", 3)), std::string::npos)
        << file << ": " << Printable(line);
  }
}

TEST(HostileInput, ConverterWritesOneLinePerFileAndNoControlReachesTheTerminal) {
  ConverterBoard b;
  std::vector<std::string> records;
  for (const std::string& bytes : kHostile) {
    records.push_back(ReceivedFile("C:\\RECV\\" + bytes, 1234, bytes + " desc"));
    // The same bytes with no zero byte to end the name: the whole field.
    records.push_back(LogRecordBuilder()
                          .RawPath(std::string(79, 'x').replace(5, bytes.size(), bytes))
                          .Description(bytes)
                          .Size(99)
                          .Build());
  }
  WriteFileBytes(b.Path("LOG.DAT"), LogOf(records));
  const std::string listing_before = ReadFileBytes(b.Path("SFFILES.BBS"));
  const std::string callers_before = ReadFileBytes(b.Path("CALLERS.TMP"));
  // The listing's path carries high bytes too (the command line cannot
  // carry C0 bytes: they separate arguments).
  std::string listing_name = "C:\\\x9b\x85\xff\xe9.BBS";
  std::filesystem::rename(b.Path("SFFILES.BBS"), b.Path(listing_name.substr(3)));
  PtyResult r = RunOn(b.dir.path(), UPTALLY_BIN, {"C:\\LOG.DAT", listing_name, "Y", "Y"});
  ASSERT_EQ(r.exit_code, 0) << r.Describe();
  std::string offending;
  EXPECT_TRUE(HasOnlyExpectedControls(r.raw, &offending)) << offending;
  EXPECT_EQ(CountBells(r.raw), 0);
  // CP437 glyphs of 9B 85 FF E9: cent sign, a grave, no-break space, Theta.
  EXPECT_EQ(r.screen.Row(11), "Finished Writing C:\\\u00a2\u00e0\u00a0\u0398.BBS")
      << r.screen.Dump();

  std::string listing = ReadFileBytes(b.Path(listing_name.substr(3)));
  std::vector<std::string> lines = Lines(listing.substr(listing_before.find('\x1a')));
  EXPECT_EQ(lines.size(), records.size());
  ExpectNoLineBreakInside(lines, "listing");
  std::string callers = ReadFileBytes(b.Path("CALLERS.TMP"));
  std::vector<std::string> notes = Lines(callers.substr(callers_before.find('\x1a')));
  EXPECT_EQ(notes.size(), 2 * records.size());
  ExpectNoLineBreakInside(notes, "CALLERS.TMP");
}

TEST(HostileInput, UpdaterShowsUserNamesAsGlyphsOnly) {
  std::vector<TestUser> users;
  std::vector<Credit> credits;
  for (size_t i = 0; i < kHostile.size(); ++i) {
    users.push_back({kHostile[i], 0, 0});
    credits.push_back({static_cast<int16_t>(i), 1, 1});
  }
  // Last shown: a name with one of every byte value that is a control
  // somewhere (C0, DEL, C1).
  std::string all_controls;
  for (int c = 0; c < 32; ++c) all_controls += static_cast<char>(c);
  for (int c = 0x7f; c < 0xa0; ++c) all_controls += static_cast<char>(c);
  users.push_back({all_controls, 0, 0});
  credits.push_back({static_cast<int16_t>(users.size() - 1), 1, 1});
  UpdaterBoard b(credits);
  WriteFileBytes(b.Path("WORK/SFUSERS.DAT"), UsersFileOf(users));
  PtyResult r = RunOn(b.dir.path(), UPCREDIT_BIN, {});
  ASSERT_EQ(r.exit_code, 0) << r.Describe();
  std::string offending;
  EXPECT_TRUE(HasOnlyExpectedControls(r.raw, &offending)) << offending;
  EXPECT_EQ(CountBells(r.raw), 0);
  // NUL is a blank; 01-03 are the faces and the heart; ESC is an arrow.
  EXPECT_EQ(r.screen.Text(41, 7, 4), " \u263a\u263b\u2665") << r.screen.Dump();
  EXPECT_EQ(r.screen.At(41 + 0x1b, 7).text, "\u2190");
  EXPECT_EQ(r.screen.Row(11), "Finished Updating SFUSERS.DAT");
}

}  // namespace
