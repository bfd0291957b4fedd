// The settings file on Windows.
//
// The lock is a named mutex of the session, named after the file's full
// path, so the file and its directory stay as they are and a program that
// ended while holding it hands it on. The file is replaced with ReplaceFileW,
// which keeps the old file's attributes and access rights; a file that does
// not exist yet is created by MoveFileExW without replacing, which fails when
// another instance was quicker.
#ifdef _WIN32

#ifndef _CRT_RAND_S
#define _CRT_RAND_S
#endif
#include <stdlib.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "settings/IniFile.h"
#include "settings/ReplaceFile.h"

namespace kwel::inifile {

namespace {

namespace fs = std::filesystem;

fs::path ToPath(const std::string& utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string ToUtf8(const std::wstring& wide) {
  const std::u8string s = fs::path(wide).u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  bool IsOpen() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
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

// The mutex name for a file: its full path without regard to letter case.
std::wstring LockName(const fs::path& path) {
  wchar_t full[32768];
  const DWORD n = ::GetFullPathNameW(path.c_str(), 32768, full, nullptr);
  std::wstring p = n > 0 && n < 32768 ? std::wstring(full, n) : path.wstring();
  if (!p.empty()) ::CharLowerBuffW(p.data(), static_cast<DWORD>(p.size()));
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the UTF-16 units
  for (wchar_t c : p) {
    hash ^= static_cast<std::uint16_t>(c);
    hash *= 1099511628211ull;
  }
  wchar_t name[64];
  ::wsprintfW(name, L"Local\\KWEL.settings.%08lx%08lx", static_cast<unsigned long>(hash >> 32),
              static_cast<unsigned long>(hash & 0xFFFFFFFFu));
  return name;
}

std::optional<std::string> RandomNamePart() {
  std::string s;
  for (size_t i = 0; i < kTempNameChars; ++i) {
    unsigned int r = 0;
    if (::rand_s(&r) != 0) return std::nullopt;
    s.push_back(kTempNameAlphabet[r % kTempNameAlphabet.size()]);
  }
  return s;
}

// Removes temporary files of ours for the file that nobody is writing: a
// writer keeps its temporary file open without sharing, so it cannot be
// deleted meanwhile.
void RemoveStaleTempFiles(const fs::path& target) {
  const std::string base = ToUtf8(target.filename().wstring());
  const fs::path pattern = target.parent_path() / (target.filename().wstring() + L".*.tmp");
  WIN32_FIND_DATAW found{};
  const HANDLE find = ::FindFirstFileW(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    if (!IsTempNameFor(ToUtf8(found.cFileName), base)) continue;
    ::DeleteFileW((target.parent_path() / found.cFileName).c_str());
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
}

class WindowsSettingsFile final : public SettingsFile {
 public:
  explicit WindowsSettingsFile(const std::string& fileName)
      : name_(fileName), path_(ToPath(fileName)) {
    mutex_.Reset(::CreateMutexW(nullptr, FALSE, LockName(path_).c_str()));
    if (mutex_.IsOpen()) {
      const DWORD waited =
          ::WaitForSingleObject(mutex_.Get(), static_cast<DWORD>(kLockWait.count()));
      locked_ = waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
    }
  }
  ~WindowsSettingsFile() override {
    if (locked_) ::ReleaseMutex(mutex_.Get());
  }

  ReadResult Read(std::string& out) override {
    out.clear();
    Handle h(::CreateFileW(path_.c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.IsOpen()) {
      const DWORD error = ::GetLastError();
      return error == ERROR_FILE_NOT_FOUND ? ReadResult::Missing : ReadResult::Failed;
    }
    if (::GetFileType(h.Get()) != FILE_TYPE_DISK) return ReadResult::Failed;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(h.Get(), &size) && size.QuadPart > 0)
      out.reserve(static_cast<size_t>(size.QuadPart) + kReadSlack);
    char buffer[65536];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(h.Get(), buffer, sizeof buffer, &got, nullptr)) return ReadResult::Failed;
      if (got == 0) break;
      out.append(buffer, got);
    }
    return ReadResult::Ok;
  }

  bool Replace(std::string_view bytes) override {
    if (!locked_) ThrowWriteError(name_);
    const DWORD attributes = ::GetFileAttributesW(path_.c_str());
    const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
    if (existed && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)))
      ThrowWriteError(name_);
    if (!cleaned_) {
      cleaned_ = true;
      RemoveStaleTempFiles(path_);
    }

    fs::path tempPath;
    Handle temp;
    for (int i = 0; i < 8 && !temp.IsOpen(); ++i) {
      const auto part = RandomNamePart();
      if (!part) break;
      tempPath = ToPath(name_ + "." + *part + std::string(kTempNameEnd));
      temp.Reset(::CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!temp.IsOpen() && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (!temp.IsOpen()) ThrowWriteError(name_);

    bool ok = true;
    std::string_view rest = bytes;
    while (ok && !rest.empty()) {
      const DWORD chunk = static_cast<DWORD>(rest.size() > (1u << 20) ? (1u << 20) : rest.size());
      DWORD put = 0;
      ok = ::WriteFile(temp.Get(), rest.data(), chunk, &put, nullptr) != 0 && put > 0;
      rest.remove_prefix(put);
    }
    ok = ok && ::FlushFileBuffers(temp.Get()) != 0;
    ok = temp.Close() && ok;
    bool raced = false;
    if (ok) {
      if (existed) {
        ok = ::ReplaceFileW(path_.c_str(), tempPath.c_str(), nullptr,
                            REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
      } else {
        ok = ::MoveFileExW(tempPath.c_str(), path_.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
        raced = !ok &&
                (::GetLastError() == ERROR_ALREADY_EXISTS || ::GetLastError() == ERROR_FILE_EXISTS);
      }
    }
    if (!ok) {
      ::DeleteFileW(tempPath.c_str());
      if (raced) return false;  // created by someone else meanwhile: read it and try again
      ThrowWriteError(name_);
    }
    return true;
  }

 private:
  std::string name_;
  fs::path path_;
  Handle mutex_{nullptr};
  bool locked_ = false;
  bool cleaned_ = false;
};

}  // namespace

std::unique_ptr<SettingsFile> OpenSettingsFile(const std::string& fileName) {
  return std::make_unique<WindowsSettingsFile>(fileName);
}

}  // namespace kwel::inifile

#endif  // _WIN32
