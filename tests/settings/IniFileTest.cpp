/*
 * Runs the settings file's reads and writes on real files and compares the resulting bytes, modes
 * and directory listing. The first tests call the read and write functions directly in the
 * fixture's work directory. The failure cases share one parameterized body, which sets the modes
 * as the test's own user, provokes the failing write in a child process, and brings the outcome
 * back as a number. The parent then restores the modes and checks that the old file is intact.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <set>
#include <string>

#include "platform/Exceptions.h"
#include "settings/IniFile.h"
#include "tests/settings/IniFixture.h"

namespace kwel {
namespace {

// The first write has to create both the file and its section; the other four append their keys in
// call order. "abc" shows that values pass through as plain text.
TEST_F(IniFileTest, CreatedOnFirstWriteAndReadBack) {
  const std::string name = (work_ / "settings.ini").string();
  const char* keys[] = {"Timer", "Frequency", "Warning", "Minimized", "StartSound"};
  const char* values[] = {"30", "40", "-1", "0", "abc"};
  for (size_t i = 0; i < 5; ++i) WriteIniString(name, kIniSectionSettings, keys[i], values[i]);

  EXPECT_EQ(Slurp(name),
            "[Settings]\nTimer=30\nFrequency=40\nWarning=-1\nMinimized=0\nStartSound=abc\n");
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(ReadIniString(name, "Settings", keys[i]), values[i]);
  EXPECT_EQ(Names(work_), std::set<std::string>{"settings.ini"});

  // umask can only be read by setting it, so it is cleared and put back at once. With a mask of
  // 022 the expected mode is 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(ModeOf(name), 0666 & ~mask) << "a new file gets the usual mode, not the temp file's";
}

// Three ways to have no file: a name that does not exist, a directory, and an empty name. Each
// reads as an empty string and does not throw.
TEST_F(IniFileTest, MissingOrUnusableFileReadsEmpty) {
  EXPECT_EQ(ReadIniString((work_ / "none.ini").string(), "Settings", "Timer"), "");
  EXPECT_EQ(ReadIniString(work_.string(), "Settings", "Timer"), "");
  EXPECT_EQ(ReadIniString("", "Settings", "Timer"), "");
}

TEST_F(IniFileTest, RewriteKeepsOtherBytesAndPermissions) {
  const fs::path file = work_ / "settings.ini";
  Put(file, "; mine\r\n[Other]\r\nA=1\r\n\r\n[Settings]\r\nTimer=5\r\n");
  ::chmod(file.c_str(), 0640);

  WriteIniString(file.string(), "Settings", "Timer", "30");
  WriteIniString(file.string(), "Settings", "Frequency", "40");

  EXPECT_EQ(Slurp(file),
            "; mine\r\n[Other]\r\nA=1\r\n\r\n[Settings]\r\nTimer=30\r\nFrequency=40\r\n");
  EXPECT_EQ(ModeOf(file), 0640u);
  EXPECT_EQ(Names(work_), std::set<std::string>{"settings.ini"});
}

// The link's target is relative, so it resolves against the link's directory, not the current one.
// Replacing the link itself would leave real.ini at Timer=5.
TEST_F(IniFileTest, WritesThroughSymbolicLink) {
  const fs::path real = work_ / "real.ini";
  const fs::path link = work_ / "settings.ini";
  Put(real, "[Settings]\nTimer=5\n");
  fs::create_symlink("real.ini", link);

  WriteIniString(link.string(), "Settings", "Timer", "30");

  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Slurp(real), "[Settings]\nTimer=30\n");
  EXPECT_EQ(Names(work_), (std::set<std::string>{"real.ini", "settings.ini"}));
}

// Numbers the child returns to the parent. Only 0 is a pass; those from 10 up mean that the setup
// failed before the write was tried.
enum ChildResult {
  kThrewTheWriteError = 0,
  kDidNotThrow = 1,
  kWrongMessage = 2,
  kOtherException = 3,
  kOldFileUnreadable = 4,
  kCannotEnterDirectory = 10,
  kCannotDropPrivileges = 11,
  kCannotLimitFileSize = 12,
};

struct FailureCase {
  const char* name;
  mode_t dirMode;
  mode_t fileMode;
  rlim_t fileSizeLimit;  // 0: none
  bool asRoot = false;   // otherwise as nobody
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class IniWriteFailure : public IniFileTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(IniWriteFailure, ThrowsAndLeavesTheOldFile) {
  const FailureCase& c = GetParam();
  const fs::path file = work_ / "settings.ini";
  const std::string old = "; keep me\n[Settings]\nTimer=30\nFrequency=40\n";
  Put(file, old);
  ::chmod(file.c_str(), c.fileMode);
  ::chmod(work_.c_str(), c.dirMode);
  const std::string dir = work_.string();

  const int result = RunInChild([&]() -> int {
    // Root ignores permission bits, so modes such as 0555 and 0000 would stop nothing without
    // this.
    if (!c.asRoot && !DropRootPrivileges()) return kCannotDropPrivileges;
    if (::chdir(dir.c_str()) != 0) return kCannotEnterDirectory;
    if (c.fileSizeLimit != 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      // The old text has 43 bytes, so a limit of 8 cuts off any full rewrite. With SIGXFSZ
      // ignored, the write returns an error instead of killing the child.
      const rlimit limit{c.fileSizeLimit, c.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return kCannotLimitFileSize;
    }
    // Unless the case is about that, the old file must be readable, so that the
    // failure comes from the write.
    if ((c.fileMode & 0444) != 0 && ReadIniString(kIniFileLiteral, "Settings", "Timer") != "30") {
      return kOldFileUnreadable;
    }
    try {
      WriteIniString(kIniFileLiteral, kIniSectionSettings, "Timer", "45");
    } catch (const EIniFileException& e) {
      return e.Message() == "In ./settings.ini kann nicht geschrieben werden" &&
                     e.ClassName() == "EIniFileException"
                 ? kThrewTheWriteError
                 : kWrongMessage;
    } catch (...) {
      return kOtherException;
    }
    return kDidNotThrow;
  });

  ::chmod(work_.c_str(), 0755);
  ::chmod(file.c_str(), 0644);
  // Skipping returns from the test, so it comes after the modes are restored.
  if (result == kCannotEnterDirectory) GTEST_SKIP() << "nobody cannot reach " << dir;
  if (c.asRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root";
  EXPECT_EQ(result, kThrewTheWriteError);
  EXPECT_EQ(Slurp(file), old);
  EXPECT_EQ(Names(work_), std::set<std::string>{"settings.ini"}) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Files, IniWriteFailure,
    ::testing::Values(FailureCase{"ReadOnlyDirectory", 0555, 0644, 0},
                      FailureCase{"UnreadableOldFile", 0777, 0000, 0},
                      FailureCase{"DiskFull", 0777, 0644, 8},
                      // The file's own write protection counts, as on Windows,
                      // where a read-only file is refused even to the administrator.
                      FailureCase{"ReadOnlyFile", 0777, 0444, 0},
                      FailureCase{"ReadOnlyFileAsRoot", 0755, 0444, 0, true}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kwel
