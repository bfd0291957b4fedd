// The settings file among other local users: what they may see of a save, what
// they can plant beside it, and files that are no files.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "settings/IniFile.h"
#include "tests/settings/IniFixture.h"

namespace kwel {
namespace {

bool IsRoot() { return ::geteuid() == 0; }

// The names of the files created in `dir` while `body` ran.
std::vector<std::string> CreatedWhile(const fs::path& dir, const std::function<void()>& body) {
  return EventsWhile(dir, IN_CREATE, body);
}

// Another user watches the directory and opens every new file at once, as an
// attacker with inotify would: none of the temporary files of a save of a
// secret file may open for them, not even for a moment.
TEST_F(IniFileTest, TemporaryFileNeverOpensForOthers) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to run the watcher as another user";
  ::chmod(work_.c_str(), 0777);
  const fs::path file = work_ / "settings.ini";
  Put(file, "[Settings]\nPassword=secret\n" + std::string(200000, ';') + "\n");
  ::chmod(file.c_str(), 0600);
  const fs::path done = base_ / "done";

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  const pid_t watcher = ::fork();
  if (watcher == 0) {
    ::close(ready[0]);
    if (!BecomeUser(kNobody)) ::_exit(200);
    const int in = ::inotify_init1(IN_CLOEXEC);
    if (in < 0 || ::inotify_add_watch(in, work_.c_str(), IN_CREATE) < 0) ::_exit(201);
    if (::write(ready[1], "x", 1) != 1) ::_exit(202);
    int opened = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(in, buffer, sizeof buffer);
      if (n <= 0) ::_exit(203);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        if (e->len == 0) continue;
        if (std::strcmp(e->name, "done") == 0) ::_exit(opened > 100 ? 100 : opened);
        const int fd = ::open((work_ / e->name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
          ++opened;
          ::close(fd);
        }
      }
    }
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);

  const mode_t mask = ::umask(022);  // the usual one, under which new files are readable
  for (int i = 0; i < 300; ++i)
    WriteIniString(file.string(), "Settings", "Timer", std::to_string(i));
  ::umask(mask);
  Put(work_ / "done", "");
  int status = 0;
  ASSERT_EQ(::waitpid(watcher, &status, 0), watcher);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "temporary files another user could open";
  EXPECT_EQ(ModeOf(file), 0600u);
}

// The names of the temporary files come from a random source, not from the
// process id: two programs that get the same process id (here both process 1
// of a new PID namespace) must not use the same names, or one user could
// block every save of another by creating those names first.
TEST_F(IniFileTest, TemporaryNamesCannotBePredictedFromTheProcessId) {
  if (!IsRoot()) GTEST_SKIP() << "needs root for a PID namespace";
  const std::string file = (work_ / "settings.ini").string();
  Put(file, "[Settings]\nTimer=1\n");
  const auto namesOfOneRun = [&] {
    return CreatedWhile(work_, [&] {
      const int code = RunInChild([&]() -> int {
        if (::unshare(CLONE_NEWPID) != 0) return 50;
        return RunInChild([&]() -> int {
          if (::getpid() != 1) return 51;
          for (int i = 0; i < 5; ++i) WriteIniString(file, "Settings", "Timer", std::to_string(i));
          return 0;
        });
      });
      if (code == 50) GTEST_SKIP() << "no PID namespaces here";
      EXPECT_EQ(code, 0);
    });
  };
  const std::vector<std::string> first = namesOfOneRun();
  const std::vector<std::string> second = namesOfOneRun();
  ASSERT_EQ(first.size(), 5u);
  ASSERT_EQ(second.size(), 5u);
  for (const std::string& name : second) {
    EXPECT_EQ(std::count(first.begin(), first.end(), name), 0) << name << " came up again";
  }
  // A name taken already costs nothing: the save picks another.
  for (const std::string& name : first) Put(work_ / name, "");
  WriteIniString(file, "Settings", "Timer", "7");
  EXPECT_EQ(ReadIniString(file, "Settings", "Timer"), "7");
}

// A temporary file of ours that an ended program left behind goes with the
// next save; one that a running save still writes, another user's, or a file
// that only looks similar stays.
TEST_F(IniFileTest, NextSaveRemovesOurStaleTemporaryFiles) {
  const fs::path file = work_ / "settings.ini";
  Put(file, "[Settings]\nTimer=1\n");
  const std::string stale = "settings.ini.Ab3dE6gH9jK2mN5p.tmp";
  const std::string busy = "settings.ini.Zz9yY8xX7wW6vV5u.tmp";
  const std::string foreign = "settings.ini.Qq1rR2sS3tT4uU5v.tmp";
  const std::string similar[] = {"settings.ini.backup", "settings.ini.Ab3dE6gH9jK2mN5.tmp",
                                 "other.ini.Ab3dE6gH9jK2mN5p.tmp"};
  for (const auto& n : {stale, busy, foreign}) Put(work_ / n, "[Settings]\nTimer=half");
  for (const auto& n : similar) Put(work_ / n, "mine");
  if (IsRoot()) ::chown((work_ / foreign).c_str(), kNobody, kNobody);
  const int busyFd = ::open((work_ / busy).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);

  WriteIniString(file.string(), "Settings", "Timer", "2");
  ::close(busyFd);

  std::set<std::string> expected = {"settings.ini", busy, similar[0], similar[1], similar[2]};
  if (IsRoot()) expected.insert(foreign);
  EXPECT_EQ(Names(work_), expected);
  EXPECT_EQ(Slurp(file), "[Settings]\nTimer=2\n");
}

// A FIFO (or any other file that is not a regular file) in place of the
// settings file must not make a load or save wait for a writer.
TEST_F(IniFileTest, FifoIsNeitherWaitedForNorWritten) {
  const fs::path file = work_ / "settings.ini";
  ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
  const int code = RunInChild([&]() -> int {
    ::alarm(5);
    if (ReadIniString(file.string(), "Settings", "Timer") != "") return 1;
    try {
      WriteIniString(file.string(), "Settings", "Timer", "30");
      return 2;
    } catch (const EIniFileException&) {
    }
    return 0;
  });
  EXPECT_EQ(code, 0) << (code == 128 + SIGALRM ? "blocked on the FIFO" : "wrong result");
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
}

// Links in a sticky directory that everybody may write to (as /tmp): another
// user's link is not followed, neither for reading nor for writing; the
// user's own links, and those of the directory's owner, are.
struct LinkCase {
  const char* name;
  uid_t linkOwner;  // who plants the link
  bool followed;
};

void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class StickyDirectoryLink : public IniFileTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(StickyDirectoryLink, FollowedOnlyWhenTrusted) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to act as other users";
  const LinkCase& c = GetParam();
  // The victim (kSecondUser) keeps their settings in a directory of their own.
  const fs::path home = base_ / "victim";
  fs::create_directory(home);
  const fs::path real = home / "real.ini";
  const std::string original = "[Settings]\nTimer=30\n";
  Put(real, original);
  ::chown(home.c_str(), kSecondUser, kSecondUser);
  ::chown(real.c_str(), kSecondUser, kSecondUser);
  ::chmod(home.c_str(), 0755);
  // A shared sticky directory owned by root.
  const fs::path shared = base_ / "shared";
  fs::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  const fs::path link = shared / "settings.ini";
  ASSERT_EQ(RunInChild([&]() -> int {
              if (c.linkOwner != 0 && !BecomeUser(c.linkOwner)) return 1;
              return ::symlink(real.c_str(), link.c_str()) == 0 ? 0 : 2;
            }),
            0);

  enum { kFollowed = 0, kRefused = 1, kMixed = 2, kNoUser = 3 };
  const int result = RunInChild([&]() -> int {
    if (!BecomeUser(kSecondUser)) return kNoUser;
    const bool read = ReadIniString(link.string(), "Settings", "Timer") == "30";
    bool wrote = true;
    try {
      WriteIniString(link.string(), "Settings", "Frequency", "40");
    } catch (const EIniFileException&) {
      wrote = false;
    }
    if (read && wrote) return kFollowed;
    if (!read && !wrote) return kRefused;
    return kMixed;
  });
  EXPECT_EQ(result, c.followed ? kFollowed : kRefused);
  EXPECT_EQ(Slurp(real), c.followed ? original + "Frequency=40\n" : original);
  EXPECT_TRUE(fs::is_symlink(link));
}

INSTANTIATE_TEST_SUITE_P(Links, StickyDirectoryLink,
                         ::testing::Values(LinkCase{"AnotherUsersLink", kNobody, false},
                                           LinkCase{"TheUsersOwnLink", kSecondUser, true},
                                           LinkCase{"TheDirectoryOwnersLink", 0, true}),
                         [](const ::testing::TestParamInfo<LinkCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace kwel
