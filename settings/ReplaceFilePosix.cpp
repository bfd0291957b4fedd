// The settings file on POSIX systems.
//
// The lock that keeps the loads and saves of one user's instances apart is
// an flock() on a lock file of the user's own, in a directory nobody else may
// enter: $XDG_RUNTIME_DIR, or, where there is none, a directory of ours in the
// temporary directory. The lock file (and a second one that gives waiters
// their turns) is named after the settings file (its directory's device and inode, and its
// name), so the settings file and its directory stay as they are. The settings file itself is never
// locked: anyone who may read it could hold that lock. Where no private directory can be had
// (someone else took its name), loads and saves go on without the lock.
//
// Reading needs no lock to see a whole file: every write goes to a temporary
// file that is flushed and then renamed over the old one, or, for a file that
// does not exist yet, linked to the name, which fails rather than replaces when
// someone else was quicker. The lock only keeps the five writes of one save
// together.
#ifndef _WIN32

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "settings/IniFile.h"
#include "settings/ReplaceFile.h"

namespace kwel::inifile {

namespace {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a name finally refers to, following symbolic links (also one that
// points to a file not yet created) by the rule the kernel applies to links
// in sticky directories that everybody may write to: such a link is followed
// only when it belongs to us or to the directory's owner. Nothing when a link
// may not be followed or the chain does not end.
std::optional<std::string> ResolveLinks(const std::string& fileName) {
  std::string p = fileName;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat link {};
    if (::lstat(p.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return p;
    const std::string dir = DirectoryOf(p);
    struct stat d {};
    if (::stat(dir.c_str(), &d) != 0) return std::nullopt;
    if ((d.st_mode & S_ISVTX) && (d.st_mode & S_IWOTH) && link.st_uid != ::geteuid() &&
        link.st_uid != d.st_uid)
      return std::nullopt;
    std::string target(static_cast<size_t>(link.st_size > 0 ? link.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
    target.resize(static_cast<size_t>(n));
    p = target.front() == '/' || p.find('/') == std::string::npos ? target : dir + "/" + target;
  }
  return std::nullopt;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Waits for the lock until `until`; false when it could not be had.
bool LockBefore(int fd, std::chrono::steady_clock::time_point until) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool IsPrivateDirectory(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// A directory that belongs to us and that nobody else may enter, or -1.
int OpenPrivateDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') {
    const int fd = ::open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && IsPrivateDirectory(fd)) return fd;
    if (fd >= 0) ::close(fd);
  }
  const char* temp = std::getenv("TMPDIR");
  const int parent =
      ::open(temp && temp[0] == '/' ? temp : "/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return -1;
  const std::string name = "kwel-" + std::to_string(::geteuid());
  int fd = -1;
  if (::mkdirat(parent, name.c_str(), 0700) == 0 || errno == EEXIST) {
    // Someone else's directory or link of that name is not ours to use.
    fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && !IsPrivateDirectory(fd)) {
      ::close(fd);
      fd = -1;
    }
  }
  ::close(parent);
  return fd;
}

// The name of the lock files for the settings file `target`, without their
// endings.
std::optional<std::string> LockNameFor(const std::string& target) {
  struct stat dir {};
  if (::stat(DirectoryOf(target).c_str(), &dir) != 0) return std::nullopt;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const char c : BaseNameOf(target)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char name[96];
  std::snprintf(name, sizeof name, "kwel-settings-%llx-%llx-%016llx",
                static_cast<unsigned long long>(dir.st_dev),
                static_cast<unsigned long long>(dir.st_ino), static_cast<unsigned long long>(hash));
  return name;
}

// A lock file of ours in the private directory `dir`, made when missing; -1
// when that name is anything else.
int OpenLockFile(int dir, const std::string& name) {
  const int fd =
      ::openat(dir, name.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Takes `lock` in turn, before `until`. Only the one that holds `turn` may
// wait for the lock itself, and gets it next; the others wait for their turn.
// So an instance that saves again and again, or a quick new one, cannot keep
// the others out.
bool LockInTurn(int lock, int turn, std::chrono::steady_clock::time_point until) {
  if (!LockBefore(turn, until)) return false;
  const bool got = LockBefore(lock, until);
  ::flock(turn, LOCK_UN);
  return got;
}

enum class LockState { Held, Busy, NoPlace };

// The lock of one load or save of the settings file `target`, held from its
// making to its end; making it waits at most kLockWait for other instances
// of ours to let it go. Its two small files stay in the private directory for
// the next load or save.
class SettingsLock {
 public:
  explicit SettingsLock(const std::string& target) {
    const auto name = LockNameFor(target);
    if (!name) return;  // no such directory: nothing to write there
    const int dir = OpenPrivateDirectory();
    if (dir < 0) return;
    fd_ = OpenLockFile(dir, *name + ".lock");
    const int turn = fd_ >= 0 ? OpenLockFile(dir, *name + ".turn") : -1;
    ::close(dir);
    if (turn < 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      return;
    }
    state_ = LockInTurn(fd_, turn, std::chrono::steady_clock::now() + kLockWait) ? LockState::Held
                                                                                 : LockState::Busy;
    ::close(turn);
  }
  ~SettingsLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  SettingsLock(const SettingsLock&) = delete;
  SettingsLock& operator=(const SettingsLock&) = delete;

  LockState State() const { return state_; }

 private:
  int fd_ = -1;
  LockState state_ = LockState::NoPlace;
};

// The system's random source: getrandom() on Linux, arc4random_buf() on the
// BSDs and macOS, /dev/urandom elsewhere.
bool RandomBytes(unsigned char* out, size_t n) {
#if defined(__linux__)
  while (n > 0) {
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
  return true;
#elif defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__) || \
    defined(__DragonFly__)
  ::arc4random_buf(out, n);
  return true;
#else
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (n > 0) {
    const ssize_t got = ::read(fd, out, n);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      ::close(fd);
      return false;
    }
    out += got;
    n -= static_cast<size_t>(got);
  }
  ::close(fd);
  return true;
#endif
}

std::optional<std::string> RandomNamePart() {
  unsigned char bytes[kTempNameChars];
  if (!RandomBytes(bytes, sizeof bytes)) return std::nullopt;
  std::string s;
  for (unsigned char b : bytes) s.push_back(kTempNameAlphabet[b % kTempNameAlphabet.size()]);
  return s;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mask;
}

void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // the rename is done; this only hurries it to the disk
  ::close(fd);
}

// Removes temporary files of ours for `base` in `dir` that nobody is writing:
// ours (owned by us, regular), and not locked, as a writer's always is.
void RemoveStaleTempFiles(const std::string& dir, const std::string& base) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    if (!IsTempNameFor(e->d_name, base)) continue;
    const std::string path = dir + "/" + e->d_name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
        SameFile(opened, named))
      ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

class PosixSettingsFile final : public SettingsFile {
 public:
  explicit PosixSettingsFile(const std::string& fileName) : name_(fileName) {
    if (const auto target = ResolveLinks(fileName)) {
      target_ = *target;
      lock_ = std::make_unique<SettingsLock>(target_);
      Open();
    } else {
      state_ = State::Refused;
    }
  }
  ~PosixSettingsFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  ReadResult Read(std::string& bytes) override {
    bytes.clear();
    if (state_ == State::Missing) return ReadResult::Missing;
    if (state_ != State::Open) return ReadResult::Failed;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return ReadResult::Failed;
    // Room for the keys a save adds, so that its texts need not grow.
    bytes.reserve(static_cast<size_t>(st.st_size) + kReadSlack);
    char buffer[65536];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd_, buffer, sizeof buffer, at);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        return ReadResult::Failed;
      }
      bytes.append(buffer, static_cast<size_t>(got));
      at += got;
    }
    return ReadResult::Ok;
  }

  bool Replace(std::string_view bytes) override {
    if (state_ == State::Refused || state_ == State::Unusable) ThrowWriteError(name_);
    // Another instance of ours is still saving: its save is not to be mixed with ours.
    if (lock_->State() == LockState::Busy) ThrowWriteError(name_);
    const bool existed = state_ == State::Open;
    struct stat old {};
    if (existed) {
      // The file's own write permission counts, not only the directory's; a
      // file without any write bit is read-only for everyone.
      if (::fstat(fd_, &old) != 0 || (old.st_mode & 0222) == 0 ||
          ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
        ThrowWriteError(name_);
    }
    const std::string dir = DirectoryOf(target_);
    if (!cleaned_) {
      cleaned_ = true;
      RemoveStaleTempFiles(dir, BaseNameOf(target_));
    }

    std::string tempPath;
    int temp = -1;
    for (int i = 0; i < 8 && temp < 0; ++i) {
      const auto part = RandomNamePart();
      if (!part) break;
      tempPath = target_ + "." + *part + std::string(kTempNameEnd);
      // No access for anyone else from the first moment.
      temp = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (temp < 0 && errno != EEXIST) break;
    }
    if (temp < 0) ThrowWriteError(name_);
    // Locked while it is written, so that no cleanup takes it for a leftover.
    bool ok = ::flock(temp, LOCK_EX | LOCK_NB) == 0 && WriteAll(temp, bytes);
    if (ok && existed) {
      if (::fchown(temp, old.st_uid, old.st_gid) != 0) {
        // Only root may give a file away; the new file then belongs to us, as
        // any file we create does.
      }
      ok = ::fchmod(temp, old.st_mode & 07777) == 0;
    } else if (ok) {
      ok = ::fchmod(temp, 0666 & ~CurrentUmask()) == 0;
    }
    ok = ok && ::fsync(temp) == 0;
    if (!ok) Discard(temp, tempPath);

    if (existed) {
      if (::rename(tempPath.c_str(), target_.c_str()) != 0) Discard(temp, tempPath);
    } else {
      if (::link(tempPath.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        ::close(temp);
        ::unlink(tempPath.c_str());
        if (error != EEXIST) ThrowWriteError(name_);
        Open();  // someone else was quicker: start from their file
        if (state_ != State::Open) ThrowWriteError(name_);
        return false;
      }
      ::unlink(tempPath.c_str());
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = temp;
    state_ = State::Open;
    SyncDirectory(dir);
    return true;
  }

 private:
  enum class State { Missing, Open, Unusable, Refused };

  [[noreturn]] void Discard(int temp, const std::string& tempPath) {
    ::close(temp);
    ::unlink(tempPath.c_str());
    ThrowWriteError(name_);
  }

  // Opens the file the name refers to (without waiting for a FIFO).
  void Open() {
    for (int turn = 0;; ++turn) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = ::open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd_ < 0) {
        if (errno == ENOENT) {
          state_ = State::Missing;
          return;
        }
        if (errno == ELOOP && turn < 8) {
          // Became a link meanwhile: resolve it again.
          const auto target = ResolveLinks(name_);
          if (!target) {
            state_ = State::Refused;
            return;
          }
          target_ = *target;
          continue;
        }
        state_ = State::Unusable;
        return;
      }
      struct stat opened {};
      state_ =
          ::fstat(fd_, &opened) == 0 && S_ISREG(opened.st_mode) ? State::Open : State::Unusable;
      return;
    }
  }

  std::string name_;    // as given, for the error text
  std::string target_;  // the file itself, links followed
  State state_ = State::Missing;
  int fd_ = -1;
  std::unique_ptr<SettingsLock> lock_;
  bool cleaned_ = false;
};

}  // namespace

std::unique_ptr<SettingsFile> OpenSettingsFile(const std::string& fileName) {
  return std::make_unique<PosixSettingsFile>(fileName);
}

}  // namespace kwel::inifile

#endif  // !_WIN32
