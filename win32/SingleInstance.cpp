#include "win32/SingleInstance.h"

#include <cstdint>
#include <cwchar>
#include <vector>

namespace kwel::win32 {

namespace {

constexpr const wchar_t* kWindowClass = L"KWEL.Instance";
constexpr const wchar_t* kRequestName = L"KWEL.ShowYourself";
// What the running KWEL answers, so that the sender knows it was heard by one.
constexpr LRESULT kAnswer = 0x4B57454C;
// Posted to itself: the show runs after the answer has gone.
constexpr UINT kMsgShow = WM_APP + 1;

UINT RequestMessage() {
  static const UINT message = RegisterWindowMessageW(kRequestName);
  return message;
}

std::wstring CurrentFolder() {
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  std::vector<wchar_t> buffer(length + 1);
  const DWORD got = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
  return got > 0 && got < buffer.size() ? std::wstring(buffer.data(), got) : std::wstring();
}

// One spelling for one folder: full, long names, no trailing separator, case
// folded (the file system does not tell cases apart).
std::wstring Canonical(const std::wstring& folder) {
  std::wstring path = folder;
  DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length > 0) {
    std::vector<wchar_t> buffer(length + 1);
    length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(),
                              nullptr);
    if (length > 0 && length < buffer.size()) path.assign(buffer.data(), length);
  }
  length = GetLongPathNameW(path.c_str(), nullptr, 0);
  if (length > 0) {
    std::vector<wchar_t> buffer(length + 1);
    length = GetLongPathNameW(path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length > 0 && length < buffer.size()) path.assign(buffer.data(), length);
  }
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  if (!path.empty()) CharUpperBuffW(path.data(), static_cast<DWORD>(path.size()));
  return path;
}

// A visible box of this thread's (a message or error box, a dialog), if one
// is open.
HWND OpenBox() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM param) -> BOOL {
        wchar_t name[16] = {};
        GetClassNameW(window, name, 16);
        if (std::wcscmp(name, L"#32770") == 0 && IsWindowVisible(window)) {
          *reinterpret_cast<HWND*>(param) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

}  // namespace

SingleInstance::SingleInstance(std::wstring folder)
    : key_(KeyName(folder.empty() ? CurrentFolder() : folder)) {}

SingleInstance::~SingleInstance() {
  if (window_) DestroyWindow(window_);
  if (mutex_) {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
}

std::wstring SingleInstance::KeyName(const std::wstring& folder) {
  // FNV-1a over the UTF-16 units, 64 bits: a short name for any path, as a
  // kernel object's name may hold no backslash.
  std::uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : Canonical(folder)) {
    const auto unit = static_cast<std::uint16_t>(c);
    for (int shift : {0, 8}) {
      hash ^= (unit >> shift) & 0xFFu;
      hash *= 1099511628211ull;
    }
  }
  wchar_t name[40];
  std::swprintf(name, 40, L"KWEL-%016llx", static_cast<unsigned long long>(hash));
  return name;
}

SingleInstance::Outcome SingleInstance::Claim(DWORD timeoutMs) {
  // The session's own namespace: another user's session has its own KWEL.
  const std::wstring name = L"Local\\" + key_;
  mutex_ = CreateMutexW(nullptr, FALSE, name.c_str());
  // Without a mutex nothing can be told: this one goes on.
  if (!mutex_) return Outcome::First;
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    // Abandoned: its owner ended without letting go, and this one is first.
    const DWORD taken = WaitForSingleObject(mutex_, 0);
    if (taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) return Outcome::First;
    // Its window may not be there yet: the other one is just starting.
    if (HWND other = FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, key_.c_str())) {
      DWORD pid = 0;
      GetWindowThreadProcessId(other, &pid);
      // It may then bring its window to the front.
      AllowSetForegroundWindow(pid);
      const ULONGLONG now = GetTickCount64();
      const UINT left = now < deadline ? static_cast<UINT>(deadline - now) : 1;
      DWORD_PTR answer = 0;
      if (SendMessageTimeoutW(other, RequestMessage(), 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, left,
                              &answer) != 0 &&
          static_cast<LRESULT>(answer) == kAnswer)
        return Outcome::Shown;
    }
    if (GetTickCount64() >= deadline) {
      CloseHandle(mutex_);
      mutex_ = nullptr;
      return Outcome::NoAnswer;
    }
    Sleep(50);
  }
}

void SingleInstance::Listen(HINSTANCE instance, std::function<void()> show) {
  show_ = std::move(show);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.lpszClassName = kWindowClass;
  RegisterClassExW(&wc);
  window_ = CreateWindowExW(0, kWindowClass, key_.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            instance, this);
  // The request may come from a process of less privilege than this one.
  if (window_) ChangeWindowMessageFilterEx(window_, RequestMessage(), MSGFLT_ALLOW, nullptr);
}

LRESULT CALLBACK SingleInstance::WindowProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<SingleInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && message == RequestMessage() && message != 0) {
    PostMessageW(window, kMsgShow, 0, 0);
    return kAnswer;
  }
  if (self && message == kMsgShow) {
    if (self->show_) self->show_();
    if (HWND box = OpenBox()) {
      SetWindowPos(box, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      SetForegroundWindow(box);
    }
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace kwel::win32
