#include "settings/IniFile.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Format.h"
#include "platform/Texts.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace kwel {

std::string IniFileName;

namespace {

// ---------------------------------------------------------------------------
// The text of an INI file

#ifdef _WIN32
constexpr std::string_view kNewFileLineEnding = "\r\n";
#else
constexpr std::string_view kNewFileLineEnding = "\n";
#endif

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// One line of the file as byte offsets into the text.
struct Line {
  size_t begin;  // first byte
  size_t end;    // one past the last byte before the line ending
  size_t next;   // first byte of the next line
  bool HasLineEnding() const { return next > end; }
};

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  size_t pos = content.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (pos < content.size()) {
    const size_t end = content.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      lines.push_back({pos, content.size(), content.size()});
      break;
    }
    size_t next = end + 1;
    if (content[end] == '\r' && next < content.size() && content[next] == '\n') ++next;
    lines.push_back({pos, end, next});
    pos = next;
  }
  return lines;
}

enum class LineKind { Blank, Comment, Section, Key, Other };

struct ParsedLine {
  LineKind kind = LineKind::Other;
  std::string_view name;   // section or key name
  std::string_view value;  // a key's value, blanks removed
};

ParsedLine ParseLine(std::string_view text) {
  text = Trim(text);
  if (text.empty()) return {LineKind::Blank, {}, {}};
  if (text.front() == ';') return {LineKind::Comment, {}, {}};
  if (text.front() == '[') {
    const size_t close = text.rfind(']');
    if (close == std::string_view::npos) return {LineKind::Other, {}, {}};
    return {LineKind::Section, Trim(text.substr(1, close - 1)), {}};
  }
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos) return {LineKind::Other, {}, {}};
  return {LineKind::Key, Trim(text.substr(0, eq)), Trim(text.substr(eq + 1))};
}

struct ParsedFile {
  std::vector<Line> lines;
  std::vector<ParsedLine> parsed;
};

ParsedFile Parse(std::string_view content) {
  ParsedFile f;
  f.lines = SplitLines(content);
  f.parsed.reserve(f.lines.size());
  for (const Line& l : f.lines) f.parsed.push_back(ParseLine(content.substr(l.begin, l.end - l.begin)));
  return f;
}

// The first section of that name: the index of its header line and one past
// its last line.
struct SectionRange {
  size_t header;
  size_t end;
};

std::optional<SectionRange> FindSection(const ParsedFile& f, std::string_view section) {
  const size_t n = f.parsed.size();
  for (size_t i = 0; i < n; ++i) {
    if (f.parsed[i].kind != LineKind::Section || !SameName(f.parsed[i].name, section)) continue;
    size_t end = i + 1;
    while (end < n && f.parsed[end].kind != LineKind::Section) ++end;
    return SectionRange{i, end};
  }
  return std::nullopt;
}

std::optional<size_t> FindKey(const ParsedFile& f, const SectionRange& r, std::string_view key) {
  for (size_t i = r.header + 1; i < r.end; ++i) {
    if (f.parsed[i].kind == LineKind::Key && SameName(f.parsed[i].name, key)) return i;
  }
  return std::nullopt;
}

std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

// The length in bytes of the UTF-8 sequence starting with `lead`; a byte that
// cannot start one counts as a character of its own.
size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

std::string_view CutToMaxLength(std::string_view v) {
  size_t pos = 0;
  for (size_t chars = 0; chars < kIniMaxValueLength && pos < v.size(); ++chars) {
    const size_t len = SequenceLength(static_cast<unsigned char>(v[pos]));
    ++pos;
    for (size_t k = 1; k < len && pos < v.size() &&
                       (static_cast<unsigned char>(v[pos]) & 0xC0) == 0x80;
         ++k) {
      ++pos;
    }
  }
  return v.substr(0, pos);
}

// The most frequent line ending of the text; on a tie the one met first.
std::string_view DominantLineEnding(std::string_view content, const std::vector<Line>& lines) {
  constexpr std::array<std::string_view, 3> kinds = {"\r\n", "\n", "\r"};
  std::array<size_t, 3> count{};
  std::array<size_t, 3> firstSeen{};
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i].HasLineEnding()) continue;
    const std::string_view ending =
        content.substr(lines[i].end, lines[i].next - lines[i].end);
    for (size_t k = 0; k < kinds.size(); ++k) {
      if (ending == kinds[k] && count[k]++ == 0) firstSeen[k] = i;
    }
  }
  std::optional<size_t> best;
  for (size_t k = 0; k < kinds.size(); ++k) {
    if (count[k] == 0) continue;
    if (!best || count[k] > count[*best] ||
        (count[k] == count[*best] && firstSeen[k] < firstSeen[*best])) {
      best = k;
    }
  }
  return best ? kinds[*best] : kNewFileLineEnding;
}

std::string OneLine(std::string_view value) {
  std::string s(value);
  for (char& c : s) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return s;
}

}  // namespace

std::string IniReadValue(std::string_view content, std::string_view section,
                         std::string_view key) {
  const ParsedFile f = Parse(content);
  const auto range = FindSection(f, section);
  if (!range) return {};
  const auto at = FindKey(f, *range, key);
  if (!at) return {};
  return std::string(CutToMaxLength(Unquote(f.parsed[*at].value)));
}

std::string IniWriteValue(std::string_view content, std::string_view section,
                          std::string_view key, std::string_view value) {
  const ParsedFile f = Parse(content);
  const std::string_view eol = DominantLineEnding(content, f.lines);
  const std::string clean = OneLine(value);

  std::string out;
  out.reserve(content.size() + section.size() + key.size() + clean.size() + 8);
  const auto range = FindSection(f, section);

  if (!range) {
    out.append(content);
    if (!f.lines.empty() && !f.lines.back().HasLineEnding()) out.append(eol);
    out.append("[").append(section).append("]").append(eol);
    out.append(key).append("=").append(clean).append(eol);
    return out;
  }

  if (const auto at = FindKey(f, *range, key)) {
    const Line& l = f.lines[*at];
    out.append(content.substr(0, l.begin));
    out.append(f.parsed[*at].name).append("=").append(clean);
    out.append(content.substr(l.end));
    return out;
  }

  size_t anchor = range->header;
  for (size_t i = range->header + 1; i < range->end; ++i) {
    const LineKind k = f.parsed[i].kind;
    if (k != LineKind::Blank && k != LineKind::Comment) anchor = i;
  }
  const Line& a = f.lines[anchor];
  if (a.HasLineEnding()) {
    out.append(content.substr(0, a.next));
    out.append(key).append("=").append(clean).append(eol);
    out.append(content.substr(a.next));
  } else {  // the last line of a file that does not end in a line ending
    out.append(content.substr(0, a.end));
    out.append(eol).append(key).append("=").append(clean);
    out.append(content.substr(a.end));
  }
  return out;
}

// ---------------------------------------------------------------------------
// The file

namespace {

namespace fs = std::filesystem;

[[noreturn]] void ThrowWriteError(const std::string& fileName) {
  throw EIniFileException(FormatText(texts::SIniFileWriteError, fileName));
}

enum class ReadResult { Ok, Missing, Failed };

// A short name part that differs from call to call and from process to process.
std::string UniqueSuffix(std::uint64_t processId) {
  static std::uint64_t state = 0x9E3779B97F4A7C15ull;
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  std::uint64_t x = state ^ (processId * 0xD6E8FEB86659FD93ull);
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s(6, '0');
  for (char& c : s) {
    c = kDigits[x % 62];
    x /= 62;
  }
  return s;
}

constexpr int kTempNameAttempts = 100;

#ifndef _WIN32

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

#else  // _WIN32

fs::path ToPath(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  bool IsOpen() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return h_; }
  bool Close() {
    if (!IsOpen()) return true;
    const BOOL ok = ::CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
    return ok != 0;
  }
  void Reset(HANDLE h) {
    Close();
    h_ = h;
  }

 private:
  HANDLE h_;
};

ReadResult ReadWholeFile(const fs::path& path, std::string& out) {
  Handle h(::CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.IsOpen()) {
    return ::GetLastError() == ERROR_FILE_NOT_FOUND ? ReadResult::Missing : ReadResult::Failed;
  }
  out.clear();
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h.Get(), buffer, sizeof buffer, &got, nullptr)) return ReadResult::Failed;
    if (got == 0) break;
    out.append(buffer, got);
  }
  return ReadResult::Ok;
}

void WriteFileAtomically(const std::string& fileName, const std::string& section,
                         const std::string& key, const std::string& value) {
  const fs::path target = ToPath(fileName);
  std::string old;
  const ReadResult r = ReadWholeFile(target, old);
  if (r == ReadResult::Failed) ThrowWriteError(fileName);
  const std::string updated = IniWriteValue(old, section, key, value);

  fs::path tempPath;
  Handle temp(INVALID_HANDLE_VALUE);
  for (int i = 0; i < kTempNameAttempts && !temp.IsOpen(); ++i) {
    tempPath = ToPath(fileName + "." + UniqueSuffix(::GetCurrentProcessId()));
    temp.Reset(::CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!temp.IsOpen() && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!temp.IsOpen()) ThrowWriteError(fileName);

  bool ok = true;
  std::string_view rest = updated;
  while (ok && !rest.empty()) {
    const DWORD chunk = static_cast<DWORD>(rest.size() > (1u << 20) ? (1u << 20) : rest.size());
    DWORD put = 0;
    ok = ::WriteFile(temp.Get(), rest.data(), chunk, &put, nullptr) != 0 && put > 0;
    rest.remove_prefix(put);
  }
  ok = ok && ::FlushFileBuffers(temp.Get()) != 0;
  ok = temp.Close() && ok;
  if (ok) {
    // ReplaceFileW keeps the old file's attributes and access rights.
    ok = r == ReadResult::Ok
             ? ::ReplaceFileW(target.c_str(), tempPath.c_str(), nullptr,
                              REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
             : ::MoveFileExW(tempPath.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  }
  if (!ok) {
    ::DeleteFileW(tempPath.c_str());
    ThrowWriteError(fileName);
  }
}

#endif

}  // namespace

std::string ReadIniString(const std::string& fileName, const std::string& section,
                          const std::string& key) {
  std::string content;
#ifdef _WIN32
  if (ReadWholeFile(ToPath(fileName), content) != ReadResult::Ok) return {};
#else
  if (ReadWholeFile(fileName, content) != ReadResult::Ok) return {};
#endif
  return IniReadValue(content, section, key);
}

void WriteIniString(const std::string& fileName, const std::string& section,
                    const std::string& key, const std::string& value) {
  if (fileName.empty()) ThrowWriteError(fileName);
  WriteFileAtomically(fileName, section, key, value);
}

}  // namespace kwel
