// The lock that keeps the saves of one user's instances apart: nobody else's
// program takes part in it, whatever it locks, and the user's own other
// instance is waited for no longer than about one tone.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "platform/Exceptions.h"
#include "settings/IniFile.h"
#include "tests/settings/IniFixture.h"
#include "tests/settings/WindowLoadSave.h"

namespace kwel {
namespace {

using Clock = std::chrono::steady_clock;

// A generous bound for "not held up": far above what a load or save takes,
// its short wait for another instance included.
constexpr auto kGenerousBound = std::chrono::seconds(2);

// The session a holder keeps open: another instance in the middle of a load
// or save.
std::unique_ptr<IniFileSession> g_held;

bool HoldSession(const std::string& name) {
  g_held = std::make_unique<IniFileSession>(name);
  return true;
}

// A child process that runs `hold` and then keeps what it holds until the
// test lets it go; then it ends the session it may hold.
class Holder {
 public:
  explicit Holder(const std::function<bool()>& hold) {
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release_), 0);
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      if (!hold()) ::_exit(1);
      if (::write(ready[1], "x", 1) != 1) ::_exit(2);
      char c;
      (void)::read(release_[0], &c, 1);  // until the test closes its end
      g_held.reset();
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char c;
    held_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~Holder() { EXPECT_EQ(Release(), 0); }

  bool Held() const { return held_; }

  // Lets it go and returns the child's exit code.
  int Release() {
    if (pid_ <= 0) return exit_;
    ::close(release_[1]);
    int status = 0;
    exit_ = ::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return exit_;
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool held_ = false;
  int exit_ = 0;
};

// Another user who may read the settings file locks it, shared or exclusive,
// as long as they like: loads and saves go on at once, and the save succeeds.
TEST_F(IniFileTest, AnotherUsersLockOnTheFileDelaysNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the other user";
  const std::string name = (work_ / "settings.ini").string();
  for (const int kind : {LOCK_SH, LOCK_EX}) {
    SCOPED_TRACE(kind == LOCK_SH ? "shared" : "exclusive");
    Put(name, SavedText(AllOf("1")));
    ::chmod(name.c_str(), 0644);
    Holder other([&] {
      if (!BecomeUser(kNobody)) return false;
      const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
      return fd >= 0 && ::flock(fd, kind) == 0;
    });
    ASSERT_TRUE(other.Held());

    const auto started = Clock::now();
    EXPECT_EQ(Load(name), AllOf("1"));
    EXPECT_NO_THROW(Save(name, AllOf("2")));
    EXPECT_EQ(Load(name), AllOf("2"));
    EXPECT_LT(Clock::now() - started, kGenerousBound);
  }
}

// The user's own other instance is in the middle of a save and does not end
// it: a save gives the write error after a short wait, a load reads the file
// as it is, whole; once the other one is done, saving works again.
TEST_F(IniFileTest, OwnOtherInstanceIsWaitedForOnlyBriefly) {
  const std::string name = (work_ / "settings.ini").string();
  Put(name, SavedText(AllOf("1")));
  Holder other([&] {
    HoldSession(name);
    WriteIniString(name, kIniSectionSettings, "Timer", "3");
    return true;
  });
  ASSERT_TRUE(other.Held());

  auto started = Clock::now();
  try {
    Save(name, AllOf("4"));
    ADD_FAILURE() << "the save did not wait for the other instance";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), "In " + name + " kann nicht geschrieben werden");
  }
  EXPECT_LT(Clock::now() - started, kGenerousBound);

  started = Clock::now();
  EXPECT_EQ(Load(name)[0], "3");
  EXPECT_LT(Clock::now() - started, kGenerousBound);

  EXPECT_EQ(other.Release(), 0);
  Save(name, AllOf("5"));
  EXPECT_EQ(Load(name), AllOf("5"));
  EXPECT_EQ(Names(work_), std::set<std::string>{"settings.ini"});
}

// Without a runtime directory the lock lives in a directory of ours in the
// temporary directory. Someone else may have taken its name there, with a
// directory of theirs or a link: it is not used, nothing is created through
// it, and loads and saves go on at once.
TEST_F(IniFileTest, TakenPrivateDirectoryNeitherBlocksNorIsUsed) {
  const std::string name = (work_ / "settings.ini").string();
  const fs::path temp = base_ / "tmp";
  fs::create_directory(temp);
  ::chmod(temp.c_str(), 01777);
  const fs::path ours = temp / ("kwel-" + std::to_string(::geteuid()));
  const fs::path elsewhere = base_ / "elsewhere";
  fs::create_directory(elsewhere);
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a directory open to all");
    fs::remove_all(ours);
    if (link) {
      fs::create_directory_symlink(elsewhere, ours);
    } else {
      fs::create_directory(ours);
      // Root can give it to someone else; anyone can open it to everyone.
      if (::geteuid() == 0) {
        ::chmod(ours.c_str(), 0700);
        ASSERT_EQ(::chown(ours.c_str(), kNobody, kNobody), 0);
      } else {
        ::chmod(ours.c_str(), 0777);
      }
    }
    Put(name, "[Settings]\nTimer=1\n");
    const int code = RunInChild([&]() -> int {
      ::unsetenv("XDG_RUNTIME_DIR");
      ::setenv("TMPDIR", temp.c_str(), 1);
      Holder own([&] { return HoldSession(name); });
      if (!own.Held()) return 10;
      const auto started = Clock::now();
      Save(name, AllOf("6"));  // not held up by the other session: there is no lock to share
      if (Clock::now() - started >= kGenerousBound) return 11;
      return own.Release() == 0 ? 0 : 12;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Load(name), AllOf("6"));
    EXPECT_TRUE(fs::is_empty(link ? elsewhere : ours));
  }
}

// The lock lives in the user's runtime directory, in files of the user's own
// that nobody else may open. A runtime directory that others may write to is
// not used.
TEST_F(IniFileTest, LockLivesInThePrivateRuntimeDirectory) {
  const std::string name = (work_ / "settings.ini").string();
  const fs::path runtime = base_ / "run";
  const fs::path temp = base_ / "tmp";
  fs::create_directory(runtime);
  fs::create_directory(temp);
  ::chmod(runtime.c_str(), 0700);
  Put(name, "[Settings]\nTimer=1\n");
  const int code = RunInChild([&]() -> int {
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("TMPDIR", temp.c_str(), 1);
    {
      Holder own([&] {
        HoldSession(name);
        WriteIniString(name, kIniSectionSettings, "Timer", "7");
        bool mine = !fs::is_empty(runtime);
        for (const auto& e : fs::directory_iterator(runtime)) {
          struct stat st {};
          mine = mine && ::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                 st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
        }
        return mine;
      });
      if (!own.Held()) return 10;
      try {
        Save(name, AllOf("8"));
        return 11;  // the other session was not seen
      } catch (const EIniFileException&) {
      }
      if (own.Release() != 0) return 12;
    }
    ::chmod(runtime.c_str(), 0777);
    const std::set<std::string> before = Names(runtime);
    Holder own([&] {
      HoldSession(name);
      return Names(runtime) == before;
    });
    if (!own.Held()) return 14;
    try {
      Save(name, AllOf("9"));
      return 15;  // the other session was not seen
    } catch (const EIniFileException&) {
    }
    return own.Release() == 0 ? 0 : 16;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Load(name)[0], "7");
}

}  // namespace
}  // namespace kwel
