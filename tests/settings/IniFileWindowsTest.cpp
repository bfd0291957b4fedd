// The settings file on Windows: the file is replaced through the system's own
// call, the rest of the file survives byte for byte, and a refused write
// leaves everything as it was.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "platform/Exceptions.h"
#include "settings/IniFile.h"
#include "settings/ReplaceFile.h"
#include "tests/settings/WindowLoadSave.h"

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

using Clock = std::chrono::steady_clock;

// A generous bound for "not held up": far above what a load or save takes,
// its short wait for another instance included.
constexpr auto kGenerousBound = std::chrono::seconds(2);

void Save(const std::string& value) { kwel::Save(kIniFileLiteral, AllOf(value)); }

std::string LoadTimer() {
  IniFileSession session(kIniFileLiteral);
  return ReadIniString(kIniFileLiteral, kIniSectionSettings, "Timer");
}

// Runs `hold` on a thread of its own, which then keeps what it holds (and its
// mutexes) until Release.
class Holder {
 public:
  template <typename Hold>
  explicit Holder(Hold hold)
      : ready_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        release_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this, hold] {
      auto held = hold();
      ::SetEvent(ready_);
      ::WaitForSingleObject(release_, INFINITE);
    });
    ::WaitForSingleObject(ready_, INFINITE);
  }
  ~Holder() { Release(); }
  void Release() {
    if (!thread_.joinable()) return;
    ::SetEvent(release_);
    thread_.join();
    ::CloseHandle(ready_);
    ::CloseHandle(release_);
  }

 private:
  HANDLE ready_;
  HANDLE release_;
  std::thread thread_;
};

// The user's other instance is in the middle of a save and does not end it: a
// save gives the write error after a short wait, a load reads the file as it
// is; once the other one is done, saving works again.
TEST_F(IniFileWindowsTest, OwnOtherInstanceIsWaitedForOnlyBriefly) {
  Put("settings.ini", "[Settings]\r\nTimer=1\r\n");
  Holder other([] { return inifile::OpenSettingsFile(kIniFileLiteral); });

  auto started = Clock::now();
  try {
    Save("2");
    ADD_FAILURE() << "the save did not wait for the other instance";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), "In .\\settings.ini kann nicht geschrieben werden");
  }
  EXPECT_LT(Clock::now() - started, kGenerousBound);
  started = Clock::now();
  EXPECT_EQ(LoadTimer(), "1");
  EXPECT_LT(Clock::now() - started, kGenerousBound);

  other.Release();
  Save("3");
  EXPECT_EQ(LoadTimer(), "3");
}

// Someone else makes the lock's mutex first and keeps it: one that the user
// may open but that belongs to someone else, or one the user may not open at
// all. Neither holds up a load or a save, and the save goes through.
TEST_F(IniFileWindowsTest, SomeoneElsesMutexOfTheLocksNameHoldsUpNothing) {
  const std::wstring name = inifile::SettingsLockName(kIniFileLiteral);
  EXPECT_EQ(name.rfind(L"Local\\KWEL.settings.S-1-", 0), 0u);
  // The system's, open to everyone; and one nobody may open.
  for (const wchar_t* sddl : {L"O:SYD:(A;;GA;;;WD)", L"O:SYD:P"}) {
    SCOPED_TRACE(sddl);
    Put("settings.ini", "[Settings]\r\nTimer=1\r\n");
    Holder squatter([&] {
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      EXPECT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                         &descriptor, nullptr));
      SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
      const HANDLE mutex = ::CreateMutexW(&attributes, TRUE, name.c_str());
      EXPECT_NE(mutex, nullptr);
      EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
      ::LocalFree(descriptor);
      return std::shared_ptr<void>(mutex, [](HANDLE h) {
        ::ReleaseMutex(h);
        ::CloseHandle(h);
      });
    });
    const auto started = Clock::now();
    EXPECT_EQ(LoadTimer(), "1");
    EXPECT_NO_THROW(Save("4"));
    EXPECT_EQ(LoadTimer(), "4");
    EXPECT_LT(Clock::now() - started, kGenerousBound);
  }
}

}  // namespace
}  // namespace kwel
