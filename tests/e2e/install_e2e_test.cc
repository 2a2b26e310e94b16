// The install tree: `cmake --install` puts both programs, still sealed, the
// bridge and its service, and the manual pages under the prefix; the
// installed programs run, stripped or not, an altered one is refused, and
// the pages format without a warning.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "board_files/record_builders.h"
#include "board_files/user_records.h"
#include "tests/e2e/frame_texts.h"
#include "tests/support/pty_run.h"
#include "tests/support/test_util.h"

using namespace test_support;

namespace {

struct Command {
  int exit_code = -1;
  std::string out, err;
};

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs `command` under /bin/sh with stdout and stderr kept apart.
Command Shell(const TempDir& dir, const std::string& command) {
  std::string out = dir.File("cmd.out"), err = dir.File("cmd.err");
  int status = std::system((command + " >" + Quoted(out) + " 2>" + Quoted(err)).c_str());
  Command result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFileBytes(out);
  result.err = ReadFileBytes(err);
  return result;
}

class InstallTree : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = dir_.File("prefix");
    Command install = Shell(
        dir_, "cmake --install " + Quoted(UPTALLY_BUILD_DIR) + " --prefix " + Quoted(prefix_));
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  }

  std::string Installed(const std::string& relative) const { return prefix_ + "/" + relative; }

  TempDir dir_;
  std::string prefix_;
};

TEST_F(InstallTree, HoldsTheProgramsTheManualPagesAndTheBridgesService) {
  for (auto [installed, built] : std::vector<std::pair<std::string, std::string>>{
           {"bin/uptally", UPTALLY_BIN}, {"bin/upcredit", UPCREDIT_BIN}}) {
    SCOPED_TRACE(installed);
    ASSERT_TRUE(FileExists(Installed(installed)));
    EXPECT_EQ(access(Installed(installed).c_str(), X_OK), 0);
    // Byte for byte the sealed build output: nothing stripped or relinked.
    EXPECT_TRUE(ReadFileBytes(Installed(installed)) == ReadFileBytes(built));
  }
  EXPECT_EQ(access(Installed("bin/upbridge").c_str(), X_OK), 0);
  // The pages as Debian wants them: gzip -9n, no name or time stamp inside.
  for (std::string page : {"uptally.1.gz", "upcredit.1.gz", "upbridge.1.gz"}) {
    SCOPED_TRACE(page);
    std::string zipped = ReadFileBytes(Installed("share/man/man1/" + page));
    ASSERT_GE(zipped.size(), 10u);
    EXPECT_EQ(zipped.substr(0, 8), std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00", 8));
    EXPECT_EQ(zipped[8], '\x02') << "not the best compression";
  }
  EXPECT_TRUE(FileExists(Installed("share/doc/uptally/copyright")));
  EXPECT_TRUE(FileExists(Installed("share/doc/uptally/changelog.gz")));
  EXPECT_TRUE(FileExists(Installed("share/doc/uptally/examples/board.conf")));
  EXPECT_TRUE(FileExists(Installed("share/upbridge/UPRUN.BAT")));
  EXPECT_TRUE(FileExists(Installed("share/upbridge/UPRUNNET.BAT")));
}

// The unit's line `key`=..., or nothing.
std::string UnitLine(const std::string& unit, const std::string& key) {
  size_t at = unit.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  return unit.substr(at, unit.find('\n', at) - at);
}

// The unit names the upbridge and the settings of the install it came
// with, for whatever prefix the install is given: the fixture's, and the
// package's and make install's staged as a package is staged.
TEST_F(InstallTree, UnitNamesTheInstalledBridgeAndItsSettings) {
  std::string unit = ReadFileBytes(Installed("lib/systemd/system/upbridge@.service"));
  EXPECT_EQ(UnitLine(unit, "ExecStart"), Installed("bin/upbridge"));
  EXPECT_EQ(UnitLine(unit, "EnvironmentFile"), Installed("etc/upbridge/%i.conf"));
  Command help = Shell(dir_, Quoted(UnitLine(unit, "ExecStart")) + " --help");
  EXPECT_EQ(help.exit_code, 0) << help.err;

  struct Layout {
    std::string prefix, exec_start, settings;
  };
  for (const Layout& layout : std::vector<Layout>{
           {"/usr", "/usr/bin/upbridge", "/etc/upbridge/%i.conf"},
           {"/usr/local", "/usr/local/bin/upbridge", "/usr/local/etc/upbridge/%i.conf"},
           {"/opt/bbs", "/opt/bbs/bin/upbridge", "/etc/opt/bbs/upbridge/%i.conf"}}) {
    SCOPED_TRACE(layout.prefix);
    std::string stage = dir_.File("stage" + std::to_string(layout.prefix.size()));
    Command install = Shell(dir_, "DESTDIR=" + Quoted(stage) + " cmake --install " +
                                      Quoted(UPTALLY_BUILD_DIR) + " --prefix " + layout.prefix);
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    unit = ReadFileBytes(stage + layout.prefix + "/lib/systemd/system/upbridge@.service");
    EXPECT_EQ(UnitLine(unit, "ExecStart"), layout.exec_start);
    EXPECT_EQ(access((stage + layout.exec_start).c_str(), X_OK), 0);
    EXPECT_EQ(UnitLine(unit, "EnvironmentFile"), layout.settings);
  }
}

// The README's nightly crontab, run as cron runs it (sh, the crontab's
// PATH, no terminal) against each install: upcredit is found from the
// package's /usr/bin and from make install's /usr/local/bin alike, and the
// settings it reads are where the installed unit reads them.
TEST_F(InstallTree, ReadmeCronLineFindsUpcreditFromThePackageAndFromMakeInstall) {
  std::string readme = ReadFileBytes(UPTALLY_SOURCE_DIR "/README.md");
  size_t step = readme.find("**Apply the credits every night**");
  ASSERT_NE(step, std::string::npos);
  size_t block = readme.find("```", step) + 3;
  std::istringstream lines(readme.substr(block, readme.find("```", block) - block));
  std::string path_line, entry;
  for (std::string line; std::getline(lines, line);) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    line = line.substr(start);
    if (line.starts_with("PATH=")) path_line = line.substr(5);
    if (line[0] >= '0' && line[0] <= '9') entry = line;
  }
  ASSERT_NE(path_line, "") << "the crontab sets no PATH";
  std::istringstream fields(entry);
  std::string field;
  for (int i = 0; i < 5; ++i) fields >> field;
  std::string command;
  std::getline(fields, command);
  // The settings file and the log, moved into the scratch directory.
  size_t dot = command.find("; . ") + 4;
  std::string settings = command.substr(dot, command.find(';', dot) - dot);
  std::string conf = dir_.File("myboard.conf"), log = dir_.File("upcredit.log");
  command.replace(dot, settings.size(), conf);
  size_t append = command.rfind(">>") + 2;
  command.replace(append, command.find(' ', append) - append, log);
  EXPECT_EQ(std::filesystem::path(settings).parent_path().string() + "/%i.conf",
            "/usr/local/etc/upbridge/%i.conf")
      << "not where make install's unit reads the settings";

  WriteFileBytes(dir_.File("board/SF/WORK/SFUSERS.DAT"), UsersFileOf(NumberedUsers(3)));
  WriteFileBytes(dir_.File("board/SF/WORK/UPTALLY.DAT"), CreditFileOf({{2, 14, 2}}));
  WriteFileBytes(conf, "SFPATH='C:\\SF'\nDOSDRIVE_C='" + dir_.File("board") + "'\n");
  for (std::string prefix : {"/usr", "/usr/local"}) {
    SCOPED_TRACE(prefix);
    std::string stage = dir_.File("cron-stage" + std::to_string(prefix.size()));
    Command install = Shell(dir_, "DESTDIR=" + Quoted(stage) + " cmake --install " +
                                      Quoted(UPTALLY_BUILD_DIR) + " --prefix " + prefix);
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    // The crontab's PATH within the stage, then the host's for date.
    std::string path;
    std::istringstream dirs(path_line);
    for (std::string part; std::getline(dirs, part, ':');) path += stage + part + ":";
    unlink(log.c_str());
    Command cron = Shell(dir_, "env -i PATH=" + Quoted(path + "/usr/bin:/bin") + " sh -c " +
                                   Quoted(command) + " </dev/null");
    std::string logged = FileExists(log) ? ReadFileBytes(log) : "";
    EXPECT_NE(logged.find("upcredit exit 0\n"), std::string::npos) << logged << cron.err;
  }
  EXPECT_EQ(ReadFileBytes(dir_.File("board/SF/WORK/UPTALLY.DAT")), "");
}

TEST_F(InstallTree, InstalledConverterPassesItsIntegrityCheck) {
  PtyRun run;
  run.argv = {Installed("bin/uptally")};
  PtyResult r = RunOnPty(run);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.exit_code, 1) << r.Describe();
  EXPECT_EQ(r.screen.Row(11), "  Too few arguments Supplied!!") << r.screen.Dump();
  EXPECT_EQ(r.screen.Row(12), "  Usage:  UPTALLY <Log File> <Output File> <LOG> <SFUSERS>");
}

TEST_F(InstallTree, InstalledUpdaterCreditsAUser) {
  std::vector<TestUser> users = NumberedUsers(3);
  std::vector<Credit> credits = {{2, 14, 2}};
  std::string users_file = UsersFileOf(users);
  WriteFileBytes(dir_.File("board/SFUSERS.DAT"), users_file);
  WriteFileBytes(dir_.File("board/UPTALLY.DAT"), CreditFileOf(credits));

  PtyRun run;
  run.argv = {Installed("bin/upcredit"), dir_.File("board/UPTALLY.DAT"),
              dir_.File("board/SFUSERS.DAT")};
  PtyResult r = RunOnPty(run);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.exit_code, 0) << r.Describe();
  EXPECT_EQ(r.screen.Row(11), "Finished Updating SFUSERS.DAT") << r.screen.Dump();
  EXPECT_TRUE(ReadFileBytes(dir_.File("board/SFUSERS.DAT")) ==
              WithTotals(users_file, CreditedTotals(users, credits)));
  EXPECT_EQ(ReadFileBytes(dir_.File("board/UPTALLY.DAT")), "");
}

// What a package does to the programs: `cmake --install --strip` (the same
// step as CPack's CPACK_STRIP_FILES) leaves programs that still pass their
// integrity check.
TEST_F(InstallTree, StrippedProgramsRun) {
  std::string stripped = dir_.File("stripped");
  Command install = Shell(dir_, "cmake --install " + Quoted(UPTALLY_BUILD_DIR) + " --prefix " +
                                    Quoted(stripped) + " --strip");
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  for (auto [installed, built] : std::vector<std::pair<std::string, std::string>>{
           {"/bin/uptally", UPTALLY_BIN}, {"/bin/upcredit", UPCREDIT_BIN}}) {
    SCOPED_TRACE(installed);
    EXPECT_LT(ReadFileBytes(stripped + installed).size(), ReadFileBytes(built).size())
        << "not stripped";
  }
  PtyRun run;
  run.argv = {stripped + "/bin/uptally"};
  PtyResult r = RunOnPty(run);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.exit_code, 1) << r.Describe();
  EXPECT_EQ(r.screen.Row(11), "  Too few arguments Supplied!!") << r.screen.Dump();

  run.argv = {stripped + "/bin/upcredit", "?"};
  r = RunOnPty(run);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.exit_code, 1) << r.Describe();
  EXPECT_EQ(r.screen.Row(12), frame_texts::kUpcreditUsage[0]) << r.screen.Dump();
}

// A changed byte of what the program loads (here the text of its own usage
// screen) is refused before anything is shown or opened.
TEST_F(InstallTree, AlteredProgramRefusesToRun) {
  std::string bytes = ReadFileBytes(Installed("bin/uptally"));
  size_t text = bytes.find("Too few arguments Supplied");
  ASSERT_NE(text, std::string::npos);
  bytes[text] = 't';
  std::string altered = dir_.File("uptally-altered");
  WriteFileBytes(altered, bytes);
  ASSERT_EQ(chmod(altered.c_str(), 0755), 0);
  PtyRun run;
  run.argv = {altered};
  PtyResult r = RunOnPty(run);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.exit_code, 1) << r.Describe();
  EXPECT_EQ(r.screen.Row(12), "Program file damaged or altered!") << r.screen.Dump();
  EXPECT_EQ(r.screen.Row(13), "Halting!!!");
}

// `man --warnings` names every troff complaint on stderr; a clean page
// leaves it empty and still has each of the usual sections.
Command FormatPage(const TempDir& dir, const std::string& page, int width = 80) {
  return Shell(dir, "LC_ALL=C.UTF-8 MANWIDTH=" + std::to_string(width) + " man --warnings -l " +
                        Quoted(page));
}

TEST_F(InstallTree, ManualPagesFormatWithoutWarnings) {
  const std::vector<std::string> sections = {"NAME",        "SYNOPSIS",    "DESCRIPTION",
                                             "ARGUMENTS",   "ENVIRONMENT", "FILES",
                                             "EXIT STATUS", "EXAMPLES",    "SEE ALSO"};
  for (std::string page : {"uptally.1", "upcredit.1"}) {
    SCOPED_TRACE(page);
    Command man = FormatPage(dir_, Installed("share/man/man1/" + page + ".gz"));
    EXPECT_EQ(man.exit_code, 0);
    EXPECT_EQ(man.err, "");
    for (const std::string& section : sections)
      EXPECT_NE(man.out.find("\n" + section + "\n"), std::string::npos) << section;
    EXPECT_NE(man.out.find("SFPATH"), std::string::npos);
    EXPECT_NE(man.out.find("DOSDRIVE_X"), std::string::npos);
  }
  // The same check sees a page with a fault in it.
  WriteFileBytes(dir_.File("broken.1"), ".TH BROKEN 1\n.SH NAME\nbroken \\- x\n.XX y\n");
  EXPECT_NE(FormatPage(dir_, dir_.File("broken.1")).err, "");
}

// The package's postinst as dpkg runs it ("configure"), on a copy of the
// host's /etc in a mount namespace of its own, without systemd: it creates
// the system user and group bbs that the unit runs as, and a second run
// (an upgrade) changes nothing.
TEST(PackageScripts, PostinstCreatesTheBridgesSystemUserOnce) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  if (std::system("command -v unshare >/dev/null && command -v adduser >/dev/null") != 0)
    GTEST_SKIP() << "no unshare or adduser";
  TempDir dir;
  const std::string script =
      "set -e; cp -a /etc \"$1/etc\"; mount --bind \"$1/etc\" /etc; mount -t tmpfs none /run; "
      "getent passwd bbs && exit 3; sh \"$2\" configure; getent passwd bbs >\"$1/first\"; "
      "sh \"$2\" configure 2.0; getent passwd bbs; getent group bbs";
  Command run =
      Shell(dir, "unshare -m --propagation private sh -c " + Quoted(script) + " sh " +
                     Quoted(dir.path()) + " " + Quoted(UPTALLY_SOURCE_DIR "/package/postinst"));
  if (run.exit_code != 0 && run.err.find("mount") != std::string::npos)
    GTEST_SKIP() << "no mount namespace here: " << run.err;
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  std::istringstream lines(run.out);
  std::string user, group;
  std::getline(lines, user);
  std::getline(lines, group);
  EXPECT_EQ(user + "\n", ReadFileBytes(dir.File("first")));
  // name:x:uid:gid:comment:home:shell, a system uid, the group bbs its own.
  std::vector<std::string> fields;
  std::istringstream split(user);
  for (std::string field; std::getline(split, field, ':');) fields.push_back(field);
  ASSERT_EQ(fields.size(), 7u) << user;
  EXPECT_EQ(fields[0], "bbs");
  EXPECT_LT(std::stoi(fields[2]), 1000) << user;
  EXPECT_EQ(group.substr(0, group.find(':', 6) + 1), "bbs:x:" + fields[3] + ":") << group;
  EXPECT_EQ(fields[5], "/nonexistent");
  // The host's own files are as they were.
  EXPECT_NE(std::system("getent passwd bbs >/dev/null"), 0);
}

// Every line of every page fits a terminal of 80 columns: the examples are
// lines to copy, and one wrapped inside a path is copied wrong.
TEST_F(InstallTree, ManualPagesFitEightyColumns) {
  for (const auto& entry : std::filesystem::directory_iterator(Installed("share/man/man1"))) {
    SCOPED_TRACE(entry.path().filename().string());
    Command man = FormatPage(dir_, entry.path().string(), 80);
    ASSERT_EQ(man.exit_code, 0);
    std::istringstream lines(man.out);
    for (std::string line; std::getline(lines, line);) {
      size_t columns = 0;
      for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
      EXPECT_LE(columns, 80u) << line;
    }
  }
}

// The pages are full of names to type as they stand (C:\BIMODEM\BIMODEM.LOG,
// UPTALLY.DAT): at no width may troff break a word with a hyphen of its own
// (U+2010; a hyphen written in the text comes out as "-").
TEST_F(InstallTree, ManualPagesBreakNoWordWithAnAddedHyphen) {
  int pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Installed("share/man/man1"))) {
    ++pages;
    for (int width : {50, 60, 80, 100}) {
      SCOPED_TRACE(entry.path().filename().string() + " at " + std::to_string(width) + " columns");
      Command man = FormatPage(dir_, entry.path().string(), width);
      ASSERT_EQ(man.exit_code, 0);
      std::istringstream lines(man.out);
      for (std::string line; std::getline(lines, line);)
        EXPECT_FALSE(line.ends_with("\u2010")) << line;
    }
  }
  EXPECT_GE(pages, 2);
}

}  // namespace
