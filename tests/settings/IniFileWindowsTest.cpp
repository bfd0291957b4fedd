// The settings file on Windows: the file is replaced through the system's own
// call, the rest of the file survives byte for byte, and a refused write
// leaves everything as it was.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/Exceptions.h"
#include "settings/IniFile.h"

namespace kwel {
namespace {

namespace fs = std::filesystem;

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

// A fresh working directory for each test, left again afterwards.
class IniFileWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t name[MAX_PATH];
    ASSERT_NE(GetTempFileNameW(fs::temp_directory_path().c_str(), L"kwl", 0, name), 0u);
    DeleteFileW(name);
    dir_ = name;
    fs::create_directory(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_, old_;
};

TEST_F(IniFileWindowsTest, FirstWriteCreatesTheFileWithWindowsLineEnds) {
  WriteIniString(kIniFileLiteral, "Settings", "Timer", "600");
  WriteIniString(kIniFileLiteral, "Settings", "Frequency", "40");
  EXPECT_EQ(Slurp("settings.ini"), "[Settings]\r\nTimer=600\r\nFrequency=40\r\n");
  EXPECT_EQ(ReadIniString(kIniFileLiteral, "settings", "TIMER"), "600");
  EXPECT_EQ(Names(dir_), std::set<std::string>{"settings.ini"});
}

TEST_F(IniFileWindowsTest, ReplacingKeepsForeignContentAndLeavesNoTemporaryFile) {
  const std::string before =
      "; hand-written\r\n[Other]\r\nTimer=1\r\n\r\n[Settings]\r\nTimer=5\r\nextra = kept \r\n"
      "[Tail]\nx=\xC3\xA4\n";
  Put("settings.ini", before);
  WriteIniString(kIniFileLiteral, "Settings", "Timer", "30");
  std::string expected = before;
  expected.replace(expected.find("Timer=5"), 7, "Timer=30");
  EXPECT_EQ(Slurp("settings.ini"), expected);
  EXPECT_EQ(Names(dir_), std::set<std::string>{"settings.ini"});
}

TEST_F(IniFileWindowsTest, RefusedWriteRaisesTheIniErrorAndChangesNothing) {
  // A directory where the file should be cannot be replaced.
  fs::create_directory("settings.ini");
  try {
    WriteIniString(kIniFileLiteral, "Settings", "Timer", "7");
    ADD_FAILURE() << "no error";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), "In .\\settings.ini kann nicht geschrieben werden");
  }
  EXPECT_TRUE(fs::is_directory("settings.ini"));
  EXPECT_EQ(Names(dir_), std::set<std::string>{"settings.ini"});
  EXPECT_EQ(ReadIniString(kIniFileLiteral, "Settings", "Timer"), "");
}

TEST_F(IniFileWindowsTest, MissingDirectoryRaisesTheIniError) {
  EXPECT_THROW(WriteIniString(".\\no-such-dir\\settings.ini", "Settings", "Timer", "7"),
               EIniFileException);
}

}  // namespace
}  // namespace kwel
