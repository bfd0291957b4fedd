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
#include <set>
#include <ostream>
#include <string>

#include "platform/Exceptions.h"
#include "settings/IniFile.h"

namespace kwel {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// A fresh directory "work" inside a private one; both can be traversed by
// every user, so that a child running as nobody reaches the files.
class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kwel-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    work_ = base_ / "work";
    fs::create_directory(work_);
    ::chmod(base_.c_str(), 0755);
    ::chmod(work_.c_str(), 0755);
  }
  void TearDown() override {
    ::chmod(work_.c_str(), 0755);
    std::error_code ec;
    fs::remove_all(base_, ec);
  }

  fs::path base_;
  fs::path work_;
};

TEST_F(IniFileTest, CreatedOnFirstWriteAndReadBack) {
  const std::string name = (work_ / "settings.ini").string();
  const char* keys[] = {kIniKeyTimer, kIniKeyFrequency, kIniKeyWarning, kIniKeyMinimized,
                        kIniKeyStartSound};
  const char* values[] = {"30", "40", "-1", "0", "abc"};
  for (size_t i = 0; i < 5; ++i) WriteIniString(name, kIniSectionSettings, keys[i], values[i]);

  EXPECT_EQ(Slurp(name),
            "[Settings]\nTimer=30\nFrequency=40\nWarning=-1\nMinimized=0\nStartSound=abc\n");
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(ReadIniString(name, "Settings", keys[i]), values[i]);
  EXPECT_EQ(Names(work_), std::set<std::string>{"settings.ini"});

  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(ModeOf(name), 0666 & ~mask) << "a new file gets the usual mode, not the temp file's";
}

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

  EXPECT_EQ(Slurp(file), "; mine\r\n[Other]\r\nA=1\r\n\r\n[Settings]\r\nTimer=30\r\nFrequency=40\r\n");
  EXPECT_EQ(ModeOf(file), 0640u);
  EXPECT_EQ(Names(work_), std::set<std::string>{"settings.ini"});
}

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

// Runs `body` in a forked child and returns its exit code.
int RunInChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 90;
    try {
      code = body();
    } catch (...) {
      code = 91;
    }
    ::_exit(code);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Root ignores file modes, so a check of them runs as nobody.
bool DropRootPrivileges() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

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
};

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
    if (!DropRootPrivileges()) return kCannotDropPrivileges;
    if (::chdir(dir.c_str()) != 0) return kCannotEnterDirectory;
    if (c.fileSizeLimit != 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{c.fileSizeLimit, c.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return kCannotLimitFileSize;
    }
    // Unless the case is about that, the old file must be readable, so that the
    // failure comes from the write.
    if ((c.fileMode & 0444) != 0 && ReadIniString(kIniFileLiteral, "Settings", "Timer") != "30") {
      return kOldFileUnreadable;
    }
    try {
      WriteIniString(kIniFileLiteral, kIniSectionSettings, kIniKeyTimer, "45");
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
  if (result == kCannotEnterDirectory) GTEST_SKIP() << "nobody cannot reach " << dir;
  EXPECT_EQ(result, kThrewTheWriteError);
  EXPECT_EQ(Slurp(file), old);
  EXPECT_EQ(Names(work_), std::set<std::string>{"settings.ini"}) << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Files, IniWriteFailure,
    ::testing::Values(FailureCase{"ReadOnlyDirectory", 0555, 0644, 0},
                      FailureCase{"UnreadableOldFile", 0777, 0000, 0},
                      FailureCase{"DiskFull", 0777, 0644, 8}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kwel
