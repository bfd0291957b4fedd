// The settings file on Windows.
//
// The lock is a named mutex in the namespace of the session, named after the
// user and the file's full path, so the file and its directory stay as they
// are and a program that ended while holding it hands it on. The mutex is made
// to belong to the user, and only the user may open it. A mutex of that name
// that someone else made, or that the user may not open, is no lock of ours:
// loads and saves then go on without one, so nobody else can hold them up.
// The file is replaced with ReplaceFileW, which keeps the old file's
// attributes and access rights; a file that does not exist yet is created by
// MoveFileExW without replacing, which fails when another instance was quicker.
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
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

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

// The user's security identifier, as text ("S-1-5-..."); empty when it cannot
// be had.
std::wstring UserSid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD size = 0;
  std::wstring text;
  if (::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
    wchar_t* sid = nullptr;
    if (::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
      text = sid;
      ::LocalFree(sid);
    }
  }
  ::CloseHandle(token);
  return text;
}

std::wstring LockName(const fs::path& path, const std::wstring& sid) {
  wchar_t full[32768];
  const DWORD n = ::GetFullPathNameW(path.c_str(), 32768, full, nullptr);
  std::wstring p = n > 0 && n < 32768 ? std::wstring(full, n) : path.wstring();
  if (!p.empty()) ::CharLowerBuffW(p.data(), static_cast<DWORD>(p.size()));
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the UTF-16 units
  for (wchar_t c : p) {
    hash ^= static_cast<std::uint16_t>(c);
    hash *= 1099511628211ull;
  }
  wchar_t hex[17];
  ::wsprintfW(hex, L"%08lx%08lx", static_cast<unsigned long>(hash >> 32),
              static_cast<unsigned long>(hash & 0xFFFFFFFFu));
  return L"Local\\KWEL.settings." + sid + L"." + hex;
}

// Whether the kernel object belongs to the user `sid`.
bool BelongsTo(HANDLE object, const std::wstring& sid) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(object, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  bool mine = false;
  wchar_t* text = nullptr;
  if (owner && ::ConvertSidToStringSidW(owner, &text)) {
    mine = sid == text;
    ::LocalFree(text);
  }
  ::LocalFree(descriptor);
  return mine;
}

enum class LockState { Held, Busy, NoPlace };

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
    Lock();
  }
  ~WindowsSettingsFile() override {
    if (lock_ == LockState::Held) ::ReleaseMutex(mutex_.Get());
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
    // Another instance of ours is still saving: its save is not to be mixed with ours.
    if (lock_ == LockState::Busy) ThrowWriteError(name_);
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
  // Takes the user's lock for the file, waiting at most kLockWait for another
  // instance of ours to let it go.
  void Lock() {
    const std::wstring sid = UserSid();
    if (sid.empty()) return;
    // Owned by the user, and for the user alone.
    const std::wstring sddl = L"O:" + sid + L"D:P(A;;GA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr))
      return;
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    ::SetLastError(ERROR_SUCCESS);
    const HANDLE mutex = ::CreateMutexW(&attributes, FALSE, LockName(path_, sid).c_str());
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    ::LocalFree(descriptor);
    mutex_.Reset(mutex);
    if (!mutex_.IsOpen()) return;  // someone else's, not for us to open
    if (existed && !BelongsTo(mutex_.Get(), sid)) {
      mutex_.Close();  // someone else's
      return;
    }
    const DWORD waited = ::WaitForSingleObject(mutex_.Get(), static_cast<DWORD>(kLockWait.count()));
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      lock_ = LockState::Held;
    } else if (waited == WAIT_TIMEOUT) {
      lock_ = LockState::Busy;
    }
  }

  std::string name_;
  fs::path path_;
  Handle mutex_{nullptr};
  LockState lock_ = LockState::NoPlace;
  bool cleaned_ = false;
};

}  // namespace

std::unique_ptr<SettingsFile> OpenSettingsFile(const std::string& fileName) {
  return std::make_unique<WindowsSettingsFile>(fileName);
}

std::wstring SettingsLockName(const std::string& fileName) {
  return LockName(ToPath(fileName), UserSid());
}

}  // namespace kwel::inifile

#endif  // _WIN32
