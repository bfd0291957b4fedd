// One KWEL per working folder and Windows session.
//
// The first KWEL started in a folder owns a mutex named after that folder
// (its full long path, case folded) in the session's namespace, and keeps a
// message-only window of the same name. A later start in the same folder
// finds the mutex owned, sends that window the request to show itself, and
// ends. The mutex goes with the process, however it ends: a KWEL that was
// killed leaves nothing behind that stops a start. The request is one
// registered message without data; it is answered from any message loop of
// the window's thread, also a box's, and the sender waits a bounded time.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace kwel::win32 {

class SingleInstance {
 public:
  enum class Outcome {
    First,    // no KWEL runs here: this one goes on (and should Listen)
    Shown,    // the KWEL running here was asked to show itself and said so
    NoAnswer  // a KWEL runs here but did not answer in time
  };

  // The key is `folder` (the current folder when empty).
  explicit SingleInstance(std::wstring folder = {});
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  Outcome Claim(DWORD timeoutMs);

  // After Outcome::First: answers later starts; `show` runs for each, from
  // the thread's message loop.
  void Listen(HINSTANCE instance, std::function<void()> show);

  // The name of the mutex and the window for a folder.
  static std::wstring KeyName(const std::wstring& folder);

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  std::wstring key_;
  HANDLE mutex_ = nullptr;
  HWND window_ = nullptr;
  std::function<void()> show_;
};

}  // namespace kwel::win32
