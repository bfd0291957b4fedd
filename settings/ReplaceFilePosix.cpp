// Reading and replacing the settings file on POSIX systems.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string_view>

#include "settings/IniFile.h"
#include "settings/ReplaceFile.h"

namespace kwel::inifile {

namespace fs = std::filesystem;


ReadResult ReadWholeFile(const std::string& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadResult::Failed;
  }
  out.clear();
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ReadResult::Failed;
    }
    out.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return ReadResult::Ok;
}

namespace {

// The file a name finally refers to, following symbolic links (also one that
// points to a file not yet created).
std::optional<std::string> ResolveLinks(const std::string& fileName) {
  fs::path p(fileName);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p.string();
    const fs::path target = fs::read_symlink(p, ec);
    if (ec) return std::nullopt;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return std::nullopt;
}

// A new file beside the one it will replace; removed again unless committed.
class TempFile {
 public:
  explicit TempFile(const std::string& beside) {
    for (int i = 0; i < kTempNameAttempts; ++i) {
      std::string name = beside + "." + UniqueSuffix(static_cast<std::uint64_t>(::getpid()));
      fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) {
        path_ = std::move(name);
        return;
      }
      if (errno != EEXIST) return;
    }
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }

  bool WriteAll(std::string_view data) {
    while (!data.empty()) {
      const ssize_t put = ::write(fd_, data.data(), data.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      data.remove_prefix(static_cast<size_t>(put));
    }
    return true;
  }

  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

  void Committed() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

void SyncDirectoryOf(const std::string& path) {
  std::string dir = fs::path(path).parent_path().string();
  if (dir.empty()) dir = ".";
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // the rename is done; this only hurries it to the disk
  ::close(fd);
}

}  // namespace

void WriteFileAtomically(const std::string& fileName, const std::string& section,
                         const std::string& key, const std::string& value) {
  const auto target = ResolveLinks(fileName);
  if (!target) ThrowWriteError(fileName);

  std::string old;
  const ReadResult r = ReadWholeFile(*target, old);
  if (r == ReadResult::Failed) ThrowWriteError(fileName);
  struct stat oldStat {};
  const bool existed = r == ReadResult::Ok && ::stat(target->c_str(), &oldStat) == 0;
  const std::string updated = IniWriteValue(old, section, key, value);

  TempFile temp(*target);
  if (!temp.IsOpen()) ThrowWriteError(fileName);
  if (existed) {
    if (::fchown(temp.Fd(), oldStat.st_uid, oldStat.st_gid) != 0) {
      // Only the owner's group or root may keep a foreign owner; the new file
      // then belongs to us, as any file we create does.
    }
    if (::fchmod(temp.Fd(), oldStat.st_mode & 07777) != 0) ThrowWriteError(fileName);
  }
  if (!temp.WriteAll(updated)) ThrowWriteError(fileName);
  if (::fsync(temp.Fd()) != 0) ThrowWriteError(fileName);
  if (!temp.Close()) ThrowWriteError(fileName);
  if (::rename(temp.Path().c_str(), target->c_str()) != 0) ThrowWriteError(fileName);
  temp.Committed();
  SyncDirectoryOf(*target);
}

}  // namespace kwel::inifile

#endif  // !_WIN32
