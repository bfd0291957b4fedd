// Whole loads and saves: other instances see each other's saves whole, the
// file is read once per load and once per save, and memory follows the size of
// the file, not its number of lines.
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "platform/Exceptions.h"
#include "settings/IniFile.h"
#include "tests/settings/IniFixture.h"
#include "tests/settings/WindowLoadSave.h"

namespace kwel {
namespace {

// A folder in memory where the system has one, else `fallback`; removed
// with its contents at the end.
class MemoryFolder {
 public:
  explicit MemoryFolder(const fs::path& fallback) : path_(fallback) {
    std::string pattern = "/dev/shm/kwel-settings-XXXXXX";
    if (fs::is_directory("/dev/shm") && ::mkdtemp(pattern.data())) path_ = made_ = pattern;
  }
  ~MemoryFolder() {
    std::error_code ec;
    if (!made_.empty()) fs::remove_all(made_, ec);
  }
  MemoryFolder(const MemoryFolder&) = delete;
  MemoryFolder& operator=(const MemoryFolder&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_, made_;
};

// Two programs save at the same moment and a third loads meanwhile, round
// after round: each sees the others' saves whole, never one's Timer with the
// other's Frequency. The last save of all wins whole.
//
// Whole as long as each gets the lock in its time: a load that has waited
// out kLockWait reads what is there. The file lives in memory, so that a
// save does not last as long as five flushes to a busy disk.
TEST_F(IniFileTest, ConcurrentSavesAndLoadsSeeEachOtherWhole) {
  const MemoryFolder folder(work_);
  const std::string name = (folder.Path() / "settings.ini").string();
  Put(name, "; shared\n[Settings]\n" + std::string(100000, ';') + "\n");
  constexpr int kRounds = 60;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const auto saver = [&](const std::string& value) {
    return [&, value]() -> int {
      char c;
      if (::read(go[0], &c, 1) != 1) return 80;
      for (int i = 0; i < kRounds; ++i) Save(name, AllOf(value));
      return 0;
    };
  };
  const auto loader = [&]() -> int {
    char c;
    if (::read(go[0], &c, 1) != 1) return 80;
    for (int i = 0; i < kRounds * 2; ++i) {
      const auto v = Load(name);
      for (const std::string& x : v)
        if (x != v[0]) return 1;  // a half-done save was seen
    }
    return 0;
  };
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (const std::function<int()>& body :
       {std::function<int()>(saver("111")), std::function<int()>(saver("222")),
        std::function<int()>(loader)}) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    children.push_back(pid);
  }
  ASSERT_EQ(::write(go[1], "xxx", 3), 3);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child " << pid << " status " << status << " (1: a load saw a mixed file)";
  }
  const auto last = Load(name);
  EXPECT_TRUE(last == AllOf("111") || last == AllOf("222")) << last[0] << " " << last[1];
  EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"settings.ini"});
}

// A second save waits for the first one's session to end: in between nothing
// of it reaches the file.
TEST_F(IniFileTest, SaveWaitsForAnotherInstancesSession) {
  const std::string name = (work_ / "settings.ini").string();
  Put(name, "[Settings]\nTimer=1\n");
  int started[2];
  ASSERT_EQ(::pipe(started), 0);
  std::fflush(nullptr);
  const pid_t other = ::fork();
  if (other == 0) {
    IniFileSession session(name);
    WriteIniString(name, kIniSectionSettings, "Timer", "2");
    if (::write(started[1], "x", 1) != 1) ::_exit(1);
    ::usleep(300000);
    WriteIniString(name, kIniSectionSettings, "Frequency", "2");
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(started[0], &c, 1), 1);
  Save(name, AllOf("3"));
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_EQ(Load(name), AllOf("3"));
  EXPECT_EQ(Slurp(name), SavedText(AllOf("3")));
}

// How often the settings file was opened while `body` ran.
int OpensWhile(const fs::path& dir, const std::function<void()>& body) {
  const std::vector<std::string> opened = EventsWhile(dir, IN_OPEN, body);
  return static_cast<int>(std::count(opened.begin(), opened.end(), "settings.ini"));
}

TEST_F(IniFileTest, LoadAndSaveEachReadTheFileOnce) {
  const std::string name = (work_ / "settings.ini").string();
  Put(name, SavedText({"1", "2", "0", "0", "0"}));
  EXPECT_EQ(OpensWhile(work_, [&] { EXPECT_EQ(Load(name)[1], "2"); }), 1);
  EXPECT_EQ(OpensWhile(work_, [&] { Save(name, AllOf("5")); }), 1);
  EXPECT_EQ(Load(name), AllOf("5"));
}

// Inside one session a read sees the writes before it, also of a file the
// session created.
TEST_F(IniFileTest, ReadAfterWriteInOneSessionSeesTheWrite) {
  const std::string name = (work_ / "settings.ini").string();
  IniFileSession session(name);
  EXPECT_EQ(ReadIniString(name, kIniSectionSettings, "Timer"), "");
  WriteIniString(name, kIniSectionSettings, "Timer", "12");
  EXPECT_EQ(ReadIniString(name, kIniSectionSettings, "Timer"), "12");
  WriteIniString(name, kIniSectionSettings, "Timer", "13");
  EXPECT_EQ(ReadIniString(name, kIniSectionSettings, "Timer"), "13");
}

// A write that fails in the middle of a save leaves the keys before it
// written and the ones after it not, as five separate writes do.
TEST_F(IniFileTest, FailedWriteInASaveKeepsTheKeysBeforeIt) {
  const std::string name = (work_ / "settings.ini").string();
  Put(name, "[Settings]\nTimer=1\nFrequency=1\n");
  const int code = RunInChild([&]() -> int {
    ::signal(SIGXFSZ, SIG_IGN);
    // Room for the first two keys, not for the third.
    const rlimit limit{40, 40};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    try {
      Save(name, {"22", "33", "-1", "0", "0"});
    } catch (const EIniFileException&) {
      return 0;
    }
    return 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Slurp(name), "[Settings]\nTimer=22\nFrequency=33\n");
  EXPECT_EQ(Names(work_), std::set<std::string>{"settings.ini"});
}

#if defined(__SANITIZE_ADDRESS__)
#define KWEL_ADDRESS_SPACE_UNBOUNDED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KWEL_ADDRESS_SPACE_UNBOUNDED 1
#endif
#endif

long VirtualMemoryKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  return -1;
}

// A file of 20 MB of blank lines: a load and a save fit in the memory the
// program has plus a little more than twice the file.
TEST_F(IniFileTest, LoadAndSaveOfAFileOfBlankLinesFitInTwiceItsSize) {
#ifdef KWEL_ADDRESS_SPACE_UNBOUNDED
  GTEST_SKIP() << "the address sanitizer reserves address space of its own";
#endif
  const std::string name = (work_ / "settings.ini").string();
  constexpr size_t kSize = 20u << 20;
  Put(name, "[Settings]\nTimer=1\n" + std::string(kSize, '\n'));
  const int code = RunInChild([&]() -> int {
    const long now = VirtualMemoryKb();
    if (now <= 0) return 20;
    // Twice the file, and 24 MB for the sizes the allocator rounds to.
    const rlim_t bound = static_cast<rlim_t>(now) * 1024 + 2 * kSize + (24u << 20);
    const rlimit limit{bound, bound};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 21;
    try {
      if (Load(name)[0] != "1") return 1;
      Save(name, AllOf("7"));
      if (Load(name)[0] != "7") return 2;
    } catch (const std::bad_alloc&) {
      return 3;
    }
    return 0;
  });
  EXPECT_EQ(code, 0) << "3: out of memory";
  // Timer's line rewritten in place before the blank lines, the other keys after them.
  EXPECT_EQ(fs::file_size(name), kSize + SavedText(AllOf("7")).size());
}

}  // namespace
}  // namespace kwel
