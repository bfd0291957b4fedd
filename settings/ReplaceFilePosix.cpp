// The settings file on POSIX systems.
//
// The lock is an flock() on the settings file itself, so the file format and
// the directory stay as they are. The file is replaced by rename(), which
// gives the name a new file; the new file is locked before it takes the name,
// and an instance that got the lock on a file that no longer bears the name
// lets it go and takes the new one. A file that does not exist yet is created
// with link(), which fails rather than replaces when another instance was
// quicker.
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
#include <cstdlib>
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
      Acquire();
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
    if (!locked_) ThrowWriteError(name_);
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
    // Locked before it takes the name, so that it is never seen unlocked.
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
        Acquire();  // someone else was quicker: wait for them and start from their file
        if (state_ != State::Open || !locked_) ThrowWriteError(name_);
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

  // Opens the file and takes its lock, until the locked file is the one that
  // bears the name. Another instance's save replaces the file once per key,
  // so this may take a few turns; all of them together wait at most kLockWait.
  void Acquire() {
    const auto until = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      locked_ = false;
      const int fd = ::open(target_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        if (errno == ENOENT) {
          state_ = State::Missing;
          locked_ = true;  // nothing to lock; creating the file is guarded by link()
          return;
        }
        if (errno == ELOOP && std::chrono::steady_clock::now() < until) {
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
      fd_ = fd;
      struct stat opened {};
      if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        state_ = State::Unusable;
        return;
      }
      state_ = State::Open;
      locked_ = LockBefore(fd, until);
      if (!locked_) return;  // read as it is; writing fails
      struct stat named {};
      if (::lstat(target_.c_str(), &named) == 0 && SameFile(opened, named)) return;
      // Replaced while we waited: the new file is the one to hold.
    }
  }

  std::string name_;    // as given, for the error text
  std::string target_;  // the file itself, links followed
  State state_ = State::Missing;
  int fd_ = -1;
  bool locked_ = false;
  bool cleaned_ = false;
};

}  // namespace

std::unique_ptr<SettingsFile> OpenSettingsFile(const std::string& fileName) {
  return std::make_unique<PosixSettingsFile>(fileName);
}

}  // namespace kwel::inifile

#endif  // !_WIN32
