// Reading and replacing the settings file on Windows.
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <string_view>

#include "settings/IniFile.h"
#include "settings/ReplaceFile.h"

namespace kwel::inifile {

namespace fs = std::filesystem;


namespace {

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

}  // namespace

ReadResult ReadWholeFile(const std::string& fileName, std::string& out) {
  const fs::path path = ToPath(fileName);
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
  const ReadResult r = ReadWholeFile(fileName, old);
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

}  // namespace kwel::inifile

#endif  // _WIN32
